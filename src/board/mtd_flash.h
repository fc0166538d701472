// Reading and burning the NAND flash partitions through their MTD nodes.
//
// Contract:
// - A flash handle is an int that starts at -1: each call opens the device
//   read-write (through hal) when it is -1 and leaves it open for the next
//   call; the caller closes it (COM_CloseFd). A call that fails to open
//   leaves it -1.
// - MtdGetInfo: MEMGETINFO into info; 0 or -1.
// - MtdRead: the bytes read at offset, or -1; waits 30 ms after a read.
// - BadBlockCheck: 0 good, 1 bad, -1 when a request fails.
// - BurnFlash: up to 5 attempts of erase then write (30 ms apart); the
//   erase region is {offset, erase_len}, the whole partition when erase_len
//   is negative. The bytes written, or -1 (partition smaller than len, a
//   failed MEMGETINFO, 5 failed attempts).
// - BurnKernel/BurnRFS: write an image file (descriptor at its start) to
//   "/dev/mtd1" (at most 0x400000 bytes, blocks 0-31) or "/dev/mtd2" (at
//   most 0x3000000, blocks 0-383), one 128 KiB block at a time, stepping
//   over bad blocks; the last part block is zero-padded. The bytes burnt
//   (the size rounded up to a block), or -1: an empty or too big image, no
//   good block left, a short read, or a block that failed all its attempts
//   (no later block is written then).
#pragma once

#include <cstdint>

#include "board/mtd_ioc.h"

constexpr int kFlashAttempts = 5;
constexpr int kFlashPauseMs = 30;
constexpr uint32_t kKernelMax = 0x400000;
constexpr uint32_t kRfsMax = 0x3000000;
constexpr int kKernelLastBlock = 31;
constexpr int kRfsLastBlock = 383;

int MtdGetInfo(int* fd, const char* dev, tMtdInfoUser* info);
int MtdRead(int* fd, const char* dev, uint32_t offset, int len, void* buf);
int BadBlockCheck(int* fd, const char* dev, uint32_t off_hi, uint32_t off_lo);
int BurnFlash(int* fd, const char* dev, uint32_t offset, int erase_len, int len, const void* buf);
int BurnKernel(int image_fd);
int BurnRFS(int image_fd);
