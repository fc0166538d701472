// The factory test program's page: one callback for every item of the
// "Factory Test Program" tree, and the clock calibration it runs.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

int32_t Callback_Test(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// The clock chip's calibration register: bits 7 and 6 switch the 512 Hz
// test output on, bit 5 speeds a slow clock up, bits 0-4 the step.
constexpr int kRtcI2cAddr = 0xD0;
constexpr uint32_t kRtcCalReg = 8;
constexpr uint8_t kRtcTestOut = 0xC0, kRtcSlowSign = 0x20, kRtcStepMask = 0x1F;

// The measured frequency, in 0.0001 Hz, that a register value stands for.
int32_t RTC_FrequencyOf(uint8_t cal);
// The register value that corrects a measured frequency (test output on);
// -1 when the deviation is past what the chip can correct.
int RTC_CalibrationFor(int32_t freq);
