// The FPGA register window of the main board: the revision, and the outputs
// and inputs the core drives on its own (buzzer, watchdog, status LED, the
// external audio box's outputs, the video-loss word).
#pragma once

#include <cstdint>

// The board revision (FPGA ident register, low byte significant); boards
// from revision 245 on mark their video frames and take Smart.Val blocks.
int fpga_get_board_rev();

void fpga_set_buzzer(int on);
void fpga_kick_watchdog();
void fpga_set_status_led6(int on);
// 1 when the external audio box answers.
int fpga_ext_audio_box_present();
void fpga_set_ext_output(uint8_t bits);
// Bit n set: camera n has lost its video.
uint32_t fpga_get_vloss();
