// Board console commands of the stand-in FPGA (sim/fpga_device.h):
// led, relay, buzzer, extout, rs485, ptz, watchdog and key. A `key` command
// registered before keeps its own verbs.
#pragma once

#include <string>

void SIM_RegisterFpgaCommands();
// Text grid, layout, register dumps and inputs (sim/fpga_screen.cpp).
void SIM_RegisterFpgaScreenCommands();
// A monitor's grid as the console's "screen <mon> [attr]" shows it: one
// UTF-8 line per row, each cell read back from its loaded glyph bitmap
// (fixed-role shapes as ASCII stand-ins, an unknown bitmap as '?', an
// unloaded glyph as its code); with attr each row is followed by its
// attribute bytes in hex. The board's kept text record follows the grid.
std::string SIM_ScreenText(int mon, bool attr);
// keymap and events (board/board_event.h).
void SIM_RegisterBoardEventCommands();
