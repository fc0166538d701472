// The record road end to end: 16 and 32 analog channels of H.264 CIF with
// audio (16 also at 8 Mbit/s a channel, where the disk rather than the frame
// count sets the pace), the stand-in encoders free-running, through the record thread into
// a folder disk. Measured over a window after the start-up frames are
// dropped: frames/s and MB/s landed on the disk, the record thread's CPU
// (its thread CPU clock) per frame, split into user and system time, and in
// percent of a core per 100 Mbit/s, and against the disk:
// - vs_plain_1mib: our MB/s over a plain write(2) of the same volume in
//   1 MiB blocks on the same file system, as fast as the kernel takes it
//   (page cache; no pacing and no warm-up of its own);
// - vs_plain_1mib_synced: the same with both sides ending synced: the plain
//   side in fdatasync of its files after its last write, the road's time
//   running on through its stop and the fdatasync of its window's files;
// - vs_plain_1mib_cpu: the plain writer's CPU per byte over the record
//   thread's, each side's least over the rounds (page-cache writes on a
//   virtual machine run at two speeds, by whether the host still backs the
//   pages, and a loaded machine only adds); _lo and _hi are the rounds' own
//   ratios; plain_cpu_s_per_GB and rec_cpu_s_per_GB_least are its sides,
//   plain_sys_s_per_GB and rec_user_/rec_sys_s_per_GB_least their splits;
// - ratio_to_plain: against the recorder's own write sizes replayed plainly;
// - rec_kernel_share: the part of the record thread's CPU time spent in the
//   kernel (its writes and wake-ups; the rest is its per-frame work).
// Road, plain and plain synced alternate over DVR_BENCH_ROUNDS rounds (5) in
// rotating order, each after the same idle gap (DVR_BENCH_GAP_MS, 5000):
// the ratios are medians over the rounds, with their least and greatest
// (_lo, _hi).
//
// The gap sets which memory the page cache takes. On a virtual machine that
// hands free memory back to its host (free page reporting, about 2 s after a
// free), a page-cache write into memory freed just before copies at memory
// speed, and one into memory handed back pays a host fault per page, 10-20
// times the copy. Nothing is freed while the road runs, so its window always
// takes handed-back memory; after a gap longer than the hand-back every side
// does, and the CPU ratios compare writers rather than memory.
//
// Each road run lives in a child process: the stand-in board's engines are
// process-wide and outlive a bring-down. DVR_BENCH_WINDOW_MS sets the window;
// a fast road ends it early, at 4 GB or a quarter of the free room.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/fpga.h"
#include "common/clock.h"
#include "common/state/state_desc.h"
#include "hal/root_path.h"
#include "core/board_ops.h"
#include "core/startup_road.h"
#include "core/startup.h"
#include "sim/board.h"
#include "sim/board_prepare.h"
#include "sim/codec_board_files.h"
#include "sim/mem_window.h"
#include "store/record_writer.h"
#include "store/store_records.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kWarmUpMs = 2000;  // past the first file pair and the encoders' start
constexpr int64_t kWindowMs = 5000;  // about 3 GB at disk speed
// A fast road ends its window at this volume, or at a quarter of the room
// left on the file system when the window starts: the window, its plain
// replay and the plain writes must all fit beside the warm-up's files.
constexpr double kWindowBytes = 4e9;
constexpr double kLeastWindowBytes = 256e6;
constexpr int64_t kStartTimeoutMs = 60000;

struct Result {
  double frames = 0, bytes = 0, wall_s = 0, cpu_s = 0, plain_s = 0;
  double stop_s = 0;                 // the road's stop after the window
  double sync_s = 0;                 // fdatasync of the window's files after the stop
  double proc_cpu_s = 0;             // the whole process over the window
  double kernel_share = -1;          // of the record thread's CPU time, in the kernel
  char error[160] = {};
};

// Whole index records per index file of the disk folder, keyed by the
// numbers in the path (folder, then file), which is recording order.
using Snapshot = std::map<std::vector<long>, std::pair<fs::path, uint64_t>>;

std::vector<long> Numbers(const std::string& s) {
  std::vector<long> v;
  for (size_t i = 0; i < s.size();) {
    if (!isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < s.size() && isdigit(static_cast<unsigned char>(s[end]))) ++end;
    v.push_back(std::stol(s.substr(i, end - i)));
    i = end;
  }
  return v;
}

