// MBR checks of a disk before it is added to the mount table.
#pragma once

#include <cstdint>

// The partition table as the MBR holds it: four 16-byte entries from byte
// 446, each with its type at byte 4, then the signature 0x55 0xAA at 510.
constexpr int kMbrTableOffset = 448;  // read from here: types and signature
constexpr int kMbrTableReadLen = 64;
constexpr uint8_t kMbrTypeLinux = 0x83;

// name: a partition ("sdb2" or "/dev/sdb2"), numbered 1-4 by its last
// character. 0 when it is a Linux partition, -2 when absent, -1 on error.
// Disks of 2 TiB and more are looked up in "/proc/partitions".
int check_linux_partition(const char* name);
// The number of Linux partitions of the disk (bit i of *bitmap for entry i),
// or -1.
int get_part_table_nr(const char* name, int* bitmap);
