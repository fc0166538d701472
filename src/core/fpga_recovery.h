// A unit whose FPGA lost its image finds three channels or fewer: the
// start-up burns the kept image back into the FPGA's flash and reboots,
// a bounded number of times.
#pragma once

#include <cstdint>

constexpr const char* kFpgaRecoveryDir = "/mtd0/fpga_recovery";
constexpr const char* kFpgaRecoveryImage = "/mtd0/fpga_recovery/fpga.bin";
constexpr const char* kFpgaRecoveryRetry = "/mtd0/fpga_recovery/fpga.bin.retry";

// Decided on the channels the decoders found, never on a forced count or
// a network-only unit's IP count.
bool DVR_NeedFpgaRecovery(int detected_channels, int pure_nvr);
// Burns and checks the image. -1 when a check fails (the caller exits with
// -1); on success the unit reboots and this does not return.
int DVR_FpgaRecovery(int detected_channels);

