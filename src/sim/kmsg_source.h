// The board's kernel-message source: "/proc/kmsg" under the root is a FIFO
// the preparer makes; the stand-in keeps its write end open for the root in
// use, so a reader blocks as on the real file instead of seeing end-of-file.
//
// Contract:
// - SIM_KmsgKeepOpen opens the write end for the current root (once per
//   root; a root without the FIFO gets none). SIM_InstallBoard calls it.
// - SIM_KmsgWrite appends one kernel line (a newline is added when missing);
//   0, or -1 (no FIFO, or it is full). Console: `kmsg <line>`.
#pragma once

#include <string>

int SIM_KmsgMakeFifo(const std::string& root);  // 0 made or present as a FIFO; -1
void SIM_KmsgKeepOpen();
int SIM_KmsgWrite(const std::string& line);
