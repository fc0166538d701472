// The space figures of the disks in the mount table, summed or printed.
//
// Contract:
// - get_total_harddisk_info sums the rows of the mount table whose mount
//   number is in its mask: total - (free - available) into *total,
//   available into *free (so reserved blocks count as neither). Returns the
//   number of rows counted; a row whose figures cannot be read still counts.
// - Each disk's figures come from harddisk_info (common/disk_space.h).
#pragma once

#include <cstdint>

int get_total_harddisk_info(uint64_t* total, uint64_t* free);
int refresh_harddisk_info();
int print_harddisk_info();
