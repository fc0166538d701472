// Routines of neighbouring store modules that the record-file list needs and
// that are not in the tree yet: the mount table, the disk health marks, the
// list release of store shutdown. Weak definitions in
// file_list_standin.cpp stand in until the owners' modules replace them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/file_copy.h"

#pragma pack(push, 1)
// One row of the mount table.
struct hd_mt_entry {
  char hd_partition[256];  // device name or NFS source
  char mount_point[256];   // "/ext_%03d"
  uint8_t uuid[16];
};
#pragma pack(pop)
static_assert(sizeof(hd_mt_entry) == 528);

constexpr int kHdMtRows = 32;

// Copies the 32-row table out, stores the used-row count and ORs the used
// mount numbers into *mt_flag. 0.
int get_hd_mt_list(hd_mt_entry* table, int* count, uint32_t* mt_flag);
// 1 when err marks the disk of name (a device or a path under "/ext_NNN") as
// possibly damaged, else 0.
int set_potential_damaged_disk(const char* name, int err);
// Frees every node of the store's list and clears head and tail. 0.
int release_playback_nodes();
