// The stand-in board's NAND flash partitions "/dev/mtd0" to "/dev/mtd3".
//
// Contract:
// - Partition N is the file "/board/mtdN.bin" under the root, kept across
//   restarts; a missing file is made at its size (zeros, sparse). Sizes:
//   mtd0 1 MiB, mtd1 4 MiB, mtd2 48 MiB, mtd3 8 blocks ("mtd.N.size" in
//   bytes overrides, a whole number of blocks), with 128 KiB erase blocks.
// - Requests: MEMGETINFO (type NAND, size, erase size, write size 2048),
//   MEMERASE (whole blocks inside the partition; fills with 0xFF),
//   MEMGETBADBLOCK (1 for a bad block, 0 for a good one), seek. A write
//   only clears bits (new = old AND data), as NAND programs do.
// - "mtd.N.bad = 1,5" lists partition N's bad blocks: erase and write that
//   touch one fail with EIO.
// - The next n erases or writes of any partition fail with EIO: setting
//   "mtd.fail_next = n" (taken when the settings are read) or the console
//   command "mtd fail N"; "mtd" alone lists the partitions.
#pragma once

#include <cstdint>
#include <string>

int SIM_RegisterMtdDevices();
// Erases and writes still to fail.
void SIM_MtdFailNext(int n);
int SIM_MtdFailsLeft();
// Board path of partition n's file.
std::string SIM_MtdFile(int n);
uint32_t SIM_MtdSize(int n);
