// Prepares a root folder as the board's file system: the files a board
// would have (/proc/cmdline, /proc/cpuinfo, identity files under /etc, flash
// folders, the stand-in disks) and the board settings file. Files that exist
// are kept, so flash contents survive a second preparation.
#pragma once

#include <string>

int SIM_PrepareRoot(const std::string& root);
