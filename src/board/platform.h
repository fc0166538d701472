// The display platform: how monitor windows are laid out over the decoders
// and which channel each decoder shows.
#pragma once

struct StateDesc;

// Applies monitor mon's current layout to the display.
int platform_split_disp(int mon);
// Rebuilds the channel-bits record of the shown channels.
int platform_set_chbits();
// Re-applies the decoder that sources each channel.
int platform_set_chbits_source();
// The one model whose stored settings need a correction before the load.
void platform_fixup_config(StateDesc* sd);
// The platform's start-up state in the descriptor.
void platform_init_state(StateDesc* sd);
