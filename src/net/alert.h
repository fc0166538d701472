// Network alerts: short TCP notifications to up to three monitoring hosts.
// Each destination of the custom configuration has a send thread with its
// own queue and an alive thread; every notification is one connection that
// carries a 16-byte header, the unit's host name, a 104-byte body and a
// 20-byte tail. The receivers' protocol has no authentication.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"
#include "common/config_layout.h"

struct tCustomObj;

constexpr int kAlertMaxDestination = 3;
constexpr int kAlertAllDestinations = -1;
// Kinds: 0 event start, 1 event end, 2 alive.
constexpr int kAlertEventStart = 0;
constexpr int kAlertEventEnd = 1;
constexpr int kAlertAlive = 2;
constexpr int kAlertQueueSlots = 16;
constexpr int kAlertTries = 3;
// A destination that does not answer holds its own queue this long per try.
constexpr int kAlertConnectMs = 10000;
constexpr int kAlertDefaultAliveSec = 120;

#pragma pack(push, 1)
// The message body. Numbers are least significant byte first unless typed
// otherwise; the caller fills the event fields, the module the MAC text and
// the kind, the alive thread the alive fields.
struct tAlertBody {
  char time_text[28];  // time text of the event, with its NUL
  char mac[18];        // eth0 as "%02x:%02x:%02x:%02x:%02x:%02x"
  u8 rsv46[2];
  le32 time;           // seconds since the epoch
  le16 alarm;          // alarm-input bits, channels 1-16
  le16 vloss;          // video-loss bits
  le16 motion;         // motion bits
  le16 mask4;          // a further channel mask of the event detection
  u8 kind;             // 0 or 1 event, 2 alive
  u8 interval;         // alive interval in seconds
  u8 rsv62[2];
  u8 status[4];        // the core's status word, low byte first (2 disk full, 4 disk error)
  be32 gps[4];         // alive: four floats of the alive callback
  u8 gps_flags[4];     // alive: three status bytes and the speed unit
  u8 rsv88[16];
};
// The 16-byte header every notification starts with.
struct tAlertHeader {
  u8 magic[2];  // '@' 'D'
  be16 type;    // 0x0301
  be32 word1;
  be32 word2;
  be16 zero;
  be16 check;   // 0xFFFF xor the eight words with this one as 0
};
struct tAlertTail {
  u8 addr_kind;  // 2 eth0 has an IPv4 address, 1 not
  u8 rsv1[11];
  u8 addr[4];    // eth0's address, network order
  le16 web_port;
  u8 rsv18;
  u8 has_extra;  // 1: four bytes of an extra block follow
};
// One notification as it goes on the wire.
struct tAlertMessage {
  tAlertHeader header;
  char host_name[32];  // zero-padded
  tAlertBody body;
  tAlertTail tail;
};
#pragma pack(pop)
static_assert(sizeof(tAlertBody) == 104 && offsetof(tAlertBody, mac) == 28 &&
              offsetof(tAlertBody, time) == 48 && offsetof(tAlertBody, alarm) == 52 &&
              offsetof(tAlertBody, kind) == 60 && offsetof(tAlertBody, status) == 64 &&
              offsetof(tAlertBody, gps) == 68 && offsetof(tAlertBody, gps_flags) == 84);
static_assert(sizeof(tAlertHeader) == 16 && offsetof(tAlertHeader, check) == 14);
static_assert(sizeof(tAlertTail) == 20 && offsetof(tAlertTail, addr) == 12 &&
              offsetof(tAlertTail, web_port) == 16 && offsetof(tAlertTail, has_extra) == 19);
static_assert(sizeof(tAlertMessage) == 172 && offsetof(tAlertMessage, body) == 48 &&
              offsetof(tAlertMessage, tail) == 152);
// The size every caller's body has.
constexpr size_t kAlertBodySize = sizeof(tAlertBody);

// What the module keeps for its life: the custom configuration with its
// lock, and what the unit adds for brand code 4. Every pointer but custom
// may be null.
struct tAlertHolder {
  tCustomObj* custom;             // the destinations, guarded by its mutex
  void (*alive)(uint8_t* body);   // fills the alive fields of a body
  const uint8_t* block_masks;     // 3 x 32 bytes: byte c of destination d is channel c + 1
  const uint8_t* flags;           // byte 3 blocks events to destination 1, byte 5 stops all
};
// Block mask bits of a channel byte are kAlertBlock* (common/config_layout.h);
// byte 0 also blocks the alive messages.

// One queued notification.
struct tAlertAlarmStruct {
  uint32_t state;  // 0 free, 1 pending
  int32_t tries;   // attempts left
  char host[80];   // dotted address or a name the resolver knows
  uint16_t port;
  uint8_t body[104];
  uint8_t tail[20];
  uint8_t* extra;  // owned by the record
  int32_t extra_size;
};

// Starts the three destinations' send and alive threads with the holder
// (kept, not copied). The last thread creation's result: 0, or an error.
int Alert_Create(const tAlertHolder* holder);
// Stops and joins every thread; records still waiting are dropped.
int Alert_Destroy();
// Builds and queues one record per eligible destination (dest -1: all, in
// index order). body is the caller's 104 bytes, sent as given but for the
// MAC text and the kind; extra, when given, is copied. The last queueing's
// result (0, or -1 when a queue was full); 0 when no destination takes it,
// -1 when notifications are stopped.
int Alert_BuildnAdd_tAlertAlarmStruct(int dest, int kind, uint8_t* body, const void* extra,
                                      int extra_size);
// Queues a built record: kind 2 replaces the destination's alive message,
// kinds 0 and 1 take a free slot of its queue. 0, or -1 for a full queue or
// another kind. The record's extra block passes to the queue.
int Alert_AddAlarmEntry(int kind, int dest, const tAlertAlarmStruct* rec);
int Alert_GetMaxDestination();
// Prints a stored custom configuration (56 bytes) for diagnosis; 0 or -1.
int Alert_ReadCfg(const char* path);

// The header of a notification of the given type; the check word included.
void Alert_MakeHeader(uint8_t out[16], uint16_t type, uint32_t word1, uint32_t word2);
uint16_t Alert_CheckSum(const uint8_t header[16]);

// Records of a destination not yet sent or dropped, and its connection
// attempts so far (diagnostics).
int Alert_PendingCount(int dest);
unsigned Alert_AttemptCount(int dest);
