// The export's copy of a 1 GiB work tree onto a loop-mounted ext2 image,
// beside cp -r of the same tree onto an image of its own, each counted up
// to the unmount that brings the data to the image; bench/export_copy.sh
// prints their MB/s and ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "export/export_copy.h"
#include "hal/hal.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/board_mounts.h"
#include "sim/board_prepare.h"
#include "sim/sim_disks.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 8, kFiles = 16;
constexpr int64_t kFileBytes = 8ll << 20;
// 8 folders of 16 files of 8 MiB come to 128 x 8 MiB = 1 GiB.
constexpr int64_t kTreeBytes = kFolders * kFiles * kFileBytes;

// Runs a program without a shell and returns the raw wait status, which is 0 only when the child
// exited with 0. argv[0] must be a full path, because execv does not search PATH. A failed execv
// ends the child with 127, so the caller sees a nonzero status.
int run(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    // _exit leaves out the exit handlers and stdio flushing that the child inherited from the
    // benchmark process.
    _exit(127);
  }
  int st = -1;
  waitpid(pid, &st, 0);
  return st;
}

// The root with the work tree and two disks; "" when loop mounts are not
// permitted here.
std::string& Root() {
  // Kept across calls, so the tree and disks are built once for both benchmarks. It is assigned
  // only after the last step, so a set-up that stops early still returns "" and the callers skip.
  static std::string root;
  if (!root.empty()) return root;
  if (!SIM_LoopMountsPermitted()) return root;
  const char* dir_env = getenv("EXPORT_COPY_DIR");
  std::string tmpl = std::string(dir_env ? dir_env : "/tmp") + "/export_copy.XXXXXX";
  std::string r = mkdtemp(tmpl.data());
  SIM_PrepareRoot(r);
  ROOT_Set(r);
  SIM_ReloadSettings();
  std::vector<char> block(1 << 20);
  // 131 is odd, so the pattern runs through all 256 byte values before it repeats: 7, 138, 13 and
  // so on.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  for (int d = 0; d < kFolders; ++d) {
    const std::string dir = r + "/export/EXP_bench/CH" + std::to_string(d);
    fs::create_directories(dir);
    for (int f = 0; f < kFiles; ++f) {
      const int fd = open((dir + "/[" + std::to_string(f) + "].drv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      for (int64_t w = 0; w < kFileBytes; w += static_cast<int64_t>(block.size()))
        if (write(fd, block.data(), block.size()) < 0) break;
      close(fd);
    }
  }
  fs::create_directories(r + "/board/disks");
  for (const char* dev : {"sdb", "sdc"}) {
    const std::string img = r + "/board/disks/" + dev + ".img";
    close(open(img.c_str(), O_WRONLY | O_CREAT, 0644));
    // truncate needs the file to exist, hence the open just before. Each image is 1.5 GiB, which
    // leaves room for the 1 GiB tree and the file system's own blocks, and it takes up little
    // space until it is written.
    if (truncate(img.c_str(), kTreeBytes * 3 / 2) != 0) return root;
    SIM_DiskAttach({{"dev", dev}, {"bus", "usb"}, {"image", std::string("/board/disks/") + dev + ".img"}});
  }
  fs::create_directories(r + "/mnt/sdb");
  fs::create_directories(r + "/mnt/sdc");
  root = r;
  return root;
}

// A fresh file system on the disk, mounted at /mnt/<dev>.
bool Fresh(const char* dev) {
  const std::string img = Root() + "/board/disks/" + dev + ".img";
  // Formatting before each pass gives every copy an empty file system, so no pass overwrites files
  // left by the one before. -F lets mke2fs run without asking.
  if (run({"/usr/sbin/mke2fs", "-q", "-F", "-t", "ext2", img}) != 0) return false;
  const std::string part = std::string("/dev/") + dev + "1", mnt = std::string("/mnt/") + dev;
  return hal_mount(part.c_str(), mnt.c_str(), "ext2", 0, nullptr) == 0;
}

void BM_ExpCopyDir(benchmark::State& state) {
  if (Root().empty()) return state.SkipWithError("loop mounts not permitted");
  for (auto _ : state) {
    state.PauseTiming();
    if (!Fresh("sdb")) return state.SkipWithError("no disk");
    state.ResumeTiming();
    // The paths are given without the root folder in front, whereas the cp benchmark has to add
    // Root() because cp is a separate program that works on host paths.
    if (EXP_CopyDir(1, "/export/EXP_bench", "/mnt/sdb", nullptr) != 0) state.SkipWithError("copy failed");
    // The unmount also has to come before the next pass, where Fresh formats the same image again.
    hal_umount("/mnt/sdb");
  }
  state.SetBytesProcessed(state.iterations() * kTreeBytes);
}
BENCHMARK(BM_ExpCopyDir)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CpR(benchmark::State& state) {
  if (Root().empty()) return state.SkipWithError("loop mounts not permitted");
  for (auto _ : state) {
    state.PauseTiming();
    if (!Fresh("sdc")) return state.SkipWithError("no disk");
    state.ResumeTiming();
    // The trailing "/." makes cp copy the contents of the folder, so CH0 to CH7 land directly in
    // the mount point and not under an EXP_bench folder.
    if (run({"/bin/cp", "-r", Root() + "/export/EXP_bench/.", Root() + "/mnt/sdc"}) != 0) state.SkipWithError("cp failed");
    hal_umount("/mnt/sdc");
  }
  state.SetBytesProcessed(state.iterations() * kTreeBytes);
}
// Wall time counts the work of the cp child and the waiting on the disk, which this process's CPU
// time would miss.
BENCHMARK(BM_CpR)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
