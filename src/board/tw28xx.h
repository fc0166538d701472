// The TW28xx video decoders on the I2C bus: up to four TW2815/16 or TW2864
// chips at 0x50-0x56, or up to four TW2804 at 2-8, four channels a chip.
// Detection runs once at start-up; the chip masks and the channel map are
// then fixed.
#pragma once

#include <cstdint>

enum class TwFamily { kTw2815 = 0, kTw2864 = 1, kTw2804 = 2 };

// Detects the decoders and loads their tables; the channels found (4 per chip).
int tw28xx_init();
// Writes the NTSC (pal 0) or PAL table to every chip found and builds the
// channel map (model id 32 wires the channels in reverse); 0.
int tw28xx_setup_std(int pal, int model_id);
int tw2864_output_setup();
// 0 when TW2864 chips were found, else -1.
int tw2864_check();

// Colour controls of system channel ch (0 neutral); 0. Channels outside
// 0-15 have no decoder and write nothing.
int tw28xx_set_brightness(int ch, int v);
int tw28xx_set_contrast(int ch, int v);
int tw28xx_set_saturation(int ch, int v);
int tw28xx_set_hue(int ch, int v);

// Audio output of the decoders: mode 0 mute, 1 live audio of channel ch,
// 2 the playback input; any other mode mutes. 0.
int tw2815_set_audio(int mode, int ch);
int tw2864_set_audio(int mode, int ch);
int tw2815_extra_setup();

// What detection found: the family's chip mask and the map of system
// channel ch (0-15) to {chip address, chip channel}; -1 outside the map.
uint8_t tw28xx_chip_mask(TwFamily f);
int tw28xx_channel(int ch, uint8_t* addr, uint8_t* chip_ch);
