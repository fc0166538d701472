// Creating and deleting RAID volumes: callers describe volumes, the
// configuration turns them into one 3/4 command (preceded on creation by a
// 2/4 naming command per named volume).
//
// Contract:
// - JMB_ConfigureVolumes holds the RAID control mutex from its entry read to
//   its last exchange, so no other exchange lands between them; 1 when the
//   configuration was sent (the controller never answers 3/4), 0 otherwise.
// - Either mode flags the controller's id slot for reassignment, so the next
//   scan hands it its slot back.
// - JMB_BuildConfiguration is the pure part: at most 20 member entries and 5
//   volume entries fit the 480 bytes; anything beyond is left out and logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disk/jmb_info.h"

#pragma pack(push, 1)
struct tJmbVolumeDesc {
  uint8_t level;  // 6 goes out as 1
  uint8_t flag;   // 1: a flagged set
  uint32_t size;
  uint16_t flag_word;  // sent for a flagged set
  uint8_t name[32];    // byte pairs swapped; first byte 0: no name
  uint8_t member_count;
  uint8_t role[5];  // 2 selects operation 0x04
  uint8_t port[5];
  uint32_t member_size[5];
  uint8_t member_byte[5];
  uint32_t member_start[5];
  uint32_t word_a;
  uint32_t word_b;
};
#pragma pack(pop)
static_assert(sizeof(tJmbVolumeDesc) == 104);
static_assert(offsetof(tJmbVolumeDesc, name) == 8 && offsetof(tJmbVolumeDesc, member_count) == 40);
static_assert(offsetof(tJmbVolumeDesc, member_size) == 51 && offsetof(tJmbVolumeDesc, member_start) == 76);
static_assert(offsetof(tJmbVolumeDesc, word_a) == 96);

constexpr int kJmbConfigBytes = 480;
constexpr int kJmbCreate = 1;
constexpr int kJmbDelete = 2;

int JMB_CmdConfigure(int fd, uint32_t lba, uint32_t seq, const uint8_t* data480, bool delete_all);
int JMB_CmdNameVolume(int fd, uint32_t lba, uint32_t seq, uint8_t port, uint8_t member_byte, const uint8_t* name32);

// The 480 configuration bytes for `entry` (zeroed first); *delete_all the flag to send. -1 for an unknown mode.
int JMB_BuildConfiguration(const tJmbCtrlEntry* entry, int count, const tJmbVolumeDesc* descs, int count2,
                           const tJmbVolumeDesc* second, int mode, uint8_t* out480, bool* delete_all);
int JMB_ConfigureVolumes(int slot, int count, const tJmbVolumeDesc* descs, int count2, const tJmbVolumeDesc* second,
                         int mode);
uint32_t JMB_VolumeCapacity(const tJmbVolumeDesc* d);
// Writes `text` into a descriptor's name: zero-padded to 32 bytes, each byte pair swapped.
void JMB_SetDescName(tJmbVolumeDesc* d, const char* text);
