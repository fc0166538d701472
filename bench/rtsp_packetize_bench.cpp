// The RTSP server's packetisers (H.264 with FU-A, RFC 2435 JPEG, MPEG-4)
// cutting real frames into RTP packets with their RTP and interleaved
// headers, against a plain memcpy of the same bytes in the same pieces.
// Figures to read: "ns_per_packet" and "ratio_to_memcpy" (time per packet
// over memcpy's time per piece); sending to many viewers is the hot path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/h264_parse.h"
#include "ipcam/rtsp_server_pack.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  for (int c; (c = fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return out;
}

// 50 frames of a 720p test picture from ffmpeg in the codec and container given.
std::vector<uint8_t> Encode(const std::string& args, const std::string& ext) {
  char dir[] = "/tmp/rtsppackbench-XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string p = std::string(dir) + "/s." + ext;
  const std::string cmd = "ffmpeg -v error -f lavfi -i testsrc2=rate=25:size=1280x720 -frames:v 50 " + args + " " + p;
  std::vector<uint8_t> out;
  if (system(cmd.c_str()) == 0) out = ReadAll(p);
  remove(p.c_str());
  remove(dir);
  return out;
}

// Access units of an Annex B stream: an SPS opens one that runs to the
// slice after it, any other slice opens its own.
Frames H264Frames() {
  const std::vector<uint8_t> s = Encode("-c:v libx264 -preset veryfast -b:v 4M -f h264", "h264");
  const int n = static_cast<int>(s.size());
  std::vector<int> au;
  bool open_sps = false;
  for (int pos = 0, off, type; (off = COM_FindH264NAL(s.data() + pos, n - pos, &type)) >= 0; pos += off + 4) {
    if (type == 7) {
      au.push_back(pos + off);
      open_sps = true;
    } else if (type == 1 || type == 5) {
      if (!open_sps) au.push_back(pos + off);
      open_sps = false;
    }
  }
  Frames out;
  for (size_t i = 0; i < au.size(); ++i) {
    const int end = i + 1 < au.size() ? au[i + 1] : n;
    out.emplace_back(s.begin() + au[i], s.begin() + end);
  }
  return out;
}

// Pictures of a stream of JPEGs, cut at each start of image.
Frames SplitAt(const std::vector<uint8_t>& s, const std::vector<uint8_t>& mark) {
  Frames out;
  std::vector<size_t> at;
  for (size_t i = 0; i + mark.size() <= s.size(); ++i)
    if (memcmp(s.data() + i, mark.data(), mark.size()) == 0) at.push_back(i);
  for (size_t i = 0; i < at.size(); ++i) {
    const size_t end = i + 1 < at.size() ? at[i + 1] : s.size();
    out.emplace_back(s.begin() + static_cast<long>(at[i]), s.begin() + static_cast<long>(end));
  }
  return out;
}

const Frames& Streams(int pt) {
  static const Frames h264 = H264Frames();
  static const Frames jpeg = SplitAt(Encode("-c:v mjpeg -q:v 4 -f mjpeg", "mjpeg"), {0xFF, 0xD8, 0xFF});
  static const Frames mp4 = SplitAt(Encode("-c:v mpeg4 -b:v 4M -f m4v", "m4v"), {0, 0, 1, 0xB6});
  return pt == 99 ? h264 : pt == 26 ? jpeg : mp4;
}

// Cuts every frame into packets; the packets made.
int64_t PackAll(const Frames& frames, int pt, uint8_t* buf) {
  int64_t packets = 0;
  uint16_t seq = 0;
  for (const auto& f : frames) {
    tRtspPacker p;
    RTSP_PackerStart(&p, f.data(), static_cast<int>(f.size()), pt);
    for (int last = 0; !last;) {
      uint8_t* payload = buf + kRtspInterleavedLen + 12;
      const int len = RTSP_PackNext(&p, payload, &last);
      if (len < 0) break;
      RTSP_WriteRtpHeader(buf + kRtspInterleavedLen, pt, last, seq++, 90000, 0x7792BE4E);
      RTSP_WriteInterleaved(buf, 0, 12 + len);
      benchmark::DoNotOptimize(buf);
      ++packets;
    }
  }
  return packets;
}

// The same bytes in pieces of one payload each; the pieces copied.
int64_t CopyAll(const Frames& frames, uint8_t* buf) {
  int64_t pieces = 0;
  for (const auto& f : frames)
    for (size_t at = 0; at < f.size(); at += kRtspPayloadMax) {
      const size_t n = std::min<size_t>(kRtspPayloadMax, f.size() - at);
      memcpy(buf + 16, f.data() + at, n);
      benchmark::DoNotOptimize(buf);
      ++pieces;
    }
  return pieces;
}

double NsPerPiece(const Frames& frames, uint8_t* buf) {
  int64_t pieces = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < 50; ++r) pieces += CopyAll(frames, buf);
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  return pieces ? ns / static_cast<double>(pieces) : 0;
}

void BM_Packetize(benchmark::State& state) {
  const int pt = static_cast<int>(state.range(0));
  const Frames& frames = Streams(pt);
  if (frames.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  static uint8_t buf[kRtspPacketRoom];
  int64_t packets = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) packets += PackAll(frames, pt, buf);
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  const double per_packet = packets ? ns / static_cast<double>(packets) : 0;
  const double ref = NsPerPiece(frames, buf);
  state.SetItemsProcessed(packets);
  state.counters["ns_per_packet"] = per_packet;
  state.counters["memcpy_ns_per_piece"] = ref;
  state.counters["ratio_to_memcpy"] = ref > 0 ? per_packet / ref : 0;
}

void BM_Memcpy(benchmark::State& state) {
  const Frames& frames = Streams(static_cast<int>(state.range(0)));
  static uint8_t buf[kRtspPacketRoom];
  int64_t pieces = 0;
  for (auto _ : state) pieces += CopyAll(frames, buf);
  state.SetItemsProcessed(pieces);
}

}  // namespace

BENCHMARK(BM_Packetize)->Arg(99)->Arg(26)->Arg(96)->UseRealTime();
BENCHMARK(BM_Memcpy)->Arg(99)->Arg(26)->Arg(96)->UseRealTime();
