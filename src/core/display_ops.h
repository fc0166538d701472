// What the sequences and the event display call to show channels: the
// board's channel selects, key LEDs and zoom, whose default rows are the
// board's routines so tests can watch them. The channel titles of a page go
// through the core's interface table (core/ui_ops.h).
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

tCoreDispDevOps* CORE_DispDevOps();
void CORE_ResetDispDevOps();
