// Prepares a root folder as the board's file system: the files a board
// would have (/proc/cmdline, /proc/cpuinfo, identity files under /etc, flash
// folders, the stand-in disks) and the board settings file. Files that exist
// are kept, so flash contents survive a second preparation.
#pragma once

#include <string>

int SIM_PrepareRoot(const std::string& root);

// Stores port as the board's web port ("web.port" in the board settings,
// replacing an earlier one): the host port the recorder serves its web
// pages on, whatever port the unit is set to. Port 0 picks one that is free
// on 127.0.0.1. The port, or -1.
int SIM_StoreWebPort(const std::string& root, int port);
