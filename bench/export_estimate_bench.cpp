// The forward export estimate over a store laid out as the playback bench's
// month store (16 channels, 20 MiB files, folders of 256, tables complete,
// image files sparse), for spans of 1 hour, 1 day and 7 days, against
// `cat` of the same index files into /dev/null in the same run.
//
// Every index file of the spans carries full records, so the store records
// 2 frames a second in all (channels in turn) rather than the playback
// bench's 128: 7 days of full index records then take 310 MB instead of
// 20 GB. The figure to read is "ratio_to_cat": the estimate's time over the
// time cat takes to read the same index bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "export/avi_build.h"
#include "hal/root_path.h"
#include "sim/sim_disks.h"
#include "store/mount_table.h"
#include "store/store_layout.h"
#include "store/store_records.h"

namespace {

constexpr int kChannels = 16;
constexpr int kRecordsPerSecond = 2;
constexpr int kRecordsPerFile = 2684;  // a 20 MiB file at the month store's frame size
constexpr uint32_t kVideoBytes = (20u << 20) / kRecordsPerFile;
constexpr int32_t kT0 = 1701388800;  // 2023-12-01 00:00 UTC
constexpr int kDays = 8;
constexpr const char* kMount = "/ext_016";

struct Store {
  std::string dir;
  std::vector<std::string> idx;  // host paths, by file number
  std::vector<int32_t> start;    // first record time, by file number

  Store() {
    const char* tmp = getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/dvr_exp_bench_XXXXXX";
    dir = mkdtemp(t.data());
    ROOT_Set(dir);
    ROOT_Mkdir("/proc", 0755);
    ROOT_Mkdir("/tmp", 0755);
    ROOT_Mkdir(kMount, 0755);
    FILE* f = fopen((dir + "/proc/mounts").c_str(), "w");
    fprintf(f, "/dev/sdq1 %s ext3 rw 0 0\n", kMount);
    fclose(f);
    SIM_DiskAttach({{"dev", "sdq"}});
    get_hd_mt_list(nullptr, nullptr, nullptr);
    const int64_t total = int64_t{kDays} * 86400 * kRecordsPerSecond;
    std::vector<record_index> recs(kRecordsPerFile);
    for (int64_t j = 0; j < total; j += kRecordsPerFile) {
      const uint64_t no = static_cast<uint64_t>(j / kRecordsPerFile);
      const int n = static_cast<int>(std::min<int64_t>(kRecordsPerFile, total - j));
      char p[128];
      for (const char* tree : {STORE_INDEX_DIR, STORE_IMAGE_DIR}) {
        STORE_DirPath(p, sizeof p, kMount, tree, STORE_DirNo(no));
        ROOT_Mkdir((std::string(kMount) + "/" + tree).c_str(), 0755);
        ROOT_Mkdir(p, 0755);
      }
      for (int k = 0; k < n; ++k) {
        record_index& r = recs[k];
        r = record_index{};
        r.rec_time = static_cast<uint32_t>(kT0 + (j + k) / kRecordsPerSecond);
        r.image_offset = static_cast<uint32_t>(k) * kVideoBytes;
        r.video_size = kVideoBytes;
        r.version = kRecordIndexVersion;
        r.channel_word = STORE_ChannelWord(static_cast<uint32_t>((j + k) % kChannels));
        r.frame_type = ((j + k) / kChannels) % 8 == 0 ? 1 : 2;
      }
      STORE_IndexPath(p, sizeof p, kMount, false, no);
      int fd = ROOT_Open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      (void)!write(fd, recs.data(), static_cast<size_t>(n) * sizeof(record_index));
      close(fd);
      idx.push_back(ROOT_Path(p));
      start.push_back(kT0 + static_cast<int32_t>(j / kRecordsPerSecond));
      STORE_ImagePath(p, sizeof p, kMount, false, no);
      fd = ROOT_Open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      (void)!ftruncate(fd, static_cast<off_t>(n) * kVideoBytes);
      close(fd);
    }
  }
  ~Store() {
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    std::system(("rm -rf " + dir).c_str());
  }
};

Store& TheStore() {
  static Store s;
  return s;
}

// cat of the index files that hold [s, e], into /dev/null: seconds.
double CatSeconds(const Store& st, int32_t s, int32_t e) {
  std::string cmd = "cat";
  for (size_t i = 0; i < st.idx.size(); ++i) {
    const int32_t next = i + 1 < st.start.size() ? st.start[i + 1] : INT32_MAX;
    if (next > s && st.start[i] <= e) cmd += " " + st.idx[i];
  }
  cmd += " > /dev/null";
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ForwardEstimate(benchmark::State& state) {
  Store& st = TheStore();
  const int32_t s = kT0 + 3600;
  const int32_t e = s + static_cast<int32_t>(state.range(0)) - 1;
  const std::string list = "/tmp/bench_n.lst";
  double est_s = 0, cat_s = 0;
  uint64_t size = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    avi_build_total_list(s, e, list.c_str());
    tAviEstimate est{};
    size = 0;
    est.sTime = static_cast<uint32_t>(s);
    est.eTime = e;
    est.pTotalSize = &size;
    est.sChannel = 0xFFFF;
    est.channel_count = kChannels;
    est.bFrame = 1;
    est.ExpFormat = 2;
    est.BufferSize = 5u << 20;
    est.bLimitSize = 1ull << 50;
    avi_build_estimate_size(&est, list.c_str());
    est_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    cat_s += CatSeconds(st, s, e);
    state.ResumeTiming();
  }
  state.counters["estimate_MB"] = static_cast<double>(size >> 20);
  state.counters["ratio_to_cat"] = cat_s > 0 ? est_s / cat_s : 0;
}
BENCHMARK(BM_ForwardEstimate)->Arg(3600)->Arg(86400)->Arg(7 * 86400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
