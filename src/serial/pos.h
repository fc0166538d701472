// The POS text capture's database and serial port, as the pages that stop
// the disks close and reopen them.
#pragma once

// Marks the POS database for reloading; non-zero when POS was running.
int POS_SetReloadFlag(int value);
int POS_CloseFd();
int POS_CloseDB();
// 0 when the database opened.
int POS_OpenDB(int create, int flags);
int POS_OpenFd();