Snapshot Scan(const fs::path& disk) {
  Snapshot out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(disk, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("IDX", 0) != 0 || it->path().extension() != ".idx") continue;
    const uintmax_t size = fs::file_size(it->path(), ec);
    if (ec) continue;
    out[Numbers(fs::relative(it->path(), disk).string())] = {it->path(), size / sizeof(record_index)};
  }
  return out;
}

// The image file beside an index file: the same numbers under the image
// folder ("INDEX"/"IDX*.idx" to "IMAGE"/"IMG*.dvr").
std::string ImageOf(std::string idx) {
  auto swap = [&](const std::string& from, const std::string& to) {
    size_t at = idx.rfind(from);
    if (at != std::string::npos) idx.replace(at, from.size(), to);
  };
  swap(".idx", ".dvr");
  swap("/IDX", "/IMG");
  swap("/INDEX/", "/IMAGE/");
  return idx;
}

// Bytes in the disk folder's image files, the window's running volume.
double ImageBytes(const fs::path& disk) {
  double n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(disk, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("IMG", 0) != 0) continue;
    const uintmax_t size = fs::file_size(it->path(), ec);
    if (!ec) n += static_cast<double>(size);
  }
  return n;
}

// The stand-in FPGA has the loss inputs of 16 cameras and reports the rest
// lost; the channels of a second DSP board have none of their own there.
uint32_t (*g_fpga_vloss)() = nullptr;
uint32_t VlossLow16() { return g_fpga_vloss() & 0xFFFF; }

uint64_t Records(const Snapshot& s) {
  uint64_t n = 0;
  for (const auto& f : s) n += f.second.second;
  return n;
}

// The index records landed between two snapshots, file by file in order.
std::vector<std::vector<record_index>> Landed(const Snapshot& from, const Snapshot& to) {
  std::vector<std::vector<record_index>> files;
  for (const auto& [key, file] : to) {
    auto it = from.find(key);
    const uint64_t first = it == from.end() ? 0 : it->second.second;
    if (file.second <= first) continue;
    std::vector<record_index> recs(file.second - first);
    int fd = open(file.first.c_str(), O_RDONLY);
    const ssize_t want = static_cast<ssize_t>(recs.size() * sizeof(record_index));
    if (fd < 0 || pread(fd, recs.data(), want, static_cast<off_t>(first * sizeof(record_index))) != want) recs.clear();
    if (fd >= 0) close(fd);
    files.push_back(std::move(recs));
  }
  return files;
}

// The recorder's writes replayed: per frame one write of its image bytes and
// one of its index record, a new file pair wherever the recorder began one.
double PlainWrite(const fs::path& dir, const std::vector<std::vector<record_index>>& files, std::string* err) {
  fs::create_directories(dir);
  std::vector<uint8_t> data(1 << 20, 0x5A);
  const int64_t t0 = CLK_MonoNs();
  int n = 0;
  for (const auto& recs : files) {
    const std::string stem = (dir / std::to_string(n++)).string();
    int img = open((stem + ".dvr").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    int idx = open((stem + ".idx").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (img < 0 || idx < 0) *err = std::string("open: ") + strerror(errno);
    for (const record_index& r : recs) {
      if (!err->empty()) break;
      const size_t len = size_t{r.video_size} + r.audio_size;
      if (len > data.size()) data.resize(len, 0x5A);
      if (len && write(img, data.data(), len) != static_cast<ssize_t>(len)) *err = "short image write";
      if (write(idx, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) *err = "short index write";
    }
    if (img >= 0) close(img);
    if (idx >= 0) close(idx);
    if (!err->empty()) break;
  }
  return static_cast<double>(CLK_MonoNs() - t0) / 1e9;
}

// User and kernel clock ticks of the record thread ("Rec"), from its task's
// stat line; {-1, -1} when not found.
std::pair<double, double> RecTicks() {
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "Rec") continue;
    std::ifstream st(it->path() / "stat");
    std::string line;
    std::getline(st, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) break;
    std::istringstream fields(line.substr(close + 2));
    std::string f;
    double utime = -1, stime = -1;
    // Fields from the state (3rd): utime is the 14th, stime the 15th.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = atof(f.c_str());
      if (i == 15) stime = atof(f.c_str());
    }
    return {utime, stime};
  }
  return {-1, -1};
}

