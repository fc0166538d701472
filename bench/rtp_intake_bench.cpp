// The per-packet hot path of IP-camera video: packets of an x264 stream
// (captured from GStreamer's RTSP camera, 640x480) replayed through 32
// channels' RTP getters into their receive rings, with no sockets, against
// a plain memcpy of the same bytes. Reports ns per packet and frame
// records allocated per packet (at most one per frame).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/config_layout.h"
#include "ipcam/rtsp_bytestream.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_getters.h"
#include "ipcam/rtsp_h264.h"
#include "ipcam/rtsp_sdp.h"

namespace {

constexpr int kChannels = 32;

// The capture: a 16-bit big-endian length, then the packet.
std::vector<std::string> Packets() {
  std::vector<std::string> out;
  // <tree>/<build>/bench/rtp_intake_bench, beside the tree's tests/.
  char exe[4096] = {};
  if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return {};
  std::string path = exe;
  path = path.substr(0, path.rfind('/')) + "/../../tests/ipcam/fixtures/gst_h264_rtp.bin";
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  for (unsigned char h[2]; fread(h, 1, 2, f) == 2;) {
    std::string p(static_cast<size_t>(h[0] << 8 | h[1]), '\0');
    if (fread(p.data(), 1, p.size(), f) != p.size()) break;
    out.push_back(p);
  }
  fclose(f);
  return out;
}

struct Rig {
  tRTSPClientConfig rec[kChannels];
  RTSP_ClientContext* ctx[kChannels];
  explicit Rig(uint32_t variant = 2) {
    for (int ch = 0; ch < kChannels; ++ch) {
      RTSP_InitConfigRecord(&rec[ch]);
      rec[ch].flags = 5u << 24 | variant << 18 | kIpCamFlagOn;
      ctx[ch] = static_cast<RTSP_ClientContext*>(calloc(1, sizeof(RTSP_ClientContext)));
      ctx[ch]->ch = static_cast<uint32_t>(ch);
      ctx[ch]->cfg = &rec[ch];
      RTSP_ClientInit(ctx[ch]);
      ctx[ch]->stream[0].payload_type = 96;
      RTSP_AllocRecvBuffer(&ctx[ch]->stream[0], kRtspVideoRingSize);
      RTSP_GetParamSets(ch)->codec = static_cast<uint8_t>(variant);
    }
  }
};

int64_t g_records;  // frame records freed: one allocation each

void take_frames(RTSP_StreamRecord* st) {
  while (st->view.head && st->view.head->ready) {
    ++g_records;
    tIPCamFrameNode* n = st->view.head;
    st->view.head = n->next;
    if (st->view.head)
      st->view.head->prev = nullptr;
    else
      st->view.tail = nullptr;
    free(n);
  }
}

// Pictures of ten 1,400-byte payloads with the marker on the last: MPEG-4
// (a VOP start code in front, an I-VOP every tenth picture) or RFC 2435
// fragments of a 640x480 picture.
std::vector<std::string> Synthetic(int variant) {
  std::vector<std::string> out;
  for (int pic = 0; pic < 10; ++pic) {
    for (int k = 0; k < 10; ++k) {
      std::string p(12, '\0');
      p[0] = static_cast<char>(0x80);
      p[1] = static_cast<char>((k == 9 ? 0x80 : 0) | 96);
      p[8] = 0x11, p[9] = 0x22, p[10] = 0x33, p[11] = 0x44;  // the SSRC
      if (variant == 0) {
        if (k == 0) p += std::string("\0\0\1\xB6", 4) + static_cast<char>(pic == 0 ? 0x00 : 0x40);
      } else {
        const int off = k * 1400;
        p += std::string{0, static_cast<char>(off >> 16), static_cast<char>(off >> 8), static_cast<char>(off), 1, 50, 80, 60};
      }
      p += std::string(1400, 'x');
      out.push_back(p);
    }
  }
  return out;
}

void Intake(benchmark::State& state, std::vector<std::string> pkts, Rig& rig) {
  // The getters' diagnostics would be most of the time: off during the run.
  fflush(stdout);
  const int saved = dup(1), quiet = open("/dev/null", O_WRONLY);
  dup2(quiet, 1);
  uint16_t seq = 1;
  size_t i = 0;
  int64_t packets = 0, bytes = 0;
  g_records = 0;
  for (auto _ : state) {
    std::string& p = pkts[i];
    p[2] = static_cast<char>(seq >> 8);
    p[3] = static_cast<char>(seq);
    for (RTSP_ClientContext* c : rig.ctx) {
      if (RTSP_SubGetRTPData(c, &c->stream[0], reinterpret_cast<const uint8_t*>(p.data()),
                             static_cast<int>(p.size())) > 0)
        take_frames(&c->stream[0]);
    }
    packets += kChannels;
    bytes += static_cast<int64_t>(p.size()) * kChannels;
    ++seq;
    i = (i + 1) % pkts.size();
  }
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(quiet);
  state.SetItemsProcessed(packets);
  state.SetBytesProcessed(bytes);
  state.counters["ns/packet"] =
      benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs/packet"] = static_cast<double>(g_records) / static_cast<double>(packets ? packets : 1);
}

void BM_RtpIntake(benchmark::State& state) {
  std::vector<std::string> pkts = Packets();
  if (pkts.empty()) {
    state.SkipWithError("no capture file");
    return;
  }
  static Rig rig;
  Intake(state, pkts, rig);
}
BENCHMARK(BM_RtpIntake);

// MPEG-4 and JPEG (variants 0 and 1), against BM_RtpPlainCopy.
void BM_RtpMp4Intake(benchmark::State& state) {
  static Rig rig(0);
  Intake(state, Synthetic(0), rig);
}
BENCHMARK(BM_RtpMp4Intake);
void BM_RtpJpegIntake(benchmark::State& state) {
  static Rig rig(1);
  Intake(state, Synthetic(1), rig);
}
BENCHMARK(BM_RtpJpegIntake);

// The floor: the same bytes copied once into a ring per channel.
void BM_RtpPlainCopy(benchmark::State& state) {
  std::vector<std::string> pkts = Packets();
  if (pkts.empty()) {
    state.SkipWithError("no capture file");
    return;
  }
  std::vector<std::vector<uint8_t>> rings(kChannels, std::vector<uint8_t>(kRtspVideoRingSize));
  std::vector<size_t> pos(kChannels);
  size_t i = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    const std::string& p = pkts[i];
    for (int ch = 0; ch < kChannels; ++ch) {
      if (pos[ch] + p.size() > rings[ch].size()) pos[ch] = 0;
      memcpy(rings[ch].data() + pos[ch], p.data(), p.size());
      pos[ch] += p.size();
    }
    benchmark::ClobberMemory();
    packets += kChannels;
    i = (i + 1) % pkts.size();
  }
  state.SetItemsProcessed(packets);
  state.counters["ns/packet"] =
      benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RtpPlainCopy);

