// The MTD driver's requests and their arguments, shared by the flash code
// and the stand-in board. The words are the board's (PowerPC encoding, see
// board/board_ioc.h) and every argument is in the board's big-endian order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/board_ioc.h"
#include "common/byte_order.h"

constexpr uint32_t kMEMGETINFO = 0x40204D01;      // _IOR('M', 1, 32)
constexpr uint32_t kMEMERASE = 0x80084D02;        // _IOW('M', 2, 8)
constexpr uint32_t kMEMGETBADBLOCK = 0x80084D0B;  // _IOW('M', 11, 8): 0 good, positive bad
static_assert(kMEMGETINFO == BoardIoc(kIocRead, 'M', 1, 32));
static_assert(kMEMERASE == BoardIoc(kIocWrite, 'M', 2, 8));
static_assert(kMEMGETBADBLOCK == BoardIoc(kIocWrite, 'M', 11, 8));

constexpr uint8_t kMtdNandFlash = 4;

// What MEMGETINFO fills; the flash code reads size and erasesize.
struct tMtdInfoUser {
  uint8_t type;
  uint8_t pad[3];
  be32 flags;
  be32 size;       // partition bytes
  be32 erasesize;  // erase-block bytes
  be32 writesize;
  be32 oobsize;
  be64 padding;
};
static_assert(sizeof(tMtdInfoUser) == 32);
static_assert(offsetof(tMtdInfoUser, size) == 8 && offsetof(tMtdInfoUser, erasesize) == 12);

// MEMERASE's region.
struct tMtdEraseInfo {
  be32 start;
  be32 length;
};
static_assert(sizeof(tMtdEraseInfo) == 8);

// MEMGETBADBLOCK's argument: the byte offset of the block.
struct tMtdBadBlockArg {
  be64 offset;
};
static_assert(sizeof(tMtdBadBlockArg) == 8);

constexpr const char* kMtdBootDev = "/dev/mtd0";
constexpr const char* kMtdKernelDev = "/dev/mtd1";
constexpr const char* kMtdRfsDev = "/dev/mtd2";
constexpr const char* kMtdDtbDev = "/dev/mtd3";
constexpr uint32_t kMtdBlock = 0x20000;  // 128 KiB erase blocks
