// The AVI writer's tests: a context on a temp root, packets in the
// recorder's stored form, and the "idx1" entries of a written file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "export/avi_writer.h"
#include "hal/root_path.h"
#include "test_util.h"

namespace avitest {

// A stored video packet: the stream header (header_len bytes after byte 9,
// frame type in byte 27), then the payload.
inline std::vector<uint8_t> Packet(uint8_t type, const std::vector<uint8_t>& payload, uint8_t header_len = 23,
                                   uint8_t stream_id = 0xF0) {
  std::vector<uint8_t> p(9 + header_len, 0);
  p[2] = 1;
  p[3] = stream_id;
  p[6] = 0x87;
  p[7] = 0xC1;
  p[8] = header_len;
  for (size_t i = 28; i < p.size(); ++i) p[i] = 0xFF;
  p.insert(p.end(), payload.begin(), payload.end());
  if (p.size() > 27) p[27] = type;
  return p;
}

struct IndexEntry {
  std::string fourcc;
  uint32_t flags, offset, size;
};

inline uint32_t Le32(const std::string& b, size_t at) {
  return uint32_t{static_cast<uint8_t>(b[at])} | uint32_t{static_cast<uint8_t>(b[at + 1])} << 8 |
         uint32_t{static_cast<uint8_t>(b[at + 2])} << 16 | uint32_t{static_cast<uint8_t>(b[at + 3])} << 24;
}

// The entries of the file's "idx1" chunk (after the "movi" list).
inline std::vector<IndexEntry> ReadIndex(const std::string& file) {
  std::vector<IndexEntry> out;
  const size_t movi = file.find("movi");
  if (movi == std::string::npos || movi < 8) return out;
  const size_t idx = movi + Le32(file, movi - 4);  // the list's data starts at "movi"
  if (idx + 8 > file.size() || file.compare(idx, 4, "idx1") != 0) return out;
  const uint32_t len = Le32(file, idx + 4);
  for (size_t at = idx + 8; at + 16 <= idx + 8 + len && at + 16 <= file.size(); at += 16)
    out.push_back({file.substr(at, 4), Le32(file, at + 4), Le32(file, at + 8), Le32(file, at + 12)});
  return out;
}

// Repeat pairs after each real video frame of an index.
inline std::vector<int> RepeatsPerFrame(const std::vector<IndexEntry>& idx) {
  std::vector<int> out;
  for (size_t i = 0; i < idx.size(); ++i) {
    if (idx[i].fourcc != "00dc") continue;
    if (idx[i].size == 0) {
      if (!out.empty()) ++out.back();
      continue;
    }
    out.push_back(0);
  }
  return out;
}

// One export's work area and one context on a temp root.
struct Writer {
  testutil::TempRoot root{false};
  tAviHeader hdr{};
  tAviCtx ctx{};
  std::string prefix = "/exp/ch01-";

  explicit Writer(uint32_t fps = 30, uint32_t codec = 0x85) {
    ROOT_Mkdir("/exp", 0755);
    ctx.codec = codec;
    ctx.has_video = 1;
    ctx.width = 352;
    ctx.height = 240;
    ctx.fps = fps;
    ctx.part = 1;
  }
  ~Writer() {
    if (ctx.file) AVILIBE(AVI_OPT_DELETE, &hdr, nullptr, nullptr, &ctx);
    AVILIBE(AVI_OPT_FREE, &hdr, nullptr, nullptr, nullptr);
  }
  void WithAlaw() {
    ctx.has_audio = 1;
    ctx.audio_format = 0x90;
    ctx.audio_rate = 8000;
    ctx.audio_block = 1024;
  }
  int Create() { return AVILIBE(AVI_OPT_CREATE, &hdr, &ctx, const_cast<char*>(prefix.c_str()), nullptr); }
  int Append(std::vector<uint8_t> p, const char* caption = nullptr) {
    tAviData d{static_cast<uint32_t>(p.size()), p.data()};
    return AVILIBE(AVI_OPT_MOVI, &hdr, &ctx, &d, caption);
  }
  int Audio(const std::vector<uint8_t>& block) {
    tAviData d{static_cast<uint32_t>(block.size()), block.data()};
    return AVILIBE(AVI_OPT_AUDIO, &hdr, &ctx, &d, nullptr);
  }
  int Mark() { return AVILIBE(AVI_OPT_MOVI, nullptr, &ctx, nullptr, nullptr); }
  int Close() { return AVILIBE(AVI_OPT_CLOSE, &hdr, &ctx, nullptr, nullptr); }
  std::string Path() const { return root.path() + prefix + "01.avi"; }
  std::string Bytes() const { return testutil::ReadFile(Path()); }
};

}  // namespace avitest
