// DRV and AVI generation of a 16-channel H.264 store (EXPORT_BENCH_MB of
// image files, 1024 by default) against, in the same run, `cat` of the same
// image files into /dev/null and `ffmpeg -c copy` of one channel's stream
// into an AVI. The figures to read are "ratio_to_cat" and
// "ratio_to_ffmpeg": each generator's MB/s over the tool's MB/s, ffmpeg's
// start-up (its time for one group of the same stream) left out, over the
// store's volume (channel 1's stream once a channel). A run fails unless its
// clips hold the store: at least every picture in the AVIs, as ffprobe
// counts them, and at least the store's bytes in the DRVs. The 32-
// channel AVI export runs in a child of its own, whose peak RSS is
// reported as "peak_rss_MB".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/rec_callbacks.h"
#include "export/export_gen.h"
#include "hal/root_path.h"
#include "sim/sim_disks.h"
#include "sim/standin_codec.h"
#include "store/mount_table.h"
#include "store/store_layout.h"

namespace {

constexpr int32_t kT0 = 1701388800;
constexpr int kFps = 15;           // frames a second per channel
constexpr uint64_t kFileBytes = 20u << 20;

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

uint64_t BenchBytes() {
  const char* mb = getenv("EXPORT_BENCH_MB");
  const long v = mb ? atol(mb) : 1024;
  return static_cast<uint64_t>(v > 0 ? v : 1024) << 20;
}

// A store of channels x frames, each channel replaying one encoded group.
struct Store {
  std::string dir, mount;
  std::vector<std::string> images;
  std::string es;  // channel 1's elementary stream
  uint64_t bytes = 0;
  uint64_t pictures = 0;  // records stored, one a picture
  int32_t end = kT0;

  Store(const std::string& root, int mount_no, int channels, uint64_t want) {
    char mp[16];
    snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, mount_no);
    mount = mp;
    std::vector<std::vector<uint8_t>> frames[32];
    std::vector<bool> keys;
    for (int ch = 0; ch < channels; ++ch) {
      std::vector<SimFrame> gop;
      SIM_EncodeGop(kSimH264, 352, 240, ch, kT0, kFps, &gop, 4000000);
      for (const SimFrame& f : gop) {
        std::vector<uint8_t> v(kPesHeaderLen + f.data.size());
        DVR_BuildPesHeader(v.data(), f.key ? 1 : 2, static_cast<uint32_t>(f.data.size()), 0, kPesH264, 0, 0);
        std::copy(f.data.begin(), f.data.end(), v.begin() + kPesHeaderLen);
        frames[ch].push_back(v);
        if (ch == 0) keys.push_back(f.key);
      }
    }
    es = root + "/ch01.h264";
    FILE* esf = fopen(es.c_str(), "wb");
    uint64_t no = 256, in_file = 0;
    int fd_idx = -1, fd_img = -1;
    int64_t k = 0;
    while (bytes < want) {
      const int ch = static_cast<int>(k % channels);
      const int i = static_cast<int>((k / channels) % kFps);
      const std::vector<uint8_t>& v = frames[ch][static_cast<size_t>(i)];
      if (fd_img < 0 || in_file + v.size() > kFileBytes) {
        if (fd_img >= 0) close(fd_img), close(fd_idx);
        char p[160];
        for (const char* tree : {STORE_INDEX_DIR, STORE_IMAGE_DIR}) {
          ROOT_Mkdir((mount + "/" + tree).c_str(), 0755);
          STORE_DirPath(p, sizeof p, mount.c_str(), tree, STORE_DirNo(no + 1));
          ROOT_Mkdir(p, 0755);
        }
        ++no;
        STORE_IndexPath(p, sizeof p, mount.c_str(), false, no);
        fd_idx = ROOT_Open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        STORE_ImagePath(p, sizeof p, mount.c_str(), false, no);
        fd_img = ROOT_Open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        images.push_back(ROOT_Path(p));
        in_file = 0;
      }
      record_index r{};
      end = kT0 + static_cast<int32_t>(k / channels / kFps);
      r.rec_time = static_cast<uint32_t>(end);
      r.image_offset = static_cast<uint32_t>(in_file);
      r.video_size = static_cast<uint32_t>(v.size());
      r.version = kRecordIndexVersion;
      r.channel_word = STORE_ChannelWord(static_cast<uint32_t>(ch));
      r.frame_type = i == 0 ? 1 : 2;
      r.width = 352;
      r.height = 240;
      (void)!write(fd_idx, &r, sizeof r);
      (void)!write(fd_img, v.data(), v.size());
      if (ch == 0 && esf) fwrite(v.data() + kPesHeaderLen, 1, v.size() - kPesHeaderLen, esf);
      in_file += v.size();
      bytes += v.size();
      ++k;
    }
    if (fd_img >= 0) close(fd_img), close(fd_idx);
    if (esf) fclose(esf);
    pictures = static_cast<uint64_t>(k);
  }
};

struct Bench {
  std::string dir;
  Store* main = nullptr;
  Store* wide = nullptr;
  double cat_mbs = 0, ffmpeg_mbs = 0;

