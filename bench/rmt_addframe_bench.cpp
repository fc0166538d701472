// The live frame distributor's cost per offered frame: frames of 32
// channels (an I frame and 14 P frames each) offered to 16 streaming
// sessions, whose readers drain their rings except one that has stalled.
// Reported as p50 and p99 in ns and as ratios to 16 copies of 64 bytes (a
// header and the first payload bytes per session) timed in the same run.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/state/state_desc.h"
#include "store/frame_header.h"
#include "web/rmt_main.h"
#include "web/rmt_stream.h"

namespace {

// One thread plays the distributor and times its calls while a second plays the session readers
// and empties the rings. Both work on the globals gRMT and gRmtStream, so the sessions are set up
// before the reader starts, and the reader locks a slot's mutex before it touches that slot's
// ring. Samples are kept per iteration and sorted only after the loop, outside the timed spans.
constexpr int kSlots = 16;
constexpr int kChannels = 32;

void StartSessions() {
  RMT_init(kChannels, 0, 480);
  gRMT.sd = DVR_GetStateDesc();
  gRMT.ipcam = 0;
  gRMT.slot_count = kSlots;
  for (int i = 0; i < kRmtMaxSlots; ++i) {
    pthread_mutex_init(&gRMT.state[i].mutex, nullptr);
    pthread_mutex_init(&gRMT.wake[i].mutex, nullptr);
    pthread_cond_init(&gRMT.wake[i].cond, nullptr);
  }
  RMT_StreamInit(kChannels);
  for (int i = 0; i < kSlots; ++i) {
    RMT_Session& s = gRMT.state[i];
    s.bUsed = s.bStreaming = 1;
    s.loginKind = 2;
    s.bAllowP = s.bAllowB = 1;
    s.liveChMask = 0xFFFFFFFFu;
    s.vsPass = s.vsCycle = 1;
    RMT_ClearRing(i);
    bw_calcualte(kBwReset, i, 0, -1);
  }
}

// Every reader but slot 0's.
void Drain(std::atomic<bool>* stop) {
  while (!*stop) {
    for (int i = 1; i < kSlots; ++i) {
      tRmtStream& st = gRmtStream[i];
      pthread_mutex_lock(&gRMT.state[i].mutex);
      // A lock of -1 marks an entry with nothing to read. Entries are set to -1 as they are
      // passed, so even a full ring ends the walk after one lap.
      while (st.ring[st.rd].lock != -1) {
        st.ring[st.rd].lock = -1;
        st.rd = (st.rd + 1) % kRmtRingLen;
      }
      pthread_mutex_unlock(&gRMT.state[i].mutex);
    }
    std::this_thread::yield();
  }
}

int64_t Percentile(std::vector<int64_t>* ns, int pct) {
  std::sort(ns->begin(), ns->end());
  // Of 200,000 sorted samples, pct 50 picks index 100,000 and pct 99 index 198,000. The vector
  // must not be empty, and pct must stay below 100.
  return (*ns)[ns->size() * static_cast<size_t>(pct) / 100];
}

void BM_RmtAddFrame(benchmark::State& state) {
  StartSessions();
  std::atomic<bool> stop{false};
  std::thread reader(Drain, &stop);
  std::vector<uint8_t> payload(8192, 0x5A);
  uint8_t hdr[32] = {};
  uint32_t seq[kChannels] = {};
  std::vector<int64_t> offer_ns, copy_ns;
  offer_ns.reserve(1 << 20);
  copy_ns.reserve(1 << 20);
  uint8_t copies[kSlots][64];
  int n = 0;
  for (auto _ : state) {
    const int ch = n % kChannels;
    const uint32_t s = ++seq[ch];
    wr_be32(hdr, 0, kHdr0Magic);
    wr_be32(hdr, 4, static_cast<uint32_t>(payload.size()));
    // Sequence numbers start at 1 on each channel, so type 1 falls on 1, 16, 31 and so on, and
    // type 2 on the 14 between.
    wr_be32(hdr, 12, static_cast<uint32_t>(s % 15 == 1 ? 1 : 2) << kHdr12FrameTypeShift |
                         static_cast<uint32_t>(ch) << kHdr12ChannelShift | 30u << kHdr12RateShift);
    wr_be32(hdr, 20, s);
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(RMT_AddFrame(hdr, payload.data(), static_cast<uint32_t>(payload.size()), 0, nullptr,
                                          0xFFFFu, 1));
    auto t1 = std::chrono::steady_clock::now();
    for (auto& c : copies) memcpy(c, payload.data() + (n & 63), sizeof c);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    offer_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    copy_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count());
    ++n;
  }
  // The reader holds a pointer to stop, a local, so it must be joined before this function
  // returns.
  stop = true;
  reader.join();
  gRMT.slot_count = 0;
  if (offer_ns.empty()) return;
  const int64_t p50 = Percentile(&offer_ns, 50), p99 = Percentile(&offer_ns, 99);
  // A copy too short for the clock can time as 0 ns; the floor of 1 keeps the ratios finite.
  const int64_t c50 = std::max<int64_t>(1, Percentile(&copy_ns, 50));
  const int64_t c99 = std::max<int64_t>(1, Percentile(&copy_ns, 99));
  state.counters["p50_ns"] = static_cast<double>(p50);
  state.counters["p99_ns"] = static_cast<double>(p99);
  state.counters["p50_ratio"] = static_cast<double>(p50) / static_cast<double>(c50);
  state.counters["p99_ratio"] = static_cast<double>(p99) / static_cast<double>(c99);
}

BENCHMARK(BM_RmtAddFrame)->Iterations(200000)->UseRealTime();

}  // namespace
