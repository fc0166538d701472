// The playback road from a store on a disk folder into free-running test
// decoders (each slot taken as soon as it is filled), at speeds 0, 2 and 5:
// the achieved data/wall ratio divided by the requested factor (1, 4, 32),
// the playback thread's CPU per frame handed over, and the time from the
// start command to the first filled slot.
//
// The store: 4 channels at 10 frames/s (an I-frame every tenth), 4 KB
// frames, 8 files of 30 s each, written as the writer lays them out.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/state/state_desc.h"
#include "core/core_install.h"
#include "core/pb_ops.h"
#include "core/pb_state.h"
#include "core/playback.h"
#include "core/ring_slot.h"
#include "hal/root_path.h"
#include "sim/sim_disks.h"
#include "store/file_list.h"
#include "store/mount_table.h"
#include "store/playback_reader.h"
#include "store/store_layout.h"
#include "store/store_records.h"
#include "store/store_state.h"
#include "store/system_boot.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChannels = 4;
constexpr int kFps = 10;
// Forty records a second over the four channels, so a 30 s file holds 1200.
constexpr int kPerSecond = kChannels * kFps;
constexpr int kFileSeconds = 30;
constexpr int kFiles = 8;
constexpr uint32_t kVideo = 4096;
constexpr const char* kMount = "/ext_016";
int32_t g_t0 = 0;

// Makes each prefix of the path in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the
// leading slash, and results are ignored, so directories that already exist do no harm.
void MakeDirs(const std::string& p) {
  for (size_t i = 1; i <= p.size(); ++i)
    if (i == p.size() || p[i] == '/') ROOT_Mkdir(p.substr(0, i).c_str(), 0755);
}

