// Playback over a month-sized store: opening at a time and reading the first
// frame, against reading that same frame by its known path; the calendar
// queries at random times; and web slots reading a store the writer filled,
// as a ratio to real time.
//
// The month store is 30 days of 16 channels at 1 MB/s in 20 MiB files, laid
// out as the writer does (tables complete, image files sparse); only the
// files the timed opens land in carry full index records. It is built twice:
// in memory (/dev/shm, the "_shm" runs: the code's own cost) and on the file
// system of TMPDIR or /tmp (the "_disk" runs: with the disk's file system
// under it). Latencies are per call: median (p50) and p99 in microseconds,
// of wall time and (the _cpu_ figures) of the calling thread's CPU time.
// Beside each: the same figures of the plain reference (open, pread and
// close of the frame's two files by path) from the same run, the system
// calls a call makes (where the kernel lets this user count them), and the
// load average. DVR_BENCH_BUSY=N runs N busy processes beside the benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hal/root_path.h"
#include "sim/sim_disks.h"
#include "store/calendar.h"
#include "store/file_list.h"
#include "store/mount_table.h"
#include "store/playback_reader.h"
#include "store/playback_feed_ops.h"
#include "store/record_writer.h"
#include "store/store_layout.h"
#include "store/store_records.h"
#include "store/store_state.h"
#include "store/system_boot.h"
#include "store/web_reader.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kAll = 0xFFFFFFFFu;

// 16 channels at 8 frames/s share 1 MB/s; a file takes 20 MiB of frames.
constexpr int kChannels = 16;
constexpr int kRecordsPerSecond = 128;
constexpr uint32_t kVideoBytes = 1000000 / kRecordsPerSecond;
constexpr int kRecordsPerFile = (20u << 20) / kVideoBytes;
constexpr int32_t kT0 = 1701388800;  // 2023-12-01 00:00 UTC
constexpr int kDays = 30;
constexpr const char* kMount = "/ext_016";

// A run of recording between gaps.
struct Segment {
  int32_t start;
  int64_t records;
  uint64_t first_file;
};
struct FileSpan {
  uint64_t file_no;
  int32_t start;  // time of record 0
  int64_t first;  // record number within the segment
  int records;
};

std::vector<uint8_t> g_video(kPbMaxVideo);

enum class Place { kShm, kDisk };

struct TempRoot {
  std::string dir;
  explicit TempRoot(Place place = Place::kShm) {
    struct stat st;
    const char* tmp = getenv("TMPDIR");
    const std::string disk = tmp && *tmp ? tmp : "/tmp";
    std::string t = place == Place::kShm && stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : disk;
    t += "/dvr_pb_bench_XXXXXX";
    dir = mkdtemp(t.data());
    ROOT_Set(dir);
    ROOT_Mkdir("/proc", 0755);
    ROOT_Mkdir(kMount, 0755);
    FILE* f = fopen((dir + "/proc/mounts").c_str(), "w");
    fprintf(f, "/dev/sda1 %s ext3 rw 0 0\n", kMount);
    fclose(f);
    SIM_DiskAttach({{"dev", "sda"}});
    get_hd_mt_list(nullptr, nullptr, nullptr);
  }
  ~TempRoot() {
    release_playback_nodes();
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    std::system(("rm -rf " + dir).c_str());
  }
};

int32_t RecordTime(const Segment& s, int64_t j) { return s.start + static_cast<int32_t>(j / kRecordsPerSecond); }

class MonthStore {
 public:
  MonthStore() {
    // One hour off each week (a schedule gap), otherwise continuous.
    const int32_t end = kT0 + kDays * 86400;
    int32_t at = kT0;
    uint64_t file_no = 0;
    for (int w = 0; at < end; ++w) {
      int32_t stop = std::min(end, kT0 + w * 7 * 86400 + 3 * 86400 + 2 * 3600);
      if (stop <= at) stop = end;
      Segment s{at, static_cast<int64_t>(stop - at) * kRecordsPerSecond, file_no};
      segs_.push_back(s);
      for (int64_t j = 0; j < s.records; j += kRecordsPerFile)
        files_.push_back({file_no++, RecordTime(s, j), j, static_cast<int>(std::min<int64_t>(kRecordsPerFile, s.records - j))});
      if (stop < end) gaps_.push_back({stop, stop + 3600});
      at = stop < end ? stop + 3600 : end;
    }
    PickQueries();
    WriteTables();
    playback_rebuild_file_list();
  }

