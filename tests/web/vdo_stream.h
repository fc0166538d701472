// A "/video.vdo" body taken apart as a viewer would: blocks of a 32-byte
// frame header, 116-byte extension records and the payload, each checked,
// and each channel's payloads without their 32-byte stream header.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "store/frame_header.h"
#include "web/rmt_video.h"

namespace vdo {

struct Block {
  uint8_t hdr[32];
  std::vector<tStreamExtRecord> records;
  std::string payload;
  uint32_t w12() const { return rd_be32(hdr, 12); }
  int channel() const { return static_cast<int>((w12() >> kHdr12ChannelShift) & 31); }
  int type() const { return static_cast<int>((w12() >> kHdr12FrameTypeShift) & 7); }
  bool audio() const { return (w12() & kHdr12Audio) != 0; }
  bool keepalive() const { return payload.empty() && records.empty() && type() == 0; }
  uint32_t seq() const { return rd_be32(hdr, 20); }
  int gap() const { return static_cast<int>((rd_be32(hdr, 16) >> 18) & 31); }
};

struct Parsed {
  std::vector<Block> blocks;
  std::string error;  // the first fault, "" when every block passed
  size_t cut = 0;     // bytes of a last block the client did not wait for
};

inline bool RecordFaults(const tStreamExtRecord& r, std::string* why) {
  const auto* b = reinterpret_cast<const uint8_t*>(&r);
  if (uint32_t{r.zero} != 0 || uint32_t{r.length} != kStreamExtRest) return *why = "record words", true;
  for (int i = 8; i < 20; ++i)
    if (b[i]) return *why = "record bytes 8-19", true;
  const size_t n = strnlen(r.text, sizeof r.text);
  if (n == sizeof r.text) return *why = "record text not terminated", true;
  if (n != r.text_len && r.kind != kStreamExtWayPoint) return *why = "record text length", true;
  const uint8_t k = r.kind;
  if (k != kStreamExtGps && k != kStreamExtPos && k != kStreamExtUnitName && k != kStreamExtWayPoint &&
      k != kStreamExtMotionBar)
    return *why = "record kind", true;
  return false;
}

// Splits body into blocks; stops at the first fault.
inline Parsed Parse(const std::string& body) {
  Parsed p;
  const auto* b = reinterpret_cast<const uint8_t*>(body.data());
  size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 32) {
      p.cut = body.size() - at;
      break;
    }
    Block blk;
    memcpy(blk.hdr, b + at, 32);
    if (blk.hdr[0] != '@' || blk.hdr[1] != '6') {
      p.error = "no @6 at " + std::to_string(at);
      break;
    }
    if (blk.hdr[15] != DB_GetHdrChecksum(reinterpret_cast<const FrameHeader*>(blk.hdr))) {
      p.error = "byte 15 at " + std::to_string(at);
      break;
    }
    const size_t ext = rd_be32(blk.hdr, 16) & kHdr16ExtraSizeMask;
    const size_t len = rd_be32(blk.hdr, 4);
    if (ext % sizeof(tStreamExtRecord)) {
      p.error = "extension length " + std::to_string(ext);
      break;
    }
    if (len > kRmtOutBufSize) {
      p.error = "payload length " + std::to_string(len);
      break;
    }
    if (body.size() - at < 32 + ext + len) {
      p.cut = body.size() - at;
      break;
    }
    std::string why;
    for (size_t r = 0; r < ext / sizeof(tStreamExtRecord); ++r) {
      tStreamExtRecord rec;
      memcpy(&rec, b + at + 32 + r * sizeof rec, sizeof rec);
      if (RecordFaults(rec, &why)) break;
      blk.records.push_back(rec);
    }
    if (!why.empty()) {
      p.error = why + " at " + std::to_string(at);
      break;
    }
    blk.payload = body.substr(at + 32 + ext, len);
    p.blocks.push_back(std::move(blk));
    at += 32 + ext + len;
  }
  return p;
}

// Each channel's video payloads, stripped of their 32-byte stream header.
inline std::map<int, std::string> ChannelStreams(const Parsed& p) {
  std::map<int, std::string> out;
  for (const Block& b : p.blocks)
    if (!b.audio() && b.type() >= 1 && b.type() <= 3 && b.payload.size() > 32) out[b.channel()] += b.payload.substr(32);
  return out;
}

}  // namespace vdo
