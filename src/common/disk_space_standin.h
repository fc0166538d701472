// The mount table as the disk utilities read it, until the store's mount
// table lands: its row and get_hd_mt_list, with a table tests can feed.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// One mount-table row (also the record of the flash file).
struct hd_mt_entry {
  char hd_partition[256];  // device name or NFS source
  char mount_point[256];   // "/ext_%03d"
  uint8_t uuid[16];
};
#pragma pack(pop)
static_assert(sizeof(hd_mt_entry) == 528);
static_assert(offsetof(hd_mt_entry, mount_point) == 256);
static_assert(offsetof(hd_mt_entry, uuid) == 512);

constexpr int kHdMtRows = 32;

// Copies the 32-row table to table, stores the used row count and ORs the
// used mount numbers into *mt_flag. 0.
int get_hd_mt_list(hd_mt_entry* table, int* count, uint32_t* mt_flag);

// The table the stand-in get_hd_mt_list hands out (rows beyond count zero).
void DSK_StandinSetMountTable(const hd_mt_entry* rows, int count, uint32_t mt_flag);