  size_t FileCount() const { return files_.size(); }
  size_t FolderCount() const { return STORE_DirNo(files_.back().file_no) + 1; }
  int32_t First() const { return kT0; }
  int32_t Last() const { return kT0 + kDays * 86400 - 1; }

  struct Query {
    int32_t t;
    size_t file;  // index in files_
  };
  std::vector<Query> start_, middle_, end_, gap_;

  // The file's index and image paths.
  void Paths(size_t i, char* idx, char* img) const {
    STORE_IndexPath(idx, 128, kMount, false, files_[i].file_no);
    STORE_ImagePath(img, 128, kMount, false, files_[i].file_no);
  }
  const FileSpan& File(size_t i) const { return files_[i]; }
  size_t FileOfNo(uint64_t no) const { return static_cast<size_t>(no); }

 private:
  // The file holding t, or the first one after it.
  size_t FileAt(int32_t t) const {
    auto it = std::upper_bound(files_.begin(), files_.end(), t,
                               [](int32_t v, const FileSpan& f) { return v < f.start; });
    if (it == files_.begin()) return 0;
    size_t i = static_cast<size_t>(it - files_.begin()) - 1;
    const FileSpan& f = files_[i];
    const int32_t last = f.start + (f.records - 1) / kRecordsPerSecond;
    return t > last && i + 1 < files_.size() ? i + 1 : i;
  }

  void PickQueries() {
    std::mt19937 rng(14);
    auto pick = [&](std::vector<Query>& v, int32_t from, int32_t to) {
      for (int i = 0; i < 64; ++i) {
        int32_t t = std::uniform_int_distribution<int32_t>(from, to)(rng);
        v.push_back({t, FileAt(t)});
        full_.insert(v.back().file);
        if (v.back().file + 1 < files_.size()) full_.insert(v.back().file + 1);
      }
    };
    pick(start_, First(), First() + 600);
    const int32_t mid = First() + kDays * 86400 / 2;
    pick(middle_, mid - 43200, mid + 43200);
    pick(end_, Last() - 600, Last() - 30);
    for (size_t i = 0; i < 64; ++i) {
      const auto& g = gaps_[i % gaps_.size()];
      int32_t t = std::uniform_int_distribution<int32_t>(g.first, g.second - 1)(rng);
      gap_.push_back({t, FileAt(t)});
      full_.insert(gap_.back().file);
      full_.insert(gap_.back().file + 1);
    }
  }

  const Segment& SegOf(const FileSpan& f) const {
    auto it = std::upper_bound(segs_.begin(), segs_.end(), f.file_no,
                               [](uint64_t no, const Segment& s) { return no < s.first_file; });
    return *(it - 1);
  }

