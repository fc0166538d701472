// copy_move_file against cp on the same 1 GiB file and file system; the goal
// is a time ratio of at most 1.5.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/file_copy.h"
#include "hal/root_path.h"

namespace {

// The first call builds the source file and later calls return the same folder, so both benchmarks
// copy the same bytes.
const std::string& Dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/copybench-XXXXXX";
    std::string d = mkdtemp(tmpl);
    FILE* f = fopen((d + "/big").c_str(), "wb");
    std::vector<unsigned char> block(1 << 20);
    std::mt19937 rng(1);
    for (auto& b : block) b = static_cast<unsigned char>(rng());
    for (int i = 0; i < 1024; ++i) {
      // The first byte changes with i, modulo 256, so neighbouring blocks differ although the
      // random content is drawn only once. 1024 blocks of 1 MiB make the 1 GiB.
      block[0] = static_cast<unsigned char>(i);
      fwrite(block.data(), 1, block.size(), f);
    }
    fclose(f);
    // atexit takes a plain function, so the lambda cannot capture and reaches the path through
    // this static. It is constructed before the handler is registered, so it is still alive when
    // the handler runs.
    static std::string keep = d;
    atexit([] {
      remove((keep + "/big").c_str());
      remove((keep + "/copy").c_str());
      remove((keep + "/cp").c_str());
      rmdir(keep.c_str());
    });
    return d;
  }();
  return dir;
}

void BM_CopyMoveFile(benchmark::State& state) {
  ROOT_Set("");
  std::string src = Dir() + "/big", dst = Dir() + "/copy";
  for (auto _ : state) {
    state.PauseTiming();
    // The last pass's copy is removed off the clock, so each pass writes a new file.
    remove(dst.c_str());
    state.ResumeTiming();
    if (copy_move_file(src.c_str(), dst.c_str(), 0) != 0) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 30);
}

void BM_CpTool(benchmark::State& state) {
  std::string src = Dir() + "/big", dst = Dir() + "/cp";
  std::string cmd = "cp " + src + " " + dst;
  for (auto _ : state) {
    state.PauseTiming();
    remove(dst.c_str());
    state.ResumeTiming();
    if (system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 30);
}

// Wall time is needed for a fair ratio, as cp works in a child process whose CPU time is not this
// thread's.
BENCHMARK(BM_CopyMoveFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
