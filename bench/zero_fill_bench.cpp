// Zero-filling a 1 GiB whole-disk stand-in through the device seam, in
// MB/s; bench/zero_fill.sh sets it beside dd on the same image.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "disk/zero_fill.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/board_prepare.h"
#include "sim/sim_disks.h"

namespace {

// Attaches a temporary image as one whole disk, then times complete fills of it, with set-up and
// clean-up outside the timed loop. The same constant sizes the image and the bytes counted per
// pass, so the reported rate holds only while one fill covers the whole disk.
constexpr int64_t kBytes = 1ll << 30;

void BM_DumpZeroDevice(benchmark::State& state) {
  const char* dir_env = getenv("ZERO_FILL_DIR");
  std::string base = dir_env ? dir_env : "/tmp";
  std::string tmpl = base + "/zero_fill.XXXXXX";
  std::string root = mkdtemp(tmpl.data());
  SIM_PrepareRoot(root);
  ROOT_Set(root);
  SIM_ReloadSettings();
  std::filesystem::create_directories(root + "/board/disks");
  if (SIM_DiskAttach({{"dev", "sdb"}, {"sg", "1"}, {"kind", "whole"}, {"image", "/board/disks/z.img"},
                      {"size", std::to_string(kBytes)}}) != 0) {
    state.SkipWithError("no stand-in disk");
    return;
  }
  for (auto _ : state) {
    char dev[] = "/dev/sdb";
    if (dump_zero_device(dev) != 0) state.SkipWithError("fill failed");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  SIM_DisksClear();
  ROOT_Set("");
  std::filesystem::remove_all(root);
}
// Wall time is used because waits for the disk do not show in CPU time; three fixed passes count 3
// GiB.
BENCHMARK(BM_DumpZeroDevice)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