struct Store {
  std::string dir;
  Store() {
    // A day back, so the 240 s of recordings lie wholly in the past.
    g_t0 = static_cast<int32_t>(time(nullptr)) - 86400;
    std::string t = "/tmp/dvr_pb_road_XXXXXX";
    // mkdtemp rewrites the X's in place, so it needs the writable string rather than a literal.
    dir = mkdtemp(t.data());
    ROOT_Set(dir);
    ROOT_Mkdir("/proc", 0755);
    ROOT_Mkdir(kMount, 0755);
    FILE* f = fopen((dir + "/proc/mounts").c_str(), "w");
    fprintf(f, "/dev/sda1 %s ext3 rw 0 0\n", kMount);
    fclose(f);
    SIM_DiskAttach({{"dev", "sda"}});
    get_hd_mt_list(nullptr, nullptr, nullptr);
    char d[128];
    STORE_DirPath(d, sizeof d, kMount, STORE_INDEX_DIR, 0);
    MakeDirs(d);
    STORE_DirPath(d, sizeof d, kMount, STORE_IMAGE_DIR, 0);
    MakeDirs(d);
    STORE_TablePath(d, sizeof d, kMount, false, 0);
    int db = ROOT_Open(d, O_RDWR | O_CREAT | O_TRUNC, 0644);
    (void)!ftruncate(db, kLocalDbWriterBytes);
    const int per_file = kFileSeconds * kPerSecond;
    for (int n = 0; n < kFiles; ++n) {
      std::vector<record_index> recs(per_file);
      int32_t start = g_t0 + n * kFileSeconds;
      for (int k = 0; k < per_file; ++k) {
        record_index& r = recs[k];
        // The frame's number across the whole store. For file 1, record 5: j = 1205, channel 1,
        // serial 301, stamp 30.1 s after g_t0. The four channels share each serial and its stamp.
        int64_t j = int64_t(n) * per_file + k;
        uint32_t ch = uint32_t(j % kChannels);
        uint32_t sn = uint32_t(j / kChannels);
        int64_t ms = int64_t(g_t0) * 1000 + int64_t(sn) * (1000 / kFps);
        r.rec_time = static_cast<uint32_t>(ms / 1000);
        r.image_offset = static_cast<uint32_t>(k) * kVideo;
        r.video_size = kVideo;
        r.version = kRecordIndexVersion;
        r.channel_word = STORE_ChannelWord(ch);
        // A file starts at serial n * 300, a multiple of ten, so its first record on each channel
        // is an I-frame.
        r.frame_type = sn % 10 == 0 ? 1 : 2;
        r.live_serial = sn;
        r.ts = static_cast<uint64_t>(ms);
        r.width = 352;
        r.height = 240;
      }
      // The end is the last record's whole second: file 0 ends at g_t0 + 29 and file 1 starts at
      // g_t0 + 30.
      local_db_struct e{};
      e.start_time = static_cast<uint32_t>(start);
      e.end_time = recs.back().rec_time;
      e.flags = kLocalDbUsed;
      (void)!pwrite(db, &e, sizeof e, STORE_LocalDbOffset(STORE_Slot(uint64_t(n))));
      char idx[128], img[128];
      STORE_IndexPath(idx, sizeof idx, kMount, false, uint64_t(n));
      STORE_ImagePath(img, sizeof img, kMount, false, uint64_t(n));
      int fd = ROOT_Open(idx, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      (void)!write(fd, recs.data(), recs.size() * sizeof(record_index));
      close(fd);
      // The image is sized but not written: 1200 * 4096 = 4,915,200 bytes that read back as zeros.
      fd = ROOT_Open(img, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      (void)!ftruncate(fd, off_t(per_file) * kVideo);
      close(fd);
    }
    close(db);
    // Comes last, once the table, index and image files are in place.
    playback_rebuild_file_list();
  }
  ~Store() {
    release_playback_nodes();
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    std::system(("rm -rf " + dir).c_str());
  }
};

// One decoder's ring, taken slot by slot as soon as filled.
struct Decoder {
  HX320Hdr hdr[10] = {};
  std::vector<uint8_t> buf = std::vector<uint8_t>(512 * 1024);
  RingCtrlBlock rcb{};
  std::atomic<bool> run{true};
  // Written by the decoder's thread and read by the benchmark's, hence atomic. Zero in
  // first_fill_ns means no slot has been filled yet.
  std::atomic<int64_t> frames{0}, last_ts{0}, first_fill_ns{0};
  std::thread th;
  void Start() {
    th = std::thread([this] {
      int slot = 0;
      while (run) {
        HX320Hdr* s = &hdr[slot];
        if (SLOT_GetSema(s) == 0) {
          std::this_thread::yield();
          continue;
        }
        if (first_fill_ns == 0) first_fill_ns = CLK_MonoNs();
        if (HDR_Dt(s) == kDtVideo) {
          ++frames;
          last_ts = int64_t(uint64_t{s->TS});
        }
        // The header is read and the control words stored before the semaphore is cleared. Once it
        // is 0 the slot may be refilled, and later reads could mix two frames.
        RCB_Store(&rcb, 1, uint32_t{s->voff} + uint32_t{s->vsz});
        RCB_Store(&rcb, 80, s->rec_time);
        RCB_Store(&rcb, 84, uint32_t(uint64_t{s->TS} >> 32));
        RCB_Store(&rcb, 85, uint32_t(uint64_t{s->TS}));
        SLOT_SetSema(s, 0);
        slot = (slot + 1) % 10;
      }
    });
  }
  // Must run before the Decoder is destroyed, as destroying a joinable std::thread ends the
  // process. The loop tests run on empty slots too, so the join does not wait for a frame.
  void Stop() {
    run = false;
    th.join();
  }
};

// CPU seconds used so far by the thread, or 0 if its clock can't be read. The thread must not have
// been joined yet.
double ThreadCpuS(pthread_t t) {
  clockid_t c;
  struct timespec ts;
  if (pthread_getcpuclockid(t, &c) != 0 || clock_gettime(c, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_PlaybackRoad(benchmark::State& state) {
  static Store* store = new Store;
  (void)store;
  const int speed = static_cast<int>(state.range(0));
  // Speeds 0, 2 and 5 give factors 1, 4 and 32.
  const double factor = double(1 << speed);
  CORE_InstallOps();
  // No DSP boards here: the test decoders stand in for them.
  CORE_PbDevOps()->SPI_QueryDspReady = [] { return 1u; };
  playback_set_func_table();
  StateDesc* sd = DVR_GetStateDesc();
  sd->total_chnr = kChannels;
  sd->all_ch_mask = (1u << kChannels) - 1;
  memset(sd->ch_unit, 0, sizeof(sd->ch_unit));
  DVR_SetModulesStarted();
  double ratio = 0, cpu_per_frame_us = 0, first_ms = 0;
  for (auto _ : state) {
    Decoder dec;
    // The shared state and PbDec point into this iteration's Decoder, so both threads must be
    // finished with it before it goes out of scope.
    sd->ring_ctrl = &dec.rcb;
    PbDec[0] = {dec.hdr, 10, dec.buf.data(), uint32_t(dec.buf.size()), 0};
    PbDecCount = 1;
    PbDspDecCount = 1;
    PB_ResetState();
    dec.Start();
    pthread_t th;
    pthread_create(&th, nullptr, PbThread, nullptr);
    int64_t t_cmd = CLK_MonoNs();
    Playback_IssueCommand("bench", kPbCmdStart, 20000, g_t0, nullptr, 0);
    if (speed) Playback_IssueCommand("bench", kPbCmdFastFwd, 20000, speed, nullptr, 0);
    while (dec.first_fill_ns == 0) std::this_thread::yield();
    first_ms = double(dec.first_fill_ns - t_cmd) / 1e6;
    // Past the speed change and the first second of pacing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // At speed 5 and full pace, the 1.5 s settling time covers 48 s of recordings and the 5 s
    // window 160 s, together within the store's 240 s.
    int64_t ts0 = dec.last_ts, f0 = dec.frames;
    double cpu0 = ThreadCpuS(th);
    auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    int64_t ts1 = dec.last_ts, f1 = dec.frames;
    double cpu1 = ThreadCpuS(th);
    double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - w0).count();
    // The exit command lets the join return. The decoder keeps emptying slots until the playback
    // thread has gone, and stops after it.
    Playback_IssueCommand("bench", kPbCmdExit, 20000, 0, nullptr, 0);
    pthread_join(th, nullptr);
    dec.Stop();
    sd->ring_ctrl = nullptr;
    PbDecCount = 0;
    // Both spans are in milliseconds: 20,000 ms of recordings in 5,000 ms of wall time at factor 4
    // gives 1.0.
    ratio = double(ts1 - ts0) / wall_ms / factor;
    cpu_per_frame_us = f1 > f0 ? (cpu1 - cpu0) * 1e6 / double(f1 - f0) : 0;
  }
  state.counters["data_per_wall_over_factor"] = ratio;
  state.counters["cpu_us_per_frame"] = cpu_per_frame_us;
  state.counters["start_to_first_slot_ms"] = first_ms;
}
// One iteration suffices, since the window inside it has a fixed length. Real time is reported
// because the benchmark's own thread mostly sleeps.
BENCHMARK(BM_PlaybackRoad)->Arg(0)->Arg(2)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