  void WriteTables() {
    std::vector<record_index> recs;
    std::string dirs_made;
    int32_t cur_dir = -1;
    int db = -1;
    for (size_t i = 0; i < files_.size(); ++i) {
      const FileSpan& f = files_[i];
      const int32_t dir_no = STORE_DirNo(f.file_no);
      char idx[128], img[128];
      Paths(i, idx, img);
      if (dir_no != cur_dir) {
        if (db >= 0) close(db);
        char d[128];
        STORE_DirPath(d, sizeof d, kMount, STORE_INDEX_DIR, dir_no);
        MakeDirs(d);
        STORE_DirPath(d, sizeof d, kMount, STORE_IMAGE_DIR, dir_no);
        MakeDirs(d);
        STORE_TablePath(d, sizeof d, kMount, false, dir_no);
        db = ROOT_Open(d, O_RDWR | O_CREAT | O_TRUNC, 0644);
        (void)!ftruncate(db, kLocalDbWriterBytes);
        cur_dir = dir_no;
      }
      const Segment& s = SegOf(f);
      local_db_struct e{};
      e.start_time = static_cast<uint32_t>(f.start);
      e.end_time = static_cast<uint32_t>(RecordTime(s, f.first + f.records - 1));
      // Motion on one file in forty, as the day's marks.
      e.flags = kLocalDbUsed | (i % 40 == 0 ? STORE_LocalDbEventFlags(1u << 3) : 0);
      (void)!pwrite(db, &e, sizeof e, STORE_LocalDbOffset(STORE_Slot(f.file_no)));

      int fd = ROOT_Open(idx, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (full_.count(i)) {
        recs.assign(f.records, record_index{});
        for (int k = 0; k < f.records; ++k) {
          record_index& r = recs[k];
          const int64_t j = f.first + k;
          r.rec_time = static_cast<uint32_t>(RecordTime(s, j));
          r.image_offset = static_cast<uint32_t>(k) * kVideoBytes;
          r.video_size = kVideoBytes;
          r.version = kRecordIndexVersion;
          r.channel_word = STORE_ChannelWord(static_cast<uint32_t>(j % kChannels));
          r.frame_type = (j / kChannels) % 8 == 0 ? 1 : 2;
          r.live_serial = static_cast<uint32_t>(k);
          r.width = 704;
          r.height = 480;
        }
        (void)!write(fd, recs.data(), recs.size() * sizeof(record_index));
      } else {
        (void)!ftruncate(fd, static_cast<off_t>(f.records) * sizeof(record_index));
      }
      close(fd);
      fd = ROOT_Open(img, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      (void)!ftruncate(fd, static_cast<off_t>(f.records) * kVideoBytes);
      close(fd);
    }
    if (db >= 0) close(db);
  }

  static void MakeDirs(const std::string& p) {
    for (size_t i = 1; i <= p.size(); ++i)
      if (i == p.size() || p[i] == '/') ROOT_Mkdir(p.substr(0, i).c_str(), 0755);
  }

  std::vector<Segment> segs_;
  std::vector<FileSpan> files_;
  std::vector<std::pair<int32_t, int32_t>> gaps_;
  std::set<size_t> full_;
};

// Built on first use in its place, removed at exit or when the other place
// is asked for.
struct MonthFixture {
  explicit MonthFixture(Place p) : place(p), root(p) {}
  Place place;
  TempRoot root;
  MonthStore store;
  double build_s = 0;
};
MonthFixture* g_month = nullptr;
MonthFixture& Month(Place place) {
  if (g_month && g_month->place != place) {
    delete g_month;
    g_month = nullptr;
  }
  if (!g_month) {
    const auto t0 = Clock::now();
    g_month = new MonthFixture(place);
    g_month->build_s = std::chrono::duration<double>(Clock::now() - t0).count();
    playback_set_func_table();
    STORE_ResetPlaybackFeedOps();  // the feed's own decoder region, always with room
  }
  return *g_month;
}

// The store built last (in memory when none was).
MonthFixture& Current() { return g_month ? *g_month : Month(Place::kShm); }

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
// The calling thread's CPU time in microseconds: what a call cost, whatever
// else the machine was running meanwhile.
double CpuUs() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + ts.tv_nsec / 1e3;
}
// System calls of the calling thread, counted by the kernel's system call
// entry trace point; unusable (-1) where this user may not read it.
class SyscallCounter {
 public:
  SyscallCounter() {
    long id = -1;
    for (const char* f : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                          "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
      std::ifstream in(f);
      if (in >> id) break;
      id = -1;
    }
    if (id < 0) return;
    perf_event_attr a{};
    a.type = PERF_TYPE_TRACEPOINT;
    a.size = sizeof a;
    a.config = static_cast<uint64_t>(id);
    a.sample_period = 0;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
    if (fd_ < 0) return;
    // What a reading costs, with the two thread-clock reads a timed call makes.
    const long n0 = Raw();
    (void)CpuUsOf();
    (void)CpuUsOf();
    overhead_ = Raw() - n0;
  }
  ~SyscallCounter() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  long Raw() const {
    uint64_t v = 0;
    return fd_ >= 0 && read(fd_, &v, sizeof v) == sizeof v ? static_cast<long>(v) : 0;
  }
  // Calls made since the reading `from`, the counter's own left out.
  long Since(long from) const { return Raw() - from - overhead_; }

 private:
  static double CpuUsOf() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_nsec);
  }
  int fd_ = -1;
  long overhead_ = 0;
};
SyscallCounter& Syscalls() {
  static SyscallCounter c;
  return c;
}

