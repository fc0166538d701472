// COM_MakeFileMD5 against md5sum on the same 256 MiB file; the goal is a
// time ratio of at most 1.5.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/md5.h"
#include "hal/root_path.h"

namespace {

// Times the MD5 of one temporary file in process and through the md5sum command, whose figure also
// includes starting a shell and the tool. The first call writes the file from a fixed seed and
// later calls return the same path, so both hash identical bytes.
const std::string& BigFile() {
  static std::string path = [] {
    char dir[] = "/tmp/md5bench-XXXXXX";
    std::string p = std::string(mkdtemp(dir)) + "/big";
    FILE* f = fopen(p.c_str(), "wb");
    std::vector<unsigned char> block(1 << 20);
    std::mt19937 rng(1);
    for (auto& b : block) b = static_cast<unsigned char>(rng());
    for (int i = 0; i < 256; ++i) {
      // The block number, 0 to 255, fits in one byte and makes each block different.
      block[0] = static_cast<unsigned char>(i);
      fwrite(block.data(), 1, block.size(), f);
    }
    fclose(f);
    // The atexit handler can't capture p, so it reads this static, which is built before the
    // handler is registered and therefore outlives it.
    static std::string keep = p;
    atexit([] {
      remove(keep.c_str());
      rmdir(keep.substr(0, keep.rfind('/')).c_str());
    });
    return p;
  }();
  return path;
}

void BM_MakeFileMD5(benchmark::State& state) {
  ROOT_Set("");
  const std::string& p = BigFile();
  char out[33] = {};
  for (auto _ : state) benchmark::DoNotOptimize(COM_MakeFileMD5(out, p.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 28);
}

void BM_Md5sumTool(benchmark::State& state) {
  std::string cmd = "md5sum " + BigFile() + " > /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(system(cmd.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 28);
}

// Wall time, because md5sum's work happens in a child process.
BENCHMARK(BM_MakeFileMD5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5sumTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