// Streams without RTP, in the receive loop's 4,096-byte blocks: an H.264
// byte stream (a key picture of 14,000 bytes every tenth, P pictures of
// 7,000) through the HTTP getter, and the same pictures in native "@2"
// framing, against BM_BlockPlainCopy.
std::vector<std::string> ByteBlocks(bool native) {
  std::string stream;
  static const char kSps[] =
      "\0\0\0\1\x67\x42\xc0\x1e\xd9\x00\xa0\x3d\xb0\x11\x00\x00\x03\x00\x01\x00\x00\x03\x00\x32\x0f\x16\x2e\x48";
  for (int pic = 0; pic < 20; ++pic) {
    std::string body = pic % 10 == 0 ? std::string(kSps, sizeof kSps - 1) + std::string("\0\0\0\1\x65\x88\x80", 7) +
                                           std::string(14000, 'k')
                                     : std::string("\0\0\0\1\x41\xe0", 6) + std::string(7000, 'p');
    if (native) {
      std::string h(32, '\0'), es(32, 'e');
      h[0] = '@', h[1] = '2';
      const uint32_t size = 32 + static_cast<uint32_t>(body.size());
      for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(size >> (8 * i));
      h[20] = static_cast<char>(pic);
      uint8_t x = 0;
      for (int i = 0; i < 15; ++i) x ^= static_cast<uint8_t>(h[i]);
      h[15] = static_cast<char>(x);
      es[3] = static_cast<char>(0xF0);
      body = h + es + body;
    }
    stream += body;
  }
  std::vector<std::string> out;
  for (size_t at = 0; at < stream.size(); at += 4096) out.push_back(stream.substr(at, 4096));
  return out;
}

void Blocks(benchmark::State& state, RTSP_DataGetter g, bool native) {
  const std::vector<std::string> blocks = ByteBlocks(native);
  static Rig rig;
  fflush(stdout);
  const int saved = dup(1), quiet = open("/dev/null", O_WRONLY);
  dup2(quiet, 1);
  size_t i = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const std::string& b = blocks[i];
    for (RTSP_ClientContext* c : rig.ctx)
      if (g(c, &c->stream[0], reinterpret_cast<const uint8_t*>(b.data()), static_cast<int>(b.size())) > 0)
        take_frames(&c->stream[0]);
    n += kChannels;
    i = (i + 1) % blocks.size();
  }
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(quiet);
  state.SetItemsProcessed(n);
  state.counters["ns/block"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_HttpBytesIntake(benchmark::State& state) { Blocks(state, RTSP_SubGetHttpData, false); }
BENCHMARK(BM_HttpBytesIntake);
void BM_NativeIntake(benchmark::State& state) { Blocks(state, RTSP_SubGetDrvData, true); }
BENCHMARK(BM_NativeIntake);

void BM_BlockPlainCopy(benchmark::State& state) {
  const std::vector<std::string> blocks = ByteBlocks(false);
  std::vector<std::vector<uint8_t>> rings(kChannels, std::vector<uint8_t>(kRtspVideoRingSize));
  std::vector<size_t> pos(kChannels);
  size_t i = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const std::string& b = blocks[i];
    for (int ch = 0; ch < kChannels; ++ch) {
      if (pos[ch] + b.size() > rings[ch].size()) pos[ch] = 0;
      memcpy(rings[ch].data() + pos[ch], b.data(), b.size());
      pos[ch] += b.size();
    }
    benchmark::ClobberMemory();
    n += kChannels;
    i = (i + 1) % blocks.size();
  }
  state.SetItemsProcessed(n);
  state.counters["ns/block"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BlockPlainCopy);

}  // namespace
