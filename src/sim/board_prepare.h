// Prepares a root folder as the board's file system: the files a board
// would have (/proc/cmdline, /proc/cpuinfo, identity files under /etc, flash
// folders, the stand-in disks) and the board settings file. Files that exist
// are kept, so flash contents survive a second preparation.
#pragma once

#include <string>

int SIM_PrepareRoot(const std::string& root);

// Stores port as the unit's web port (the stored configuration's port
// word): in the stored block, or in the factory image when none is stored
// yet. Port 0 picks one that is free on 127.0.0.1. The port, or -1.
int SIM_StoreWebPort(const std::string& root, int port);