double ThreadCpu(clockid_t cid) {
  struct timespec ts;
  return clock_gettime(cid, &ts) == 0 ? static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9 : -1;
}

struct Plain {
  double bytes = 0, s = 0, user_s = 0, sys_s = 0;
};

double Seconds(const struct timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

// bytes written with write(2) in 1 MiB blocks as fast as the kernel takes
// them, into files of the writer's size limit under dir; synced, each file
// is fdatasync'ed after the last write, inside the time. The writer's CPU
// time comes from its thread's usage.
Plain PlainMiB(const fs::path& dir, double bytes, bool synced, std::string* err) {
  fs::create_directories(dir);
  std::vector<uint8_t> block(1 << 20, 0x5A);
  std::vector<int> fds;
  struct rusage ru0 {}, ru1 {};
  getrusage(RUSAGE_THREAD, &ru0);
  const int64_t t0 = CLK_MonoNs();
  uint64_t left = static_cast<uint64_t>(bytes), in_file = 0;
  int fd = -1;
  while (left > 0 && err->empty()) {
    if (fd < 0 || in_file >= kRecordSizeLimitDefault) {
      fd = open((dir / std::to_string(fds.size())).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        *err = std::string("open: ") + strerror(errno);
        break;
      }
      fds.push_back(fd);
      in_file = 0;
    }
    const size_t n = std::min<uint64_t>(left, block.size());
    if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) *err = "short plain write";
    left -= n;
    in_file += n;
  }
  for (int f : fds)
    if (synced && fdatasync(f) != 0) *err = "fdatasync failed";
  for (int f : fds) close(f);
  Plain p;
  p.bytes = bytes;
  p.s = static_cast<double>(CLK_MonoNs() - t0) / 1e9;
  getrusage(RUSAGE_THREAD, &ru1);
  p.user_s = Seconds(ru1.ru_utime) - Seconds(ru0.ru_utime);
  p.sys_s = Seconds(ru1.ru_stime) - Seconds(ru0.ru_stime);
  fs::remove_all(dir);
  return p;
}

