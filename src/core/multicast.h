// The multicast live stream of brand 12: live video of the first four
// channels, and on models 6, 8 and 0x80 live and playback audio, sent as
// UDP datagrams to one IPv4 group per (channel, stream) pair. The datagram
// layout is the contract with receivers outside the unit.
#pragma once

#include <cstdint>

constexpr int kMcastChannels = 32;  // live channels; 16 doubles as the playback audio's
constexpr int kMcastPort = 2266;
constexpr int kMcastBrand = 12;
constexpr int kMcastTtl = 32;
constexpr uint32_t kMcastChunk = 57344;
constexpr uint32_t kMcastHeaderLen = 16;

#pragma pack(push, 1)
struct McastHeader {
  char magic[4];       // "HX94", "HX84" on models 6, 8 and 0x80
  uint8_t zero[2];
  uint8_t fragment;    // within the frame, from 0
  uint8_t type;        // frame type; 1 for audio
  uint8_t serial[4];   // big-endian
  uint8_t total[4];    // whole frame length, big-endian, in every fragment
};
#pragma pack(pop)
static_assert(sizeof(McastHeader) == kMcastHeaderLen);

// Opens (or with close_only just closes) the pair's socket towards group,
// which must be an IPv4 multicast address in dotted text. 0, or -1 when the
// group is refused or the socket cannot be made (the pair stays closed).
int MULTICAST_SetupSocket(int ch, int stream, const char* group, int port, int close_only);
// Sends one frame as fragments of at most 57,344 bytes. A closed pair sends
// nothing; a failed send drops the rest of that frame.
void MULTICAST_SendData(int ch, int stream, int type, uint32_t serial, uint32_t len,
                        const uint8_t* data);
// Group text of a live channel's stream: 10 x ch + 10 (video), + 11 (audio).
void MULTICAST_GroupOf(int ch, int stream, char out[20]);
// 1 on models whose audio goes out too (6, 8, 0x80).
int MULTICAST_AudioModel(uint32_t model_id);
// Closes every pair (tests, and the shutdown).
void MULTICAST_CloseAll();

// The playback thread's sender: channel 16, stream 1, to "224.192.168.1"
// (brand 12 on the audio models; otherwise nothing).
void MULTICAST_PbAudioStart();
// The playback audio of one frame: the first 1,000 bytes of each 1,024-byte
// channel block, one datagram each.
void MULTICAST_PbAudioSend(uint32_t serial, const uint8_t* audio, uint32_t size);
