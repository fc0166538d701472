// The WM8971 audio codec at I2C address 0x34. Each call returns 0.
#pragma once

constexpr int kWm8971Addr = 0x34;

int wm8971_init();
int wm8971_write_reg16();
// b non-zero opens register 20, a non-zero register 23 (0 open, 255 muted).
int wm8971_set_output_mute(int a, int b);
int wm8971_select_input(int x);
