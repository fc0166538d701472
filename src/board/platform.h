// The display platform: how monitor windows are laid out over the decoders
// and which channel each decoder shows.
#pragma once

// Applies monitor mon's current layout to the display.
int platform_split_disp(int mon);
// Rebuilds the channel-bits record of the shown channels.
int platform_set_chbits();
// Re-applies the decoder that sources each channel.
int platform_set_chbits_source();