// Processes that only spin, for the figures on a loaded machine; they end
// with the benchmark.
std::vector<pid_t> g_busy;
void StartBusy() {
  const char* e = getenv("DVR_BENCH_BUSY");
  const int n = e ? std::clamp(atoi(e), 0, 64) : 0;
  for (int i = 0; i < n; ++i) {
    const pid_t p = fork();
    if (p == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile unsigned long k = 0;
      for (;;) k = k + 1;
    }
    if (p > 0) g_busy.push_back(p);
  }
}
void StopBusy() {
  for (pid_t p : g_busy) kill(p, SIGKILL);
  for (pid_t p : g_busy) waitpid(p, nullptr, 0);
  g_busy.clear();
}

double Load1() {
  double l[1] = {-1};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

double Percentile(std::vector<double> v, int p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * p / 100)];
}

// The same frame by its known path: open the index, read its record, read
// its data.
bool DirectRead(size_t file, uint32_t k) {
  char idx[128], img[128];
  Current().store.Paths(file, idx, img);
  int fi = open(ROOT_Path(idx).c_str(), O_RDONLY | O_NOATIME);
  record_index r;
  bool ok = fi >= 0 && pread(fi, &r, sizeof r, static_cast<off_t>(k) * sizeof r) == sizeof r;
  if (fi >= 0) close(fi);
  if (!ok) return false;
  int fm = open(ROOT_Path(img).c_str(), O_RDONLY | O_NOATIME);
  const uint32_t n = std::min<uint32_t>(r.video_size, kPbMaxVideo);
  ok = fm >= 0 && pread(fm, g_video.data(), n, static_cast<uint32_t>(r.image_offset)) == static_cast<ssize_t>(n);
  if (fm >= 0) close(fm);
  return ok;
}

void OpenAtTime(benchmark::State& state, std::vector<MonthStore::Query> MonthStore::*which, Place place) {
  MonthFixture& m = Month(place);
  const auto& qs = m.store.*which;
  const SyscallCounter& sc = Syscalls();
  std::vector<double> open_us, open_cpu_us, direct_us, direct_cpu_us, open_calls, direct_calls;
  sram_struct d{};
  static uint8_t audio[kPbAudioArea];
  size_t n = 0;
  const double load_before = Load1();
  for (auto _ : state) {
    const auto& q = qs[n++ % qs.size()];
    long n0 = sc.Raw();
    double c0 = CpuUs();
    auto t0 = Clock::now();
    int r = playback_open_at_time(q.t);
    int f = -1;
    for (int i = 0; r == 0 && i < 64 && f != PB_FRAME_DELIVERED; ++i) {
      d = {};
      f = playback_read_frame(&d, audio, 1, kAll, kAll);
      if (f == -1) break;
    }
    const pb_reader_position p = playback_reader_position();
    playback_close_file();
    open_us.push_back(Us(Clock::now() - t0));
    open_cpu_us.push_back(CpuUs() - c0);
    if (sc.Ok()) open_calls.push_back(static_cast<double>(sc.Since(n0)));
    if (r != 0 || f != PB_FRAME_DELIVERED) {
      state.SkipWithError("open at time found no frame");
      break;
    }
    n0 = sc.Raw();
    c0 = CpuUs();
    t0 = Clock::now();
    if (!DirectRead(m.store.FileOfNo(p.file_no), d.live_serial)) {
      state.SkipWithError("direct read failed");
      break;
    }
    direct_us.push_back(Us(Clock::now() - t0));
    direct_cpu_us.push_back(CpuUs() - c0);
    if (sc.Ok()) direct_calls.push_back(static_cast<double>(sc.Since(n0)));
  }
  if (open_us.empty() || direct_us.empty()) return;
  state.counters["open_at_time_p50_us"] = Percentile(open_us, 50);
  state.counters["open_at_time_p99_us"] = Percentile(open_us, 99);
  // CPU time per call: steady on a loaded machine, where the times above
  // also hold the waits for a core.
  state.counters["open_at_time_cpu_p50_us"] = Percentile(open_cpu_us, 50);
  state.counters["open_at_time_cpu_p99_us"] = Percentile(open_cpu_us, 99);
  // The plain reference: the frame's two files opened by path, read, closed.
  state.counters["direct_p50_us"] = Percentile(direct_us, 50);
  state.counters["direct_p99_us"] = Percentile(direct_us, 99);
  state.counters["direct_cpu_p50_us"] = Percentile(direct_cpu_us, 50);
  state.counters["median_ratio"] = Percentile(open_us, 50) / Percentile(direct_us, 50);
  state.counters["p99_ratio"] = Percentile(open_us, 99) / Percentile(direct_us, 99);
  if (!open_calls.empty()) {
    state.counters["syscalls_per_call"] = Percentile(open_calls, 50);
    state.counters["syscalls_per_call_max"] = Percentile(open_calls, 100);
    state.counters["direct_syscalls"] = Percentile(direct_calls, 50);
  }
  // The higher of the one-minute load averages before and after.
  state.counters["load1"] = std::max(load_before, Load1());
  state.counters["busy"] = static_cast<double>(g_busy.size());
  state.counters["files"] = static_cast<double>(m.store.FileCount());
  state.counters["folders"] = static_cast<double>(m.store.FolderCount());
  state.counters["build_s"] = m.build_s;
}
BENCHMARK_CAPTURE(OpenAtTime, start_shm, &MonthStore::start_, Place::kShm)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OpenAtTime, middle_shm, &MonthStore::middle_, Place::kShm)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OpenAtTime, end_shm, &MonthStore::end_, Place::kShm)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OpenAtTime, gap_shm, &MonthStore::gap_, Place::kShm)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Random instants over the store's month.
std::vector<int32_t> RandomTimes(int n) {
  std::mt19937 rng(7);
  std::vector<int32_t> v;
  for (int i = 0; i < n; ++i)
    v.push_back(std::uniform_int_distribution<int32_t>(Current().store.First(), Current().store.Last())(rng));
  return v;
}

