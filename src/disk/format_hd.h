// Preparing a recorder disk: the partition table (one data partition, a
// 10 GiB second one on disks above 10 GiB plus 256 MiB, 256 MiB of swap at
// the end; MBR below 2 TiB, GPT from there), the file systems and the
// format progress word (disk/format_progress.h).
//
// Every step is a real program run through the runner policy as an argv
// (sfdisk, parted, mkswap, mke2fs; swapon/swapoff are the board's). The
// first step that fails ends the format with -1 and a line naming it; swap
// switched on is switched off again on every path; the word reaches 100
// only after a format that went through. Device names are cut in place at
// their first digit, so a partition name selects its disk.
#pragma once

#include "common/state/unit_records.h"

// The front end's progress bar kind, which the format only logs. The UI
// fills the row when it starts; until then it answers 0.
struct FormatOps {
  int (*GetProgressBar)();
};
FormatOps* FMT_Ops();
void FMT_ResetOps();

// By the row's port kind: 'I' partition_format_hd, 'S' format_ext_hd, any
// other kind -1. Sets the word to 0 first.
int format_hd(tDiskListRow* row, int journal);
int format_int_hd(char* dev, int journal);
// Only "/dev/sd" names (and null, which partition_format_hd refuses).
int format_ext_hd(char* dev, int journal);
// 0, or -1: the device cannot be examined, a partition will not unmount,
// or a step failed.
int partition_format_hd(char* dev, int journal);
// Partition 1's file system with the progress word moving; 0, or -1 when
// mke2fs cannot start or exits non-zero.
int mke2fs_hd(const char* part, int journal);
