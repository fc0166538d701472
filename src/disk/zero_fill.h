// Overwriting a whole disk with zeros, with the format progress word
// (disk/format_progress.h) moving from 0 to 100.
#pragma once

#include "common/state/unit_records.h"

// Sets the word to 0, then dump_zero_device on the row's device.
int dump_zero_hd(tDiskListRow* row);
// The whole disk (the name is cut in place at its first digit). 0 when every
// byte was written (the word is then 100); -1 when the disk cannot be
// opened or sized, or a write failed (the word stays below 100).
int dump_zero_device(char* dev);
