// Board console commands of the stand-in FPGA (sim/fpga_device.h):
// led, relay, buzzer, extout, rs485, ptz, watchdog and key. A `key` command
// registered before keeps its own verbs.
#pragma once

void SIM_RegisterFpgaCommands();
// Text grid, layout, register dumps and inputs (sim/fpga_screen.cpp).
void SIM_RegisterFpgaScreenCommands();
// keymap and events (board/board_event.h).
void SIM_RegisterBoardEventCommands();
