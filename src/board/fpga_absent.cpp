// Least form of the FPGA register window until it is built: the revision
// is the one the board serves as its setting "board.rev" (0 when unset);
// outputs go nowhere, no audio box, every camera has video.
#include "board/fpga.h"

#include "hal/hal_board.h"

int fpga_get_board_rev() { return static_cast<int>(HAL_BoardSettingInt("board.rev", 0)); }

void fpga_set_buzzer(int) {}
void fpga_kick_watchdog() {}
void fpga_set_status_led6(int) {}
int fpga_ext_audio_box_present() { return 0; }
void fpga_set_ext_output(uint8_t) {}
uint32_t fpga_get_vloss() { return 0; }
