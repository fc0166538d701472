// Walking a 1080p stream with COM_FindH264NAL against a memmem search for
// 00 00 00 01; the goal is at least 0.8 of memmem's MB/s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/h264_parse.h"

namespace {

// Searches one H.264 stream in two ways and counts the hits, so that the two MB/s figures can be
// compared. ffmpeg encodes the stream on the first call; it is then kept in a static vector that
// both benchmarks share, and is fetched before their timed loops. A failed ffmpeg command gives an
// empty vector. Both loops resume four bytes past a hit and credit the whole stream to each
// iteration.
const std::vector<uint8_t>& Stream() {
  static std::vector<uint8_t> bytes = [] {
    char dir[] = "/tmp/nalbench-XXXXXX";
    std::string p = std::string(mkdtemp(dir)) + "/s.h264";
    std::string cmd = "ffmpeg -v error -f lavfi -i testsrc2=rate=25:size=1920x1080 -frames:v 100 "
                      "-c:v libx264 -preset veryfast -b:v 8M -f h264 " + p;
    std::vector<uint8_t> out;
    if (system(cmd.c_str()) != 0) return out;
    FILE* f = fopen(p.c_str(), "rb");
    for (int c; (c = fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
    fclose(f);
    remove(p.c_str());
    remove(dir);
    return out;
  }();
  return bytes;
}

void BM_FindH264NAL(benchmark::State& state) {
  const auto& s = Stream();
  const int n = static_cast<int>(s.size());
  for (auto _ : state) {
    int units = 0;
    // off counts from pos, not from the start of the stream: with pos 100 and off 20 the next
    // search starts at 124. A negative off ends the walk.
    for (int pos = 0, off, type; (off = COM_FindH264NAL(s.data() + pos, n - pos, &type)) >= 0;
         pos += off + 4)
      ++units;
    benchmark::DoNotOptimize(units);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_Memmem(benchmark::State& state) {
  const auto& s = Stream();
  static const uint8_t kCode[] = {0, 0, 0, 1};
  for (auto _ : state) {
    int units = 0;
    const uint8_t* p = s.data();
    const uint8_t* end = s.data() + s.size();
    while (const void* hit = memmem(p, static_cast<size_t>(end - p), kCode, 4)) {
      ++units;
      p = static_cast<const uint8_t*>(hit) + 4;
    }
    benchmark::DoNotOptimize(units);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
}

BENCHMARK(BM_FindH264NAL);
BENCHMARK(BM_Memmem);

}  // namespace
