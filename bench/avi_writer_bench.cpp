// AVI_OPT_MOVI appends of one H.264 channel in MB/s: the stand-in encoder's
// frames with their stored stream headers, a second mark every 30 frames,
// closed with its index, into a file in AVI_BENCH_DIR (default /tmp).
// AVI_BENCH_ES names a file that gets the same frames as an elementary
// stream, for bench/avi_writer.sh to copy with ffmpeg beside it. The AVI
// of the last pass must hold every picture, as ffprobe counts them.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/rec_callbacks.h"
#include "export/avi_writer.h"
#include "hal/root_path.h"
#include "sim/standin_codec.h"

namespace {

constexpr int kFps = 30;
constexpr int kGop = 30;
// AVI_BENCH_SECONDS sets the stream's length (120 s).
int StreamSeconds() {
  const char* v = getenv("AVI_BENCH_SECONDS");
  return v && atoi(v) > 0 ? atoi(v) : 120;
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

// The AVI files under dir.
std::vector<std::string> AviFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".avi") out.push_back(e.path().string());
  return out;
}

void BM_AviMoviH264(benchmark::State& state) {
  const char* dir_env = getenv("AVI_BENCH_DIR");
  std::string base = dir_env ? dir_env : "/tmp";
  std::string tmpl = base + "/avi_bench.XXXXXX";
  std::string root = mkdtemp(tmpl.data());
  ROOT_Set(root);
  std::vector<SimFrame> frames;
  if (SIM_EncodeGop(kSimH264, 704, 480, 0, 0, kGop, &frames, 2000000) != 0) {
    state.SkipWithError("stand-in encoder failed");
    return;
  }
  std::vector<std::vector<uint8_t>> packets;
  std::string es;
  for (const SimFrame& f : frames) {
    std::vector<uint8_t> p(kPesHeaderLen + f.data.size());
    DVR_BuildPesHeader(p.data(), f.key ? 1 : 2, static_cast<uint32_t>(f.data.size()), 0, kPesH264, 0, 0);
    std::copy(f.data.begin(), f.data.end(), p.begin() + kPesHeaderLen);
    packets.push_back(std::move(p));
    es.append(f.data.begin(), f.data.end());
  }
  const int total = kFps * StreamSeconds();
  uint64_t bytes = 0;
  for (int i = 0; i < total; ++i) bytes += packets[i % kGop].size() - kPesHeaderLen;  // the stream ffmpeg copies
  if (const char* es_path = getenv("AVI_BENCH_ES")) {
    std::ofstream out(es_path, std::ios::binary);
    for (int i = 0; i < total / kGop; ++i) out << es;
  }
  tAviHeader hdr{};
  AVILIBE(AVI_OPT_ALLOC, &hdr, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    tAviCtx ctx{};
    ctx.codec = 0x85;
    ctx.has_video = 1;
    ctx.width = 704;
    ctx.height = 480;
    ctx.fps = kFps;
    ctx.part = 1;
    if (AVILIBE(AVI_OPT_CREATE, &hdr, &ctx, const_cast<char*>("/ch01-"), nullptr) != 0) {
      state.SkipWithError("create failed");
      break;
    }
    for (int i = 0; i < total; ++i) {
      std::vector<uint8_t>& p = packets[i % kGop];
      tAviData d{static_cast<uint32_t>(p.size()), p.data()};
      AVILIBE(AVI_OPT_MOVI, &hdr, &ctx, &d, "CH01 2026/12/15 22:00:00");
      if ((i + 1) % kFps == 0) AVILIBE(AVI_OPT_MOVI, nullptr, &ctx, nullptr, nullptr);
    }
    AVILIBE(AVI_OPT_CLOSE, &hdr, &ctx, nullptr, nullptr);
    state.PauseTiming();
    const std::vector<std::string> avis = AviFiles(root);
    const long got = avis.size() == 1 ? ProbedPictures(avis[0]) : -1;
    for (const std::string& a : avis) std::filesystem::remove(a);
    state.ResumeTiming();
    if (got != total) {
      state.SkipWithError(("the AVI holds " + std::to_string(got) + " pictures of " + std::to_string(total) + " (" +
                           std::to_string(avis.size()) + " files)").c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  AVILIBE(AVI_OPT_FREE, &hdr, nullptr, nullptr, nullptr);
  ROOT_Set("");
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_AviMoviH264)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
