// Disk space: the free-space figures of a mounted disk (with a real write
// that catches a full disk the statistics do not show), size texts,
// partition sizes and the export folder's size. The totals over the mount
// table are the store's (store/disk_totals.h).
//
// Contract:
// - Mount points and board files are board paths; statfs goes through hal.
// - harddisk_info: 0, or -1 for a null argument or a failed statfs. free and
//   available read 0 while the write test finds the disk full, and while a
//   file system that counts inodes has fewer than 100 free.
// - The write-test flag, the copy progress and the disks-being-changed flag
//   are the words of common/disk_words.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/disk_words.h"

#pragma pack(push, 1)
struct disk_space_info {
  uint64_t total_size;  // bytes
  uint64_t free_size;
  uint64_t avail_size;  // what an unprivileged writer may use
  uint64_t unused;      // never set here
  uint32_t total_inodes;
  uint32_t free_inodes;
};
#pragma pack(pop)
static_assert(sizeof(disk_space_info) == 40);
static_assert(offsetof(disk_space_info, avail_size) == 16);
static_assert(offsetof(disk_space_info, total_inodes) == 32);

constexpr uint64_t kInodeFloor = 100;  // fewer free inodes than this: disk full

int harddisk_info(const char* mount_point, disk_space_info* info);
// 128 minus N of the kernel command line's "mem=NM"; 56 without one. 0.
int get_reserved_mem_size(uint32_t* size_mb);

// Block size times the total, free or available blocks; 0, or -1.
int get_disk_total_size(const char* mount_point, uint64_t* out);
int get_disk_free_size(const char* mount_point, uint64_t* out);
int get_disk_avail_size(const char* mount_point, uint64_t* out);

// "%u.%03u GB", "%u.%03u MB", "%u.%03u KB" or "%llu Bytes", the thousandths
// truncated; out holds at least kSizeTextMax bytes. 0.
constexpr size_t kSizeTextMax = 32;
int size_to_text(uint64_t bytes, char* out);

// The size in bytes of a partition listed in "/proc/partitions" by its exact
// name ("sda1" never matches an "sda10" line): 0, or -1 when absent.
int get_partition_block_size(const char* name, uint64_t* bytes);

// The summed sizes of the entries of "/export" whose names do not begin
// with '.'. 0 (-1 for a null pointer).
int get_export_size(uint64_t* bytes);