  Bench() {
    const char* tmp = getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/dvr_gen_bench_XXXXXX";
    dir = mkdtemp(t.data());
    ROOT_Set(dir);
    for (const char* d : {"/proc", "/tmp", "/exp", "/ext_016", "/ext_017"}) ROOT_Mkdir(d, 0755);
    FILE* f = fopen((dir + "/proc/mounts").c_str(), "w");
    fprintf(f, "/dev/sdq1 /ext_016 ext3 rw 0 0\n/dev/sdr1 /ext_017 ext3 rw 0 0\n");
    fclose(f);
    SIM_DiskAttach({{"dev", "sdq"}});
    SIM_DiskAttach({{"dev", "sdr"}});
    get_hd_mt_list(nullptr, nullptr, nullptr);
    main = new Store(dir, 16, 16, BenchBytes());
    wide = new Store(dir + "/ext_017", 17, 32, 64u << 20);
    std::string cmd = "cat";
    for (const std::string& p : main->images) cmd += " " + p;
    cmd += " > /dev/null";
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) == 0) cat_mbs = static_cast<double>(main->bytes) / 1e6 / Since(t0);
    struct stat st;
    stat(main->es.c_str(), &st);
    const std::string one_group = dir + "/group.h264";
    const std::string cut = "ffmpeg -v error -y -f h264 -i " + main->es + " -frames:v " + std::to_string(kFps) +
                            " -c copy " + one_group;
    const double start_s = std::system(cut.c_str()) == 0 ? FfmpegCopySeconds(one_group, 1) : -1;
    // Channel 1's stream as many times over as the store has channels: the
    // store's volume, so that ffmpeg's start-up weighs little.
    const double full_s = FfmpegCopySeconds(main->es, 16);
    if (start_s >= 0 && full_s > start_s) ffmpeg_mbs = 16.0 * static_cast<double>(st.st_size) / 1e6 / (full_s - start_s);
  }
  // The least of three ffmpeg copies of an elementary stream, times over,
  // into an AVI, or -1.
  double FfmpegCopySeconds(const std::string& es, int times) const {
    std::string input = "concat:" + es;
    for (int i = 1; i < times; ++i) input += "|" + es;
    const std::string ff = "ffmpeg -v error -y -fflags +genpts -r 30 -f h264 -i '" + input + "' -c copy " + dir +
                           "/ffmpeg.avi";
    double best = -1;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (std::system(ff.c_str()) != 0) return -1;
      const double s = Since(t0);
      if (best < 0 || s < best) best = s;
    }
    return best;
  }
  ~Bench() {
    delete main;
    delete wide;
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    std::system(("rm -rf " + dir).c_str());
  }
};

Bench& TheBench() {
  static Bench b;
  return b;
}

tExpInfo Request(const Store& s, uint32_t channels) {
  tExpInfo info{};
  snprintf(info.TmpDir, sizeof info.TmpDir, "/exp/");
  snprintf(info.NormalList, sizeof info.NormalList, "/tmp/gen.lst");
  info.DataType = kExpDataNormal;
  info.sTime = kT0;
  info.eTime = s.end;
  info.sChannel = channels;
  info.ChannelCount = 32;
  return info;
}

// The video packets ffprobe reads from an AVI, or -1.
long ProbedPictures(const std::string& path) {
  const std::string cmd = "ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets "
                          "-of csv=p=0 '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  long n = -1;
  if (fscanf(p, "%ld", &n) != 1) n = -1;
  pclose(p);
  return n;
}

// "" when the clips under dir hold the store, else what they lack.
std::string CheckClips(const std::string& dir, const Store& s, bool avi) {
  uint64_t bytes = 0, pictures = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!e.is_regular_file()) continue;
    bytes += e.file_size();
    if (avi && e.path().extension() == ".avi") {
      const long n = ProbedPictures(e.path().string());
      if (n < 0) return "ffprobe could not read " + e.path().string();
      pictures += static_cast<uint64_t>(n);
    }
  }
  // At least every stored picture (the AVIs may repeat some to hold their rate).
  if (avi && pictures < s.pictures)
    return "the AVIs hold " + std::to_string(pictures) + " pictures of " + std::to_string(s.pictures);
  if (!avi && bytes < s.bytes)
    return "the DRVs hold " + std::to_string(bytes) + " bytes of " + std::to_string(s.bytes);
  return "";
}

void Generate(benchmark::State& state, tExpGen gen, bool avi) {
  Bench& b = TheBench();
  if (b.ffmpeg_mbs <= 0 || b.cat_mbs <= 0) {
    state.SkipWithError("the cat or ffmpeg anchor failed");
    return;
  }
  double secs = 0;
  for (auto _ : state) {
    tExpInfo info = Request(*b.main, 0xFFFF);
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = gen(&info);
    secs += Since(t0);
    state.PauseTiming();
    const std::string failed = rc != 0 ? "the generator failed" : CheckClips(b.dir + "/exp/NORMAL", *b.main, avi);
    std::system(("rm -rf " + b.dir + "/exp/NORMAL").c_str());
    state.ResumeTiming();
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
  }
  const double mbs = static_cast<double>(b.main->bytes) * static_cast<double>(state.iterations()) / 1e6 / secs;
  state.counters["MBps"] = mbs;
  state.counters["ratio_to_cat"] = b.cat_mbs > 0 ? mbs / b.cat_mbs : 0;
  state.counters["ratio_to_ffmpeg"] = b.ffmpeg_mbs > 0 ? mbs / b.ffmpeg_mbs : 0;
}

void BM_GenDrv16(benchmark::State& state) { Generate(state, EXP_GenDrv, false); }
void BM_GenAvi16(benchmark::State& state) { Generate(state, EXP_GenAvi, true); }
BENCHMARK(BM_GenDrv16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenAvi16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 32 channels as AVI in a child: its peak resident set.
void BM_GenAvi32PeakRss(benchmark::State& state) {
  Bench& b = TheBench();
  long rss_kb = 0;
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      tExpInfo info = Request(*b.wide, 0xFFFFFFFFu);
      _exit(EXP_GenAvi(&info) == 0 ? 0 : 1);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    rss_kb = ru.ru_maxrss;
  }
  state.counters["peak_rss_MB"] = static_cast<double>(rss_kb) / 1024.0;
}
BENCHMARK(BM_GenAvi32PeakRss)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
