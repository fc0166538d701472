// The IP-camera ring feed with 32 channels of H.264-sized nodes at 30 fps
// and a consumer freeing slots, against a plain memcpy of the same bytes;
// and remote playback in archive mode with 1, 4 and 16 slots on one store,
// the aggregate frame rate against 16 times the single slot's.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/state/state_desc.h"
#include "core/ipcam_feed.h"
#include "core/rec_callbacks.h"
#include "core/ring_slot.h"
#include "core/web_ops.h"
#include "core/web_pb.h"
#include "store/web_reader.h"
#include "../tests/store/store_builder.h"
#include "hal/root_path.h"

namespace {

constexpr int kChannels = 32;
constexpr int kSlots = 1024;
constexpr uint32_t kBuf = 64u << 20;

// Frame sizes of a 30 fps H.264 stream at about 2 Mbit/s: a key frame of
// 40 kB every 30, the others 6 kB.
uint32_t frame_size(int i) { return i % 30 == 0 ? 40000 : 6000; }

struct FeedRig {
  HX320Hdr* hdr = static_cast<HX320Hdr*>(aligned_alloc(256, sizeof(HX320Hdr) * kSlots));
  std::vector<uint8_t> buf = std::vector<uint8_t>(kBuf);
  std::vector<uint8_t> rx = std::vector<uint8_t>(1 << 20, 0x11);
  tIPCamClientView c[kChannels]{};
  int read = 0;
  FeedRig() {
    memset(hdr, 0, sizeof(HX320Hdr) * kSlots);
    tRecThreadArg a{};
    a.hdr_base = hdr;
    a.buf_base = buf.data();
    a.hdr_count = kSlots;
    a.buf_size = kBuf;
    DVR_IPCamFeedAttach(&a);
    DVR_IPCamIndexCallback(0, 0, 0);
    for (int ch = 0; ch < kChannels; ++ch) {
      c[ch].ch = uint8_t(ch);
      c[ch].param[0] = c[ch].param[1] = 1;
      c[ch].ring_base = rx.data();
      c[ch].ring_size = int32_t(rx.size());
      c[ch].width = 1280;
      c[ch].height = 720;
      c[ch].stream_rate = 30.0f;
    }
  }
  ~FeedRig() {
    DVR_IPCamFeedAttach(nullptr);
    free(hdr);
  }
  // The record thread's part: filled slots become free and the reader
  // position follows.
  void consume() {
    for (int k = 0; k < kSlots; ++k) {
      HX320Hdr* s = &hdr[read];
      if (SLOT_GetSema(s) == kSemaFree) break;
      uint32_t end = uint32_t{s->voff} + uint32_t{s->vsz};
      SLOT_SetSema(s, kSemaFree);
      DVR_IPCamIndexCallback(int(end), 0, 0);
      read = (read + 1) % kSlots;
    }
  }
};

void BM_IPCamFeed(benchmark::State& state) {
  FeedRig rig;
  int i = 0;
  int64_t bytes = 0, frames = 0;
  for (auto _ : state) {
    for (int ch = 0; ch < kChannels; ++ch) {
      auto* n = static_cast<tIPCamFrameNode*>(calloc(1, sizeof(tIPCamFrameNode)));
      n->data = rig.rx.data() + (i * 997) % 500000;
      n->ready = 1;
      n->size = frame_size(i);
      n->kind = 1;
      n->codec = 2;
      n->pic_type = 1;
      n->time = 1700000000;
      bytes += n->size;
      rig.c[ch].head = rig.c[ch].tail = n;
      if (DVR_AddRecBufCallback(&rig.c[ch]) == 0) ++frames;
    }
    ++i;
    rig.consume();
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  // Seconds per frame, printed with its prefix (n, u, m).
  state.counters["s/frame"] =
      benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_IPCamFeed)->Unit(benchmark::kMicrosecond);

// The same bytes with a plain copy: the floor the feed is measured against.
void BM_PlainCopy(benchmark::State& state) {
  std::vector<uint8_t> rx(1 << 20, 0x11), dst(kBuf);
  int i = 0;
  uint32_t at = 0;
  int64_t bytes = 0, frames = 0;
  for (auto _ : state) {
    for (int ch = 0; ch < kChannels; ++ch) {
      uint32_t n = frame_size(i);
      if (at + n > kBuf) at = 0;
      memcpy(dst.data() + at, rx.data() + (i * 997) % 500000, n);
      at += (n + 95) & ~31u;
      bytes += n;
      ++frames;
    }
    ++i;
    benchmark::DoNotOptimize(dst.data());
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  // Seconds per frame, printed with its prefix (n, u, m).
  state.counters["s/frame"] =
      benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);

// ---- remote playback in archive mode ----

std::atomic<long> g_pb_frames{0};

int take_frame(const uint8_t*, const uint8_t* data, uint32_t size, int idx, uint32_t sessions) {
  int slot = __builtin_ctz(sessions);
  static thread_local std::vector<uint8_t> out(kWebPbFrameRoom);
  if (WebPbLockBuffer(uint32_t(slot), idx) == 0) {
    memcpy(out.data(), data, size);
    WebPbUnlockSema(uint32_t(slot), int(size), idx);
  }
  ++g_pb_frames;
  return 0;
}

struct PbStore {
  std::string dir;
  storetest::Store store;
  PbStore() {
    struct stat st;
    std::string t = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp");
    t += "/dvr_ipfeed_bench_XXXXXX";
    dir = mkdtemp(t.data());
    setenv("DVR_ROOT", dir.c_str(), 1);
    ROOT_Set(dir);
    std::vector<storetest::Frame> f = storetest::Frames(1000, 3000, 1, 4);
    for (auto& x : f) x.video = 6000;
    store.AddFile(0, 256, f);
    store.AddFile(0, 257, storetest::Frames(9000, 2, 1, 1));
    store.BuildList();
  }
};

void BM_RemotePlaybackArchive(benchmark::State& state) {
  static PbStore* store = new PbStore;  // one store for every run
  (void)store;
  const int slots = int(state.range(0));
  StateDesc* sd = DVR_GetStateDesc();
  sd->brand_id = 250;  // as many slots as channels
  sd->total_chnr = 16;
  ProgExit = 0;
  HdState = 0;
  CORE_WebOps()->RMT_AddPbFrame = take_frame;
  pb_web_obj_init();
  DVR_CreateWebPb();
  long total = 0;
  for (auto _ : state) {
    g_pb_frames = 0;
    for (int s = 0; s < slots; ++s) {
      WebPbSetChMask(uint32_t(s), 0xF);
      WebPlayback_IssueCommand(kWebCmdArchiveOn, 5000, 0, uint32_t(s), nullptr, nullptr);
      WebPlayback_IssueCommand(kWebCmdStartNoPace, 5000, 1000, uint32_t(s), nullptr, nullptr);
    }
    for (int s = 0; s < slots; ++s) {
      while (WebPb[s].PbStart.load() != kWebPbPause) CLK_SleepMs(1);
      WebPlayback_IssueCommand(kWebCmdStop, 5000, 0, uint32_t(s), nullptr, nullptr);
    }
    total += g_pb_frames.load();
  }
  DVR_DestroyWebPb();
  state.counters["frames/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemotePlaybackArchive)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
