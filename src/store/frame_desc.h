// The frame descriptor (type sram_struct) handed to the record writers and filled back by the
// playback readers: 192 bytes, host-order words, one field per index-record
// field. The record thread builds it from a ring slot; writers never see the slot.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct sram_struct {
  uint32_t channel;
  uint32_t enc_word_a;  // upper half of the index record's audio mask
  uint32_t enc_word_b;  // low 16 bits: dropped-audio-block mask
  uint32_t rate_word;   // frame-rate code in the low 6 bits
  uint32_t serno;
  uint32_t skip_mask;
  uint32_t event_bits;
  uint32_t video_size;
  uint32_t audio_size;
  uint32_t rec_time_t;  // must be above 0
  uint32_t channel_mask;
  uint8_t spare0;
  uint8_t std_bit;
  uint8_t frame_type;
  uint8_t spare1;
  uint32_t live_serial;
  uint32_t enc_word_c;
  uint16_t width;
  uint16_t height;
  char title[24];
  uint8_t text_block[96];  // last byte: length of the text, 0 for none
  uint32_t ref_mask;
  uint32_t ts[2];  // encoder time stamp, high word first
};
#pragma pack(pop)
static_assert(sizeof(sram_struct) == 192);
static_assert(offsetof(sram_struct, rec_time_t) == 36 && offsetof(sram_struct, std_bit) == 45 &&
              offsetof(sram_struct, live_serial) == 48 && offsetof(sram_struct, title) == 60 &&
              offsetof(sram_struct, text_block) == 84 && offsetof(sram_struct, ref_mask) == 180 &&
              offsetof(sram_struct, ts) == 184);
