// The FPGA's outputs and inputs that the core drives on its own: the buzzer,
// the watchdog, the status LED, the external audio box's outputs and the
// video-loss word.
#pragma once

#include <cstdint>

void fpga_set_buzzer(int on);
void fpga_kick_watchdog();
void fpga_set_status_led6(int on);
// 1 when the external audio box answers.
int fpga_ext_audio_box_present();
void fpga_set_ext_output(uint8_t bits);
// Bit n set: camera n has lost its video.
uint32_t fpga_get_vloss();
