// Reading mke2fs -v output as it arrives, for the format progress word.
//
// The group total comes from "N block groups"; the percentage from the
// "n/N" figures after "Writing inode tables:" up to its "done". Only figures
// over the same total count, so a piece cut in the middle of a figure or
// another phase's numbers ("Creating journal (8192 blocks)") never move it.
// The percentage only rises and stays below 100: 100 belongs to a format
// that ended well.
#pragma once

#include <cstddef>
#include <cstdint>

struct Mke2fsProgress {
  uint32_t total = 0;  // block groups, 0 until seen
  uint32_t done = 0;   // last inode-table figure
  int phase = 0;       // 0 before the inode tables, 1 in them, 2 after their "done"
  int published = -1;  // last percentage handed out
  char tail[32] = {};  // end of the previous piece, for phrases cut between pieces
};

// Feeds one piece; the new percentage when it moved, else -1.
int MKE2FS_Feed(Mke2fsProgress* p, const char* piece, size_t len);