void BM_MarkRecordDays(benchmark::State& state) {
  const auto ts = RandomTimes(256);
  uint8_t days[kCalendarDays];
  size_t n = 0;
  for (auto _ : state) {
    const int32_t s = ts[n++ % ts.size()] / 86400 * 86400;
    benchmark::DoNotOptimize(playback_mark_record_days(s, s + 31 * 86400, 0, 0, 0, 0, 0, days));
  }
}
BENCHMARK(BM_MarkRecordDays)->Unit(benchmark::kMicrosecond);

void BM_MarkRecordTimes(benchmark::State& state) {
  const auto ts = RandomTimes(256);
  static uint8_t slots[kCalendarDays * kCalendarSlotsPerDay];
  size_t n = 0;
  for (auto _ : state) {
    const int32_t s = ts[n++ % ts.size()] / 86400 * 86400;
    benchmark::DoNotOptimize(playback_mark_record_times(s, s + 86400, 0, 0, 0, 0, 0, slots));
  }
}
BENCHMARK(BM_MarkRecordTimes)->Unit(benchmark::kMicrosecond);

void FindFileNo(benchmark::State& state, Place place) {
  Month(place);
  const auto ts = RandomTimes(4096);
  std::vector<double> us, cpu_us;
  size_t n = 0;
  for (auto _ : state) {
    const double c0 = CpuUs();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(playback_find_file_no(ts[n++ % ts.size()]));
    us.push_back(Us(Clock::now() - t0));
    cpu_us.push_back(CpuUs() - c0);
  }
  if (us.empty()) return;
  state.counters["find_file_no_p50_us"] = Percentile(us, 50);
  state.counters["find_file_no_p99_us"] = Percentile(us, 99);
  state.counters["find_file_no_cpu_p50_us"] = Percentile(cpu_us, 50);
  state.counters["find_file_no_cpu_p99_us"] = Percentile(cpu_us, 99);
}
BENCHMARK_CAPTURE(FindFileNo, shm, Place::kShm)->Unit(benchmark::kMicrosecond);

void BM_GetFileNodesOfDay(benchmark::State& state) {
  const auto ts = RandomTimes(256);
  size_t n = 0;
  for (auto _ : state) {
    const int32_t s = ts[n++ % ts.size()] / 86400 * 86400;
    file_db_node* nodes = nullptr;
    benchmark::DoNotOptimize(playback_get_file_nodes(s, s + 86400, 0, &nodes));
    free(nodes);
  }
}
BENCHMARK(BM_GetFileNodesOfDay)->Unit(benchmark::kMicrosecond);

// The same store on the disk's file system.
BENCHMARK_CAPTURE(OpenAtTime, start_disk, &MonthStore::start_, Place::kDisk)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OpenAtTime, middle_disk, &MonthStore::middle_, Place::kDisk)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OpenAtTime, end_disk, &MonthStore::end_, Place::kDisk)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OpenAtTime, gap_disk, &MonthStore::gap_, Place::kDisk)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FindFileNo, disk, Place::kDisk)->Unit(benchmark::kMicrosecond);

