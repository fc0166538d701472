// A unit whose FPGA lost its image finds three channels or fewer: the
// start-up burns the kept image back into the FPGA's flash and reboots,
// a bounded number of times.
#pragma once

#include <cstdint>

constexpr const char* kFpgaRecoveryDir = "/mtd0/fpga_recovery";
constexpr const char* kFpgaRecoveryImage = "/mtd0/fpga_recovery/fpga.bin";
constexpr const char* kFpgaRecoveryMd5 = "/mtd0/fpga_recovery/fpga.bin.md5";
constexpr const char* kFpgaRecoveryRetry = "/mtd0/fpga_recovery/fpga.bin.retry";
constexpr int kFpgaRecoveryTries = 5;

// Decided on the channels the decoders found, never on a forced count or
// a network-only unit's IP count.
bool DVR_NeedFpgaRecovery(int detected_channels, int pure_nvr);
// Burns a new image from a package file and compares the flash, read back
// over the bytes written, with the file. 0 when they match. Otherwise (or
// when the burn fails) the package becomes the recovery image with its
// digest and kFpgaRecoveryTries tries, for the start-up to burn again: 1.
int DVR_FpgaBurnVerify(const char* path);
// The FPGA package of the last search's entry index: looked up, its medium
// mounted, burnt and verified as above, the medium unmounted. -1 when the
// lookup or the mount fails (nothing burnt); else DVR_FpgaBurnVerify's result.
int DVR_FpgaUpgradePackage(int index);
// Burns and checks the image. -1 when a check fails (the caller exits with
// -1); on success the unit reboots and this does not return.
int DVR_FpgaRecovery(int detected_channels);

