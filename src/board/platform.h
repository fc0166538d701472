// The display platform: how monitor windows are laid out over the decoders,
// which decoder sources each channel, which options this platform offers,
// and the few board controls the menus and the start-up reach through it.
//
// Lock order: the platform mutex, taken by every layout change, is always
// taken before the FPGA mutex, never inside it.
#pragma once

#include <cstdint>

struct StateDesc;

// Applies monitor mon's current layout to the display (steps under the
// platform mutex); 0, or -1 for a monitor outside 0-11.
int platform_split_disp(StateDesc* sd, int mon);
int platform_split_disp(int mon);
// dx or dy not 0 moves the x2 zoom of the monitor's main channel; else the
// zoom switches on at the kept position.
int platform_zoom_disp(StateDesc* sd, int mon, int dx, int dy);
// Re-applies the source kind of every channel and the decoders' channel
// masks, then monitor m's layout.
int platform_set_chbits_source(int m, StateDesc* sd);
int platform_set_chbits_source();  // monitor 0

// A channel-bits record: five channel masks and a 16-bit word a channel.
struct tChBitsRec {
  uint32_t mask[5];
  uint16_t word[32];
};
// flags bits 0-3 go to masks 0, 1, 3 and 4 (mask 2 is left alone), bits
// 4-19 to the channel's word. Nothing for a null rec or ch outside 0-31.
int platform_set_chbits(int ch, uint32_t flags, tChBitsRec* rec);
// The playback thread's hook when the shown channels' event bits change:
// the thread keeps its own record, so there is nothing to apply here.
int platform_set_chbits();

// Window count (a) and page step (b) of a layout level for a monitor kind
// and subsystem; 0 when the platform has no such layout.
int platform_get_layout_a(int kind, int index, int subsys);
int platform_get_layout_b(int kind, int index, int subsys);
// 1 when option id exists on this platform, else 0.
int platform_has_property(StateDesc* sd, int id);

int platform_set_watchdog(int enable, int timeout);
// mask: the alarm inputs that get a terminating resistor.
int platform_set_terminate(uint32_t mask);
// Model 120 fix-ups of the configuration block.
int platform_fixup_config(StateDesc* sd);
int platform_init_state(StateDesc* sd);
// Tells every active monitor's front end to shut down and marks it done.
int platform_shutdown_gui(StateDesc* sd);

constexpr uint32_t kGuiCmdShutdown = 0x1000FFFF;
