// What the sequences and the event display call to show channels. Downward
// (the board's channel selects, key LEDs and zoom) through tCoreDispDevOps,
// whose default rows are the board's routines so tests can watch them.
// Upward (the channel titles of a page) through tCoreDispUiOps, which the
// interface fills when it starts; until then it draws nothing.
#pragma once

#include <cstdint>

struct tCoreDispDevOps {
  void (*fpga_set_call_ch)(int ch);
  void (*fpga_set_mon_ch)(int ch);
  int (*fpga_set_spot_ch)(int n, int ch);
  int (*fpga_get_spot_ch)(int n);
  void (*fpga_set_led_seq)(int mon, int on);
  void (*fpga_set_led_ch)(int mon, int ch, int on, int write);
  void (*fpga_set_led_all_ch)(int mon, int on, int write);
  int (*fpga_x2zoom_disp)(int mon, int ch, int dx, int dy, uint32_t mask);
};

struct tCoreDispUiOps {
  // Titles and event marks of the windows showing chlist's channels.
  int (*OsdShowChInfo)(int mon, const uint8_t* chlist);
};

tCoreDispDevOps* CORE_DispDevOps();
void CORE_ResetDispDevOps();
tCoreDispUiOps* CORE_DispUiOps();
void CORE_ResetDispUiOps();
