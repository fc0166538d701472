// Video over HTTP: the "/video.vdo" stream of a session slot, read from the
// slot's ring that the distributor fills; single pictures, the HTML
// viewer's JPEG pushes and snapshots through the same reader; and the small
// forms around the stream (audio selection, last send time, MAC address,
// the GPS sentence remote playback stores).
//
// A stream block is a 32-byte frame header, zero or more 116-byte
// extension records (their total length in header bytes 18-19) and the
// payload. A header alone is the keep-alive.
//
// Locks: the global lock, then the slot mutex (start and end of a stream);
// the reader takes the wake-up mutex only to wait and never writes to the
// network with a lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"
#include "web/http_server.h"

// Viewers parse these bytes: they are the contract with every client.
#pragma pack(push, 1)
struct tStreamExtRecord {
  be32 zero;          // 0
  be32 length;        // 108: the rest of the record
  u8 rsv8[12];        // 0
  char text[92];      // terminated
  u8 motion;          // the motion-bar value, 0xFF when none
  u8 kind;            // kStreamExt*
  u8 channel;         // POS and motion-bar records
  u8 text_len;
};
#pragma pack(pop)
static_assert(sizeof(tStreamExtRecord) == 116);
static_assert(offsetof(tStreamExtRecord, length) == 4 && offsetof(tStreamExtRecord, text) == 20 &&
              offsetof(tStreamExtRecord, motion) == 112 && offsetof(tStreamExtRecord, kind) == 113 &&
              offsetof(tStreamExtRecord, channel) == 114 && offsetof(tStreamExtRecord, text_len) == 115);
constexpr uint32_t kStreamExtRest = 108;

enum : uint8_t {
  kStreamExtGps = 0,
  kStreamExtPos = 1,
  kStreamExtUnitName = 3,
  kStreamExtWayPoint = 4,
  kStreamExtMotionBar = 5,
};

constexpr size_t kRmtOutBufSize = 0x40000;  // header, records and payload of one block

// The keep-alive: "@6", bytes 26-27 the low 16 bits of mask (low byte
// first), byte 15 the check byte, all else 0.
void RMT_MakeKeepAlive(uint8_t hdr[32], uint32_t mask);
// One extension record, zeroed, with text cut to fit and terminated.
tStreamExtRecord RMT_MakeExtRecord(uint8_t kind, uint8_t channel, uint8_t motion, const char* text);

void getVideo(MaRequest* rq, const char* script, const char* path, const char* query);
void getIframe(MaRequest* rq, const char* script, const char* path, const char* query);
void getIvop(MaRequest* rq, const char* script, const char* path, const char* query);
void getSnapshot(MaRequest* rq, const char* script, const char* path, const char* query);
void setAudio(MaRequest* rq, const char* script, const char* path, const char* query);
void getAudio(MaRequest* rq, const char* script, const char* path, const char* query);
void getLiveTime(MaRequest* rq, const char* script, const char* path, const char* query);
void getMAC(MaRequest* rq, const char* script, const char* path, const char* query);

// The stream's action check ("action", "none" when missing): null when it
// passes, else the refusal's log line.
const char* RMT_RefusedAction(const char* action, int rank);

// Stores a "$GPRMC" sentence (cut to the field) as the slot's; 0, or -1
// for another text or a bad slot.
int RMT_PutGPRMC(int slot, const char* text);
// The slot's stored sentence into out (96 bytes); 0, or -1 when none.
// The reader calls it with the slot mutex held.
int RMT_GetGPRMC(char* out, int slot);
// The motion-bar request of the administrator's stream (set by the status
// form, cleared by an administrator login and a configuration write).
void RMT_SetMotionBarRequest(int on);
int RMT_MotionBarRequest();

// What the reader asks below the web layer; tests install fakes.
struct tRmtVideoOps {
  int (*POS_SetReloadFlag)(int value);
  int (*POS_WebGetPOSLiveData)(int slot, int ch, char* text, int unused);
  int (*POS_WebGetPOSPbData)(int slot, int ch, char* text, int unused);
  int (*GPS_GetLastSentence)(char* out);
  int (*query_ip_get_mac)(const char* ifname, uint8_t mac[6]);
};
tRmtVideoOps* RMT_VideoOps();
void RMT_ResetVideoOps();
