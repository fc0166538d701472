// The program-wide format progress word: a percentage 0-100 written by the
// running format or zero-fill (and by a few pages) and read by the
// front-end's progress thread and the web layer. An atomic: readers on other
// threads see some recent value, never a torn one.
#pragma once

#include <cstdint>

int set_format_progress(uint32_t percent);  // 0
int get_format_progress(uint32_t* percent);  // 0, or -1 for a null output

// Flushes the board's own files (the root's file system) before and after
// long disk work; never a host-wide sync.
void DISK_SyncRoot();
