// What the core hands to the web layer, which sits above it: live frames
// for remote viewers and commands to the remote-playback workers. The web
// layer installs its routines when it starts; until then the least forms in
// web_ops.cpp answer.
#pragma once

#include <cstdint>

struct HX320Hdr;

struct tCoreWebOps {
  int (*RMT_AddFrame)(const uint8_t* hdr, const uint8_t* data, uint32_t size, HX320Hdr* lock,
                      uint32_t sessions, int mode);
  int (*WebPlayback_IssueCommand)(int slot, int cmd, int timeout_ms);
};

tCoreWebOps* CORE_WebOps();
void CORE_ResetWebOps();
