// The record writer's hot path: 16 channels of real H.264 (one group of
// pictures per channel, encoded once) with audio through record_write_frame
// with 20 MB roll-overs, the record thread's pass ending every `pass` frames
// (record_flush; 0: never, the hold alone decides); `ring` 1 gathers the
// frames from where they lie (record_write_ring_frame) instead of copying
// them into the hold. Counters:
// - vs_plain_write, vs_plain_1mib: the writer's throughput over a plain
//   sequential write of the same bytes on the same file system, in the
//   frames' sizes and in 1 MiB blocks (page cache);
// - vs_plain_1mib_synced: both sides ending with fdatasync of their files;
// - us_cpu_per_frame: the writing thread's CPU time per frame;
// - vs_plain_1mib_cpu: the plain 1 MiB writes' CPU time over the writer's,
//   which stays steady on a loaded machine where the times above do not;
// - vs_ffmpeg_segment: its picture bytes per second over those of ffmpeg's
//   segment muxer copying the same 16 streams into 20 MB segments.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/clock.h"
#include "core/rec_callbacks.h"
#include "sim/standin_codec.h"
#include "sim/sim_disks.h"
#include "store/mount_table.h"
#include "hal/root_path.h"
#include "store/record_writer.h"
#include "store/store_state.h"

namespace {

struct Root {
  std::string dir;
  Root() {
    char t[] = "/tmp/dvr_bench_XXXXXX";
    dir = mkdtemp(t);
    ROOT_Set(dir);
    ROOT_Mkdir("/proc", 0755);
    ROOT_Mkdir("/ext_016", 0755);
    FILE* f = fopen((dir + "/proc/mounts").c_str(), "w");
    fputs("/dev/sda1 /ext_016 ext3 rw 0 0\n", f);
    fclose(f);
    SIM_DiskAttach({{"dev", "sda"}});
    get_hd_mt_list(nullptr, nullptr, nullptr);
  }
  ~Root() {
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    std::system(("rm -rf " + dir).c_str());
  }
};

constexpr int kChannels = 16;
constexpr int kGop = 30;       // pictures per group, 30 per second
constexpr int kAudioEvery = kChannels * kGop / 4;  // an audio block 4 times a second
constexpr uint32_t kAudioBytes = kChannels * 1024;

struct Stream {
  std::vector<uint8_t> frame;  // 32-byte stream header + picture
  bool key;
};

// One D1 group of pictures per channel, each frame behind its stream header
// as the ring gives it; empty when the encoder is missing.
std::vector<std::vector<Stream>> EncodeChannels() {
  std::vector<std::vector<Stream>> out(kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    std::vector<SimFrame> gop;
    if (SIM_EncodeGop(kSimH264, 704, 480, ch, 1700000000, kGop, &gop) != 0) return {};
    for (const SimFrame& f : gop) {
      Stream s{std::vector<uint8_t>(kPesHeaderLen + f.data.size()), f.key};
      DVR_BuildPesHeader(s.frame.data(), f.key ? 1 : 2, static_cast<uint32_t>(f.data.size()), ch, kPesH264, 1, 3);
      std::copy(f.data.begin(), f.data.end(), s.frame.begin() + kPesHeaderLen);
      out[ch].push_back(std::move(s));
    }
  }
  return out;
}

// Seconds ffmpeg's segment muxer takes to copy the first `pictures` pictures
// of each channel's stream into segments of about 20 MB under folder; -1 when
// ffmpeg fails.
double FfmpegSegmentSeconds(const std::string& folder, const std::vector<std::vector<Stream>>& ch,
                            int pictures, double* es_bytes) {
  mkdir(folder.c_str(), 0755);
  std::string cmd = "ffmpeg -nostdin -loglevel error -y";
  std::string maps;
  uint64_t total = 0;
  for (int c = 0; c < kChannels; ++c) {
    const std::string path = folder + "/ch" + std::to_string(c) + ".h264";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return -1;
    for (int i = 0; i < pictures; ++i) {
      const auto& v = ch[c][i % kGop].frame;
      fwrite(v.data() + kPesHeaderLen, 1, v.size() - kPesHeaderLen, f);
      total += v.size() - kPesHeaderLen;
    }
    fclose(f);
    cmd += " -f h264 -framerate " + std::to_string(kGop) + " -i " + path;
    maps += " -map " + std::to_string(c) + ":v";
  }
  *es_bytes = static_cast<double>(total);
  const double seconds_of_stream = static_cast<double>(pictures) / kGop;
  const double segment_s = seconds_of_stream * kRecordSizeLimitDefault / static_cast<double>(total);
  cmd += maps + " -c copy -f segment -segment_time " + std::to_string(segment_s) + " " + folder + "/seg%05d.ts";
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double ThreadCpuSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Seconds to write the given sizes in order, one write each, sequentially
// into files of the writer's roll-over size under folder; -1 on an error.
// Synced, the files are fdatasync'ed after the last write, as the writer's
// are after its run, not each at its roll-over. *cpu_s: the thread's CPU
// time for it.
double PlainWriteSeconds(const std::string& folder, const std::vector<size_t>& sizes, bool synced = false,
                         double* cpu_s = nullptr) {
  const size_t biggest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  std::vector<uint8_t> block(biggest, 1);
  mkdir(folder.c_str(), 0755);
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<int> fds;
  auto close_all = [&] {
    for (int f : fds) close(f);
  };
  int fd = -1;
  uint64_t in_file = 0;
  for (size_t n : sizes) {
    if (fd < 0 || in_file >= kRecordSizeLimitDefault) {
      fd = open((folder + "/f" + std::to_string(fds.size())).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) {
        close_all();
        return -1;
      }
      fds.push_back(fd);
      in_file = 0;
    }
    if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      close_all();
      return -1;
    }
    in_file += n;
  }
  if (synced)
    for (int f : fds) (void)!fdatasync(f);
  close_all();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (cpu_s) *cpu_s = ThreadCpuSeconds() - cpu0;
  std::filesystem::remove_all(folder);  // keeps the next side off a full page cache
  return s;
}

// Seconds to fdatasync every file under folder, then its pages leave the cache.
double SyncTree(const std::string& folder) {
  const auto t0 = std::chrono::steady_clock::now();
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    int fd = open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)!fdatasync(fd);
    // Clean pages left cached would make the next side's page allocations dearer.
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<size_t> MiBlocks(uint64_t total) {
  std::vector<size_t> v(total >> 20, size_t{1} << 20);
  if (total & ((1u << 20) - 1)) v.push_back(total & ((1u << 20) - 1));
  return v;
}

void BM_RecordWriteFrame(benchmark::State& state) {
  Root root;
  set_normal_file_no(0, 0);
  record_init(static_cast<int>(kRecordSizeLimitDefault));
  record_open_file();
  static const std::vector<std::vector<Stream>> streams = EncodeChannels();
  if (streams.empty()) {
    state.SkipWithError("no H.264 encoder");
    return;
  }
  std::vector<uint8_t> audio(kAudioBytes, 7);
  uint64_t bytes = 0, n = 0, pictures = 0, es_bytes = 0;
  uint64_t last_no = 0, in_file = 0;  // image bytes in the open pair
  get_normal_file_no(&last_no);
  std::vector<double> roll_ms;
  std::vector<size_t> sizes;  // bytes each frame put on the disk
  sizes.reserve(static_cast<size_t>(state.max_iterations));
  const int pass = static_cast<int>(state.range(0));
  auto* write_frame = state.range(1) ? record_write_ring_frame : record_write_frame;
  const double cpu0 = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const bool is_audio = n % (kAudioEvery + 1) == kAudioEvery;
    const int ch = static_cast<int>(pictures % kChannels);
    const Stream& s = streams[ch][(pictures / kChannels) % kGop];
    sram_struct d{};
    d.rec_time_t = 1700000000 + static_cast<uint32_t>(pictures / (kChannels * kGop));
    if (is_audio) {
      d.channel = kChannels;
      d.audio_size = kAudioBytes;
    } else {
      d.channel = static_cast<uint32_t>(ch);
      d.video_size = static_cast<uint32_t>(s.frame.size());
      d.frame_type = s.key ? 1 : 2;
      es_bytes += s.frame.size() - kPesHeaderLen;
      ++pictures;
    }
    // Only a frame that reaches the size limit can roll the pair over: the
    // clock is read around those alone, so the writer's time stays its own.
    const uint32_t img = d.video_size + d.audio_size;
    const bool may_roll = in_file + img >= kRecordSizeLimitDefault;
    const auto t0 = may_roll ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    if (write_frame(&d, audio.data(), s.frame.data(), is_audio ? 0 : 1) != 0) state.SkipWithError("write failed");
    in_file += img;
    if (may_roll) {
      uint64_t no = 0;
      get_normal_file_no(&no);
      if (no != last_no) {
        roll_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        last_no = no;
        in_file = 0;
      }
    }
    sizes.push_back(img + 256);
    bytes += sizes.back();
    ++n;
    if (pass > 0 && n % pass == 0 && record_flush() != 0) state.SkipWithError("flush failed");
  }
  record_close_normal_file();
  const double writer_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu_s = ThreadCpuSeconds() - cpu0;
  const double writer_sync_s = SyncTree(root.dir + "/ext_016");
  // The same bytes on the same file system, written plainly: in the frames'
  // own sizes (the writer's overhead) and in 1 MiB blocks (goal >= 0.8).
  const double same_s = PlainWriteSeconds(root.dir + "/ext_016/plain_frames", sizes);
  double mib_cpu_s = 0;
  const double mib_s = PlainWriteSeconds(root.dir + "/ext_016/plain_mib", MiBlocks(bytes), false, &mib_cpu_s);
  const double mib_synced_s = PlainWriteSeconds(root.dir + "/ext_016/plain_mib_synced", MiBlocks(bytes), true);
  if (mib_synced_s > 0 && writer_s > 0)
    state.counters["vs_plain_1mib_synced"] = mib_synced_s / (writer_s + writer_sync_s);
  state.counters["us_cpu_per_frame"] = 1e6 * cpu_s / static_cast<double>(n);
  // CPU time against CPU time: what a shared, loaded machine leaves steady.
  if (mib_s > 0 && cpu_s > 0) state.counters["vs_plain_1mib_cpu"] = mib_cpu_s / cpu_s;
  if (same_s > 0 && writer_s > 0) state.counters["vs_plain_write"] = same_s / writer_s;
  if (mib_s > 0 && writer_s > 0) state.counters["vs_plain_1mib"] = mib_s / writer_s;
  // ffmpeg gets whole groups of the same pictures, so its segments cut on key frames.
  const int per_channel = static_cast<int>((pictures / kChannels + kGop - 1) / kGop * kGop);
  double ff_bytes = 0;
  const double ff_s = FfmpegSegmentSeconds(root.dir + "/ext_016/ffmpeg_segment", streams, per_channel, &ff_bytes);
  if (ff_s > 0 && writer_s > 0 && es_bytes > 0)
    state.counters["vs_ffmpeg_segment"] = (static_cast<double>(es_bytes) / writer_s) / (ff_bytes / ff_s);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
  if (!roll_ms.empty()) {
    std::sort(roll_ms.begin(), roll_ms.end());
    state.counters["p99_rollover_ms"] = roll_ms[roll_ms.size() * 99 / 100];
  }
}
BENCHMARK(BM_RecordWriteFrame)
    ->ArgNames({"pass", "ring"})
    ->Args({0, 0})
    ->Args({180, 0})
    ->Args({180, 1})
    ->Iterations(120000)
    ->Unit(benchmark::kMicrosecond);

void BM_PlainSequentialWrite(benchmark::State& state) {
  Root root;
  std::vector<uint8_t> block(1 << 20, 1);
  const uint64_t per_file = kRecordSizeLimitDefault;
  int fd = -1;
  uint64_t in_file = 0, bytes = 0;
  int file = 0;
  for (auto _ : state) {
    if (fd < 0 || in_file >= per_file) {
      if (fd >= 0) close(fd);
      fd = open((root.dir + "/ext_016/f" + std::to_string(file++)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      in_file = 0;
    }
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) state.SkipWithError("write");
    in_file += block.size();
    bytes += block.size();
  }
  if (fd >= 0) close(fd);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainSequentialWrite)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
