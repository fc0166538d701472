// The boot loader and device tree that a firmware package leaves in
// "/boot", burnt when the flash holds something else, and the links to the
// DSP boards' boot-loader images.
//
// Contract:
// - DVR_UpdateUboot(sd): for the boot loader ("/dev/mtd0" from offset 0)
//   and then the device tree (the first good block of "/dev/mtd3"), the
//   image of this board's speed figure (BogoMIPS below 91: the PCI33 pair,
//   else the PCI66 pair; sd->cpu_speed, or "/proc/cpuinfo" when that is 0)
//   is burnt in 128 KiB blocks when its MD5 differs from the flash's. The
//   marker "/mtd0/last.md5" holds the flash digest while a burn runs: a
//   marker equal to the flash digest means an earlier burn changed nothing,
//   and the update stops. A failed block stops the update with the marker
//   kept. The number of images burnt, or -1 after a failed block.
// - SPI_CheckUbootSymbolLink(n, text): only when text holds "T530", keeps
//   "/mtd0/boot_static/<n>-T530-spi_u-boot*" a valid link to a
//   "T530-spi_u-boot*" image of "/boot". 0.
#pragma once

#include <cstddef>
#include <cstdint>

struct StateDesc;

constexpr const char* kUbootMarker = "/mtd0/last.md5";
constexpr const char* kBootStatic = "/mtd0/boot_static";
constexpr int kUbootImageMax = 0x100000;
constexpr int kPci66Mips = 91;

int DVR_UpdateUboot(StateDesc* sd);
int SPI_CheckUbootSymbolLink(int n, const char* text);

// The whole BogoMIPS figure of a cpuinfo text; -1 without one.
int UBT_BogoMips(const char* text, size_t len);

// The display calls of the burn, behind a table so that tests see them.
struct tUbootDisplayOps {
  int (*DVR_SetColorBar)(int mon, int on);
  int (*DVR_SetMain1Output)(uint32_t* out);
};
tUbootDisplayOps* UBT_DisplayOps();
void UBT_ResetDisplayOps();
