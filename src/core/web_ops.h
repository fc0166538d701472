// What the core hands to the web layer, which sits above it: live frames
// for remote viewers, remote-playback frames, GPS and POS texts and the
// session watchdog. The web layer installs its routines when it starts;
// until then the least forms in web_ops.cpp answer.
#pragma once

#include <cstdint>
#include <ctime>

struct HX320Hdr;

struct tCoreWebOps {
  // Live frames (mode 1: a session whose ring is full drops the frame).
  int (*RMT_AddFrame)(const uint8_t* hdr, const uint8_t* data, uint32_t size, HX320Hdr* lock,
                      uint32_t sessions, int mode);
  // RMT_AddFrame in mode 0 for remote playback: the frame sits in the slot's
  // frame ring at hand-out index idx; 0 when a session took it.
  int (*RMT_AddPbFrame)(const uint8_t* hdr, const uint8_t* data, uint32_t size, int idx,
                        uint32_t sessions);
  int (*RMT_PutGPRMC)(int slot, const char* text);
  // Counts every session's life down (who 1: the record thread).
  int (*RMT_WatchDog)(int who, int dec);
  int (*POS_PushText)(int slot, int ch, const char* text, int len, time_t t);
};

tCoreWebOps* CORE_WebOps();
void CORE_ResetWebOps();