// Seconds to fdatasync every index file of the snapshot and its image, then
// their pages leave the cache.
double SyncFiles(const Snapshot& s) {
  const int64_t t0 = CLK_MonoNs();
  for (const auto& f : s) {
    std::string idx = f.second.first.string();
    for (const std::string& p : {idx, ImageOf(idx)}) {
      int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      (void)!fdatasync(fd);
      // Clean pages left cached would make the plain side's allocations dearer.
      (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      close(fd);
    }
  }
  return static_cast<double>(CLK_MonoNs() - t0) / 1e9;
}

// Starts the stand-in board and the record road on a fresh root under base
// and waits for the first recorded frames: "" or what failed.
std::string StartRoad(const std::string& base, int channels, int64_t bit_rate, bool real_pace, fs::path* disk) {
  const std::string root = base + "/root";
  fs::create_directories(root);
  if (SIM_PrepareRoot(root) != 0) return "root not prepared";
  {
    // Later keys win: 16 channels on one DSP board, 32 on two.
    std::ofstream s(root + "/board/settings", std::ios::app);
    s << "board.channels = " << channels << "\n"
      << "dsp.boards = " << (channels > 16 ? 2 : 1) << "\n"
      << "enc.size = cif\nenc.codec = h264\nenc.audio = 1\nenc.pace = " << (real_pace ? "realtime" : "free") << "\n";
    if (bit_rate > 0) s << "enc.bitrate = " << bit_rate << "\n";
  }
  if (SIM_WriteCodecBoardFiles(root) != 0) return "board files not written";
  ROOT_Set(root);
  if (SIM_Start() != 0) return "stand-in board did not start";
  SIM_RegisterMemWindow();
  // Unmapped, the FPGA reads 0xFF: every camera lost.
  if (fpga_open() != 0) return "FPGA window not mapped";
  DVR_DescribeUnit(DVR_GetStateDesc());  // 32 channels is a measurement, not a unit
  if (channels > 16) {
    // Else channels 16-31 are recorded as lost cameras, without their pictures.
    g_fpga_vloss = CORE_BoardOps()->fpga_get_vloss;
    CORE_BoardOps()->fpga_get_vloss = VlossLow16;
  }
  if (DVR_StartRecordRoad() != 0) return "record road did not come up";
  // The folder behind the board's first disk.
  *disk = root + "/board/disks/disk0";
  const int64_t deadline = CLK_MonoMs() + kStartTimeoutMs;
  while (Records(Scan(*disk)) == 0) {
    if (CLK_MonoMs() > deadline) {
      DVR_StopRecordRoad();
      return "nothing recorded within the start time-out";
    }
    CLK_SleepMs(100);
  }
  return "";
}

// One run in the child; the root lives under base.
Result RunRoad(const std::string& base, int channels, int64_t bit_rate, bool real_pace) {
  Result res;
  auto fail = [&](const std::string& what) {
    snprintf(res.error, sizeof res.error, "%s", what.c_str());
    return res;
  };
  fs::path disk;
  if (std::string e = StartRoad(base, channels, bit_rate, real_pace, &disk); !e.empty()) return fail(e);
  pthread_t th;
  clockid_t cid;
  if (DVR_RecordThreadHandle(0, &th) != 0 || pthread_getcpuclockid(th, &cid) != 0) {
    DVR_StopRecordRoad();
    return fail("no record thread clock");
  }
  CLK_SleepMs(kWarmUpMs);

  const char* win = getenv("DVR_BENCH_WINDOW_MS");
  const int64_t window_ms = win && atol(win) > 0 ? atol(win) : kWindowMs;
  const Snapshot from = Scan(disk);
  const double cpu0 = ThreadCpu(cid), proc0 = ThreadCpu(CLOCK_PROCESS_CPUTIME_ID);
  const auto ticks0 = RecTicks();
  const int64_t w0 = CLK_MonoNs();
  const double bytes0 = ImageBytes(disk);
  struct statvfs fsst {};
  const double room = statvfs(base.c_str(), &fsst) == 0 ? static_cast<double>(fsst.f_bavail) * fsst.f_frsize : 0;
  const double cap = std::min(kWindowBytes, room / 4);
  if (cap < kLeastWindowBytes) {
    DVR_StopRecordRoad();
    return fail(std::to_string(static_cast<long long>(room / 1e6)) + " MB free on the bench's file system");
  }
  while (CLK_MonoNs() - w0 < window_ms * 1000000 && ImageBytes(disk) - bytes0 < cap) CLK_SleepMs(20);
  const double proc1 = ThreadCpu(CLOCK_PROCESS_CPUTIME_ID);
  const Snapshot to = Scan(disk);
  const double cpu1 = ThreadCpu(cid);
  const auto ticks1 = RecTicks();
  const double user = ticks1.first - ticks0.first, kernel = ticks1.second - ticks0.second;
  if (ticks0.first >= 0 && ticks1.first >= 0 && user + kernel > 0) res.kernel_share = kernel / (user + kernel);
  res.proc_cpu_s = proc1 - proc0;
  const int64_t w1 = CLK_MonoNs();
  DVR_StopRecordRoad();
  SIM_Stop();
  res.stop_s = static_cast<double>(CLK_MonoNs() - w1) / 1e9;
  // What the window wrote, to the disk: the recorder's side ends synced too.
  res.sync_s = SyncFiles(to);

  const auto files = Landed(from, to);
  std::set<uint32_t> seen;  // channels with video in the window
  for (const auto& recs : files) {
    for (const record_index& r : recs) {
      res.bytes += static_cast<double>(size_t{r.video_size} + r.audio_size + sizeof r);
      if (!r.video_size) continue;
      res.frames += 1;  // pictures; audio rides along in the bytes
      seen.insert(STORE_ChannelOfWord(r.channel_word));
    }
  }
  res.wall_s = static_cast<double>(w1 - w0) / 1e9;
  res.cpu_s = cpu1 - cpu0;
  if (seen.size() != static_cast<size_t>(channels)) {
    std::string which;
    for (uint32_t ch : seen) {
      if (!which.empty()) which += ',';
      which += std::to_string(ch);
    }
    return fail(std::to_string(seen.size()) + " channels recorded in the window: " + which);
  }
  // Off the recorder's disk folder, on its file system, after its files are closed.
  std::string err;
  res.plain_s = PlainWrite(base + "/plain", files, &err);
  fs::remove_all(base + "/plain");
  if (!err.empty()) return fail(err);
  return res;
}

// A child that reports through a pipe: it writes fds[1] (its read end is
// closed here), the parent reads fds[0]. The recorder's diagnostics stay
// out of the results (DVR_BENCH_LOG=1 shows them). -2 when no pipe was made.
pid_t ForkReporter(int fds[2]) {
  if (pipe(fds) != 0) return -2;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (!getenv("DVR_BENCH_LOG")) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
    }
  }
  return pid;
}

