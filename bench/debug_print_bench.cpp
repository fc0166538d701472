// The debug print is on every thread's path, recording loops included.
#include <benchmark/benchmark.h>
#include <cstdio>

#include "common/debug_print.h"

static void BM_DebugPrintShort(benchmark::State& state) {
  FILE* null_out = freopen("/dev/null", "w", stdout);
  (void)null_out;
  for (auto _ : state) benchmark::DoNotOptimize(COM_DebugPrint("common/x", 1, "f", "frame %d of %d\n", 1, 2));
}
BENCHMARK(BM_DebugPrintShort);
