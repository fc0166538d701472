// Least form of the FPGA's inputs and outputs until its driver is built:
// outputs go nowhere, no audio box, every camera has video.
#include "board/fpga_io.h"

void fpga_set_buzzer(int) {}
void fpga_kick_watchdog() {}
void fpga_set_status_led6(int) {}
int fpga_ext_audio_box_present() { return 0; }
void fpga_set_ext_output(uint8_t) {}
uint32_t fpga_get_vloss() { return 0; }
