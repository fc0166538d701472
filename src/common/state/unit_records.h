// Records of the state descriptor that describe the unit's inputs, disks,
// audio and position: sampled by the board and the core, read everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/state/monitor.h"  // kMaxChannels

// The event-state record: the last sampled inputs as event detection keeps
// them. Masks hold bit n for channel n.
struct tEvtState {
  uint32_t alarm;      // alarm inputs that are active
  uint32_t motion;     // channels with motion
  uint32_t vloss;      // channels without video
  uint32_t vloss_det;  // vloss restricted to channels with loss detection on
  uint32_t speed;      // channels with a GPS speed alarm
  uint32_t blockout;   // channels in block-out
  uint32_t reserved[2];
  uint16_t exception[32];  // per channel, active POS exceptions
};
static_assert(sizeof(tEvtState) == 96);

// The 96-byte channel state block.
struct tChStateBlock {
  uint32_t vloss_mask;  // bit set = no signal
  uint32_t alarm_mask;  // alarm inputs
  uint32_t motion_mask;
  uint32_t third_mask;
  uint16_t extra[kMaxChannels];  // per-channel 16-bit extra event words
  uint32_t test_ch_mask;
  uint8_t reserved[12];
};
static_assert(sizeof(tChStateBlock) == 96);

// One discovered disk (dev_list_entry).
struct tDiskListRow {
  char model[24];         // "%c:" port character, then the model
  uint32_t port_bit;      // 1 << port index
  uint32_t dev_no;        // major * 256 + minor of the disk node
  int32_t status;         // negative after a failed file-system check
  char kind;              // 'I' internal, 'S' external
  char mounted;           // 'Y', 'N'
  char port_char;         // '1' + controller port
  int8_t raid_level;
  char device_name[1040];
  // A disk's temperature as text, not always terminated; discovery leaves
  // it as it finds it, and the external disks' list shows it as it is.
  char temp_text[8];
};
static_assert(sizeof(tDiskListRow) == 1088);
static_assert(offsetof(tDiskListRow, port_bit) == 24 && offsetof(tDiskListRow, status) == 32 &&
              offsetof(tDiskListRow, kind) == 36 && offsetof(tDiskListRow, device_name) == 40 &&
              offsetof(tDiskListRow, temp_text) == 1080);
using dev_list_entry = tDiskListRow;

struct tAudioState {
  uint8_t box;       // external audio box present
  uint8_t dsp_mode;  // DSP audio mode
  uint8_t route;     // routing mode 0-9
  uint8_t ach;       // audio channel
  uint32_t ch_mask;
};
static_assert(sizeof(tAudioState) == 8);

struct tGpsState {
  float latitude;
  float longitude;
  float speed;
  float heading;
  uint8_t valid;
  uint8_t sats;
  uint8_t ns;
  uint8_t ew;
  // The way point just reached, as the web stream shows it; empty when
  // none (a "$GPAAM" sentence fits).
  char wp_text[96];
};
