// The stand-in of the SM502 display controller's driver "/dev/sm502".
//
// Contract:
// - Registers read back as written (0 until written); the picture position
//   registers 0x90004 + 0x8000 m among them.
// - Each request of the driver is kept as state: per monitor the position
//   (first and second request), colour bar, resolution, frequency and the
//   bytes of request 21; the high-resolution and GUI modes.
// - An unknown request word fails with ENOTTY.
#pragma once

#include <cstdint>

constexpr int kSimSm502Monitors = 6;

struct SimSm502Monitor {
  int32_t x = 0, y = 0;    // requests 4-7
  int32_t x2 = 0, y2 = 0;  // requests 8-11
  int colour_bar = 0;
  int width = 0, height = 0;
  int freq = 0;
  uint8_t req21[3] = {};
};
struct SimSm502State {
  SimSm502Monitor mon[kSimSm502Monitors];
  int high_res = -1;  // -1 never set
  int gui_mode = -1;
  int requests = 0;   // requests served
};

int SIM_RegisterSm502();
void SIM_Sm502Reset();
SimSm502State SIM_Sm502Get();
uint32_t SIM_Sm502Reg(uint32_t reg);