// One road run in a child process under base; the result, or its error.
Result RoadInChild(const std::string& base, int channels, int64_t bit_rate, bool real_pace) {
  Result res;
  int fds[2];
  const pid_t pid = ForkReporter(fds);
  if (pid == -2) {
    snprintf(res.error, sizeof res.error, "pipe failed");
    return res;
  }
  if (pid == 0) {
    Result r = RunRoad(base, channels, bit_rate, real_pace);
    fflush(nullptr);
    (void)!write(fds[1], &r, sizeof r);
    _exit(0);
  }
  close(fds[1]);
  const bool got = pid > 0 && read(fds[0], &res, sizeof res) == static_cast<ssize_t>(sizeof res);
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  if (!got) snprintf(res.error, sizeof res.error, "the run ended without a result");
  return res;
}

long EnvLong(const char* name, long def) {
  const char* v = getenv(name);
  return v && atol(v) > 0 ? atol(v) : def;
}

struct Spread {
  double median = 0, lo = 0, hi = 0;
};
Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.lo = v.front();
  s.hi = v.back();
  return s;
}

void BM_RecordRoad(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int64_t bit_rate = state.range(1);
  const bool real_pace = state.range(2) != 0;
  const int rounds = static_cast<int>(EnvLong("DVR_BENCH_ROUNDS", 5));
  const int64_t gap_ms = EnvLong("DVR_BENCH_GAP_MS", 5000);
  const char* tmp = getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/dvr_road_bench_XXXXXX";
  if (!mkdtemp(base.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  // Per round: the road's figures and the ratios against the plain runs.
  std::vector<double> fps, mbs, rec_cpu, proc_cpu, us_frame, us_user, us_sys, replay, kshare;
  std::vector<double> vs, vs_synced, vs_cpu, stop_s, walls, window_mb, cpu_per_gb;
  std::vector<double> plain_cpu_per_byte, plain_sys_share, road_cpu_per_byte, road_kshare;
  std::string error;
  for (auto _ : state) {
    Result road;  // the latest road run: the plain sides write its volume
    for (int r = 0; r < rounds && error.empty(); ++r) {
      Plain plain, synced;
      Result this_road;
      for (int k = 0; k < 3 && error.empty(); ++k) {
        CLK_SleepMs(gap_ms);  // the same idle gap before every run
        const int step = (r + k) % 3;
        if (step == 0) {
          const std::string run = base + "/road" + std::to_string(r);
          this_road = road = RoadInChild(run, channels, bit_rate, real_pace);
          std::system(("rm -rf '" + run + "'").c_str());
          if (road.error[0]) error = road.error;
        } else {
          (step == 1 ? plain : synced) = PlainMiB(base + "/plain_mib", road.bytes, step == 2, &error);
        }
      }
      if (!error.empty()) break;
      const Result& x = this_road;
      const double road_rate = x.bytes / x.wall_s;
      walls.push_back(x.wall_s);
      window_mb.push_back(x.bytes / 1e6);
      cpu_per_gb.push_back(x.cpu_s / (x.bytes / 1e9));
      fps.push_back(x.frames / x.wall_s);
      mbs.push_back(road_rate / 1e6);
      rec_cpu.push_back(100.0 * x.cpu_s / x.wall_s);
      proc_cpu.push_back(100.0 * x.proc_cpu_s / x.wall_s);
      us_frame.push_back(x.frames > 0 ? 1e6 * x.cpu_s / x.frames : 0);
      if (x.kernel_share >= 0) {
        kshare.push_back(x.kernel_share);
        us_user.push_back(us_frame.back() * (1 - x.kernel_share));
        us_sys.push_back(us_frame.back() * x.kernel_share);
      }
      replay.push_back(road_rate / (x.bytes / x.plain_s));
      stop_s.push_back(x.stop_s);
      // Rates and CPU per byte, each side over its own volume: a plain run
      // early in its round wrote the volume of the road before it.
      vs.push_back(road_rate / (plain.bytes / plain.s));
      vs_synced.push_back((x.bytes / (x.wall_s + x.stop_s + x.sync_s)) / (synced.bytes / synced.s));
      vs_cpu.push_back(((plain.user_s + plain.sys_s) / plain.bytes) / (x.cpu_s / x.bytes));
      plain_cpu_per_byte.push_back((plain.user_s + plain.sys_s) / plain.bytes);
      plain_sys_share.push_back(plain.user_s + plain.sys_s > 0 ? plain.sys_s / (plain.user_s + plain.sys_s) : 0);
      road_cpu_per_byte.push_back(x.cpu_s / x.bytes);
      road_kshare.push_back(x.kernel_share);
    }
    state.SetIterationTime(walls.empty() ? 0 : SpreadOf(walls).median);
  }
  std::system(("rm -rf '" + base + "'").c_str());
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double rate = SpreadOf(mbs).median, cpu_pct = SpreadOf(rec_cpu).median;
  state.counters["channels"] = channels;
  state.counters["rounds"] = static_cast<double>(fps.size());
  state.counters["frames/s"] = SpreadOf(fps).median;
  // Against the unit's own pace: 30 pictures a second per channel.
  state.counters["x_realtime"] = SpreadOf(fps).median / (30.0 * channels);
  state.counters["MB/s"] = rate;
  state.counters["rec_cpu_%"] = cpu_pct;
  // Every thread of the process: the encoders, the record road and its helpers.
  state.counters["proc_cpu_%"] = SpreadOf(proc_cpu).median;
  state.counters["cpu_%_per_100Mbit/s"] = cpu_pct / (rate * 8 / 100);
  state.counters["ratio_to_plain"] = SpreadOf(replay).median;
  state.counters["stop_s"] = SpreadOf(stop_s).median;
  // For a check beside dd (bench/road_vs_dd.sh): the window's volume, and
  // the record thread's CPU seconds per GB landed.
  state.counters["window_MB"] = SpreadOf(window_mb).median;
  state.counters["rec_cpu_s_per_GB"] = SpreadOf(cpu_per_gb).median;
  auto put = [&](const std::string& name, const std::vector<double>& v) {
    const Spread s = SpreadOf(v);
    state.counters[name] = s.median;
    state.counters[name + "_lo"] = s.lo;
    state.counters[name + "_hi"] = s.hi;
  };
  put("vs_plain_1mib", vs);
  put("vs_plain_1mib_synced", vs_synced);
  // CPU time against CPU time, each side's least over the interleaved rounds:
  // after the gap both write into the same kind of memory and a neighbour's
  // load only ever adds to a run's cost, so the least is the one that swings
  // least (one round's own ratio, in _lo and _hi, swung fivefold).
  put("vs_plain_1mib_cpu", vs_cpu);
  if (!plain_cpu_per_byte.empty()) {
    const auto plain_at = std::min_element(plain_cpu_per_byte.begin(), plain_cpu_per_byte.end());
    const double plain_least = *plain_at;
    state.counters["plain_sys_s_per_GB"] = plain_least * 1e9 * plain_sys_share[plain_at - plain_cpu_per_byte.begin()];
    const auto least = std::min_element(road_cpu_per_byte.begin(), road_cpu_per_byte.end());
    const double road_least = *least;
    state.counters["vs_plain_1mib_cpu"] = road_least > 0 ? plain_least / road_least : 0;
    state.counters["plain_cpu_s_per_GB"] = plain_least * 1e9;
    state.counters["rec_cpu_s_per_GB_least"] = road_least * 1e9;
    // That round's split: its own work on the bytes against the kernel's.
    const double share = road_kshare[least - road_cpu_per_byte.begin()];
    if (share >= 0) {
      state.counters["rec_user_s_per_GB_least"] = road_least * 1e9 * (1 - share);
      state.counters["rec_sys_s_per_GB_least"] = road_least * 1e9 * share;
    }
  }
  state.counters["us_cpu_per_frame"] = SpreadOf(us_frame).median;
  if (!kshare.empty()) {
    // Its own work on each frame against its writes and wake-ups.
    state.counters["us_user_per_frame"] = SpreadOf(us_user).median;
    state.counters["us_sys_per_frame"] = SpreadOf(us_sys).median;
    state.counters["rec_kernel_share"] = SpreadOf(kshare).median;
  }
}
// bps 0: the stand-in encoder's default rate; 8 Mbit/s puts the disk in front.
// real 1: the encoders at the unit's own pace, for the CPU it costs.
BENCHMARK(BM_RecordRoad)
    ->ArgNames({"ch", "bps", "real"})
    ->Args({16, 0, 0})
    ->Args({32, 0, 0})
    ->Args({16, 8000000, 0})
    ->Args({16, 8000000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);


// A kill -9 while the encoders run at the unit's pace. A picture's stamp is
// the wall-clock time it was made at, so the pictures of a channel made
// before the kill and missing from the files after it are those stamped
// between its last recorded one and the kill. The writer's bound is one
// record pass: at 30 pictures a second, at most 2 a channel.
// DVR_BENCH_KILLS sets the number of kills (10).
void BM_RecordRoadKill(benchmark::State& state) {
  constexpr int kChannels = 16;
  constexpr double kFrameMs = 1000.0 / 30;
  const char* k = getenv("DVR_BENCH_KILLS");
  const int kills = k && atoi(k) > 0 ? atoi(k) : 10;
  const char* tmp = getenv("TMPDIR");
  std::mt19937 rng(24);
  std::vector<double> lost;  // pictures, per channel and kill
  double worst_ms = 0;
  std::string error;
  for (auto _ : state) {
    for (int i = 0; i < kills && error.empty(); ++i) {
      std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/dvr_road_kill_XXXXXX";
      if (!mkdtemp(base.data())) {
        error = "mkdtemp failed";
        break;
      }
      int fds[2];
      const pid_t pid = ForkReporter(fds);
      if (pid == -2) {
        error = "pipe failed";
        break;
      }
      if (pid == 0) {
        fs::path disk;
        const std::string e = StartRoad(base, kChannels, 0, true, &disk);
        char msg[160] = {};
        snprintf(msg, sizeof msg, "%s", e.empty() ? "up" : e.c_str());
        (void)!write(fds[1], msg, sizeof msg);
        for (;;) pause();  // recording until killed
      }
      close(fds[1]);
      char msg[160] = {};
      const bool up = pid > 0 && read(fds[0], msg, sizeof msg) == static_cast<ssize_t>(sizeof msg) &&
                      strcmp(msg, "up") == 0;
      close(fds[0]);
      if (up) CLK_SleepMs(1000 + rng() % 2000);  // a random moment of the run, not a synchronisation
      const double kill_ms = static_cast<double>(CLK_TsToNs(CLK_Now(CLOCK_REALTIME))) / 1e6;
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      if (!up) {
        error = msg[0] ? msg : "the road did not start";
      } else {
        // The newest recorded picture of each channel.
        std::map<uint32_t, double> last;
        for (const auto& [key, file] : Scan(base + "/root/board/disks/disk0")) {
          std::vector<record_index> recs(file.second);
          const int fd = open(file.first.c_str(), O_RDONLY | O_CLOEXEC);
          const ssize_t want = static_cast<ssize_t>(recs.size() * sizeof(record_index));
          if (fd < 0 || pread(fd, recs.data(), want, 0) != want) recs.clear();
          if (fd >= 0) close(fd);
          for (const record_index& r : recs) {
            if (!r.video_size) continue;
            double& t = last[STORE_ChannelOfWord(r.channel_word)];
            t = std::max(t, static_cast<double>(uint64_t{r.ts}));
          }
        }
        for (uint32_t ch = 0; ch < kChannels && error.empty(); ++ch) {
          auto it = last.find(ch);
          if (it == last.end()) {
            error = "channel " + std::to_string(ch) + " has nothing recorded";
            break;
          }
          const double behind = std::max(0.0, kill_ms - it->second);
          worst_ms = std::max(worst_ms, behind);
          lost.push_back(std::floor(behind / kFrameMs));
        }
      }
      std::system(("rm -rf '" + base + "'").c_str());
    }
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  double sum = 0, worst = 0;
  for (double n : lost) {
    sum += n;
    worst = std::max(worst, n);
  }
  state.counters["kills"] = kills;
  state.counters["lost_frames_per_ch_mean"] = lost.empty() ? 0 : sum / static_cast<double>(lost.size());
  state.counters["lost_frames_per_ch_max"] = worst;
  state.counters["lost_ms_max"] = worst_ms;
}
BENCHMARK(BM_RecordRoadKill)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
