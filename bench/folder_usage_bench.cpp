// What a folder disk's statfs costs: the count at the mount, a statfs with
// nothing changed, one after a batch of writes, and the walk of the whole
// folder that the kept count replaces.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sim/folder_usage.h"

namespace {

namespace fs = std::filesystem;

// A disk's folder of n files of 4 KiB in folders of 500, as the store
// spreads its files; removed at the end.
class Disk {
 public:
  explicit Disk(int n) {
    char tmpl[] = "/tmp/folder-usage-bench-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
    const std::string block(4096, 'v');
    for (int i = 0; i < n; ++i) {
      const std::string dir = path_ + "/D" + std::to_string(i / 500);
      if (i % 500 == 0) fs::create_directories(dir);
      const int fd = open((dir + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0 && write(fd, block.data(), block.size()) < 0) abort();
      if (fd >= 0) close(fd);
    }
  }
  ~Disk() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

uint64_t Walk(const std::string& folder) {
  uint64_t sum = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) sum += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return sum;
}

// The count a mount makes, once.
void BM_CountAtMount(benchmark::State& state) {
  Disk disk(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SimFolderUsage u;
    if (u.Start(disk.path()) != 0) state.SkipWithError("no watch");
    benchmark::DoNotOptimize(u.Counts());
  }
}
BENCHMARK(BM_CountAtMount)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The rejected form: a walk of the whole folder on every statfs.
void BM_WalkPerStatfs(benchmark::State& state) {
  Disk disk(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Walk(disk.path()));
}
BENCHMARK(BM_WalkPerStatfs)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A statfs with nothing changed since the last.
void BM_UsedIdle(benchmark::State& state) {
  Disk disk(static_cast<int>(state.range(0)));
  SimFolderUsage u;
  if (u.Start(disk.path()) != 0) state.SkipWithError("no watch");
  uint64_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(u.Used(&bytes));
}
BENCHMARK(BM_UsedIdle)->Arg(1000)->Arg(20000);

// A statfs after a batch of writes to a recording's two files, as the
// recorder leaves between supervision passes; the time is the batch's
// writes and the statfs together, per write.
void BM_UsedAfterWrites(benchmark::State& state) {
  Disk disk(20000);
  SimFolderUsage u;
  if (u.Start(disk.path()) != 0) state.SkipWithError("no watch");
  const int img = open((disk.path() + "/D0/rec.img").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  const int idx = open((disk.path() + "/D0/rec.idx").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  const std::string frame(8192, 'f'), entry(256, 'i');
  const int64_t batch = state.range(0);
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; i += 2) {
      if (write(img, frame.data(), frame.size()) < 0 || write(idx, entry.data(), entry.size()) < 0) abort();
    }
    benchmark::DoNotOptimize(u.Used(&bytes));
    state.PauseTiming();
    if (ftruncate(img, 0) != 0 || ftruncate(idx, 0) != 0) abort();
    u.Used(&bytes);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  close(img);
  close(idx);
}
BENCHMARK(BM_UsedAfterWrites)->Arg(2)->Arg(1000);

// The same writes with no watch, for the writes' own share.
void BM_WritesAlone(benchmark::State& state) {
  Disk disk(0);
  const int img = open((disk.path() + "/rec.img").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  const int idx = open((disk.path() + "/rec.idx").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  const std::string frame(8192, 'f'), entry(256, 'i');
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; i += 2) {
      if (write(img, frame.data(), frame.size()) < 0 || write(idx, entry.data(), entry.size()) < 0) abort();
    }
    state.PauseTiming();
    if (ftruncate(img, 0) != 0 || ftruncate(idx, 0) != 0) abort();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  close(img);
  close(idx);
}
BENCHMARK(BM_WritesAlone)->Arg(1000);

}  // namespace