// Web slots over a store the writer filled: 16 channels at 25 frames/s with
// stream-like sizes (a key frame each second), a minute of recording.
constexpr int kWebFps = 25;
constexpr int kWebSeconds = 60;
constexpr int32_t kWebT0 = 1700000000;

struct WriterStore {
  TempRoot root;
  WriterStore() {
    set_normal_file_no(0, 0);
    record_init(static_cast<int>(kRecordSizeLimitDefault));
    record_open_file();
    std::vector<uint8_t> key(60000, 0x11), inter(9000, 0x22), audio(1024, 7);
    for (int i = 0; i < kWebSeconds * kWebFps * kChannels; ++i) {
      const int frame = i / kChannels;
      const bool is_key = frame % kWebFps == 0;
      sram_struct d{};
      d.channel = i % kChannels;
      d.rec_time_t = kWebT0 + frame / kWebFps;
      d.video_size = is_key ? 60000 : 9000;
      d.audio_size = d.channel == 0 && frame % 2 == 0 ? 1024 : 0;
      d.frame_type = is_key ? 1 : 2;
      record_write_frame(&d, audio.data(), is_key ? key.data() : inter.data(), 1);
    }
    // A last file being recorded stays out of the slots' lists.
    record_open_next_file();
    sram_struct d{};
    d.rec_time_t = kWebT0 + kWebSeconds;
    d.video_size = 9000;
    d.frame_type = 2;
    record_write_frame(&d, audio.data(), inter.data(), 1);
    playback_rebuild_file_list();
    pb_web_obj_init();
  }
  ~WriterStore() {
    pb_web_close_all();
    record_close_normal_file();
  }
};

void BM_WebSlots(benchmark::State& state) {
  if (g_month) {
    delete g_month;
    g_month = nullptr;
  }
  const int slots = static_cast<int>(state.range(0));
  WriterStore store;
  // The server takes one reader mutex around every web-reader call.
  std::mutex reader;
  std::vector<double> ratio(slots);
  for (auto _ : state) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int s = 0; s < slots; ++s) {
      threads.emplace_back([&, s] {
        int h = -1;
        {
          std::lock_guard<std::mutex> l(reader);
          if (pb_web_open(&h, kWebT0 + s * 3) != 0) {
            failed = true;
            return;
          }
        }
        std::vector<uint8_t> video(kPbMaxVideo);
        uint8_t audio[kPbAudioArea];
        const auto t0 = Clock::now();
        uint64_t frames = 0;
        int32_t first = -1, last = -1;
        for (;;) {
          sram_struct d{};
          int r;
          {
            std::lock_guard<std::mutex> l(reader);
            r = pb_web_read_frame(h, &d, audio, video.data(), 1, kAll, kAll);
          }
          if (r == -1) break;
          if (r == PB_FRAME_DELIVERED) {
            ++frames;
            if (first < 0) first = static_cast<int32_t>(d.rec_time_t);
            last = static_cast<int32_t>(d.rec_time_t);
          }
        }
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        // Recorded seconds read per wall-clock second.
        ratio[s] = secs > 0 && last > first ? (last - first + 1) / secs : 0;
        if (frames == 0) failed = true;
      });
    }
    for (auto& t : threads) t.join();
    if (failed) {
      state.SkipWithError("a web slot read nothing");
      break;
    }
  }
  std::sort(ratio.begin(), ratio.end());
  state.counters["slots"] = slots;
  state.counters["min_realtime_ratio"] = ratio.front();
  state.counters["median_realtime_ratio"] = ratio[ratio.size() / 2];
  state.counters["frames_per_s_recorded"] = kWebFps * kChannels;
  state.counters["median_frames_per_s"] = ratio[ratio.size() / 2] * kWebFps * kChannels;
}
BENCHMARK(BM_WebSlots)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The store's diagnostics go to stdout; results keep the original output.
  fflush(stdout);
  const int saved = dup(1);
  std::ofstream results("/proc/self/fd/" + std::to_string(saved), std::ios::app);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  benchmark::ConsoleReporter console;
  console.SetOutputStream(&results);
  console.SetErrorStream(&std::cerr);
  StartBusy();
  benchmark::RunSpecifiedBenchmarks(&console);
  StopBusy();
  benchmark::Shutdown();
  delete g_month;
  return 0;
}
