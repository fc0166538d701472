// One cycle of the board event thread on the stand-in board with 16
// channels, while two other threads keep writing front-panel LEDs and
// on-screen text through the same FPGA window (its mutex is the contention
// a cycle meets). Reported: the 99th percentile of the cycle time as a
// share of the 10-ms period (p99_of_period), and the median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "board/board_event.h"
#include "board/board_evt.h"
#include "board/board_rec.h"
#include "board/fpga.h"
#include "board/fpga_display.h"
#include "board/main_board.h"
#include "board/smart_val.h"
#include "common/state/state_desc.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/board_prepare.h"
#include "sim/fpga_device.h"
#include "sim/mem_window.h"

namespace {

namespace fs = std::filesystem;

struct Board {
  fs::path root;
  StateDesc* sd = nullptr;
  tBoardRec* br = nullptr;
  bool ok = false;

  Board() {
    char tmpl[] = "/tmp/board_event_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    root = tmpl;
    fs::create_directories(root / "board");
    // The settings go to disk before SIM_ReloadSettings is called, and the devices are registered
    // before fpga_open and DVR_OpenMainBoardDevice, so this order has to stay.
    FILE* f = fopen((root / "board/settings").c_str(), "w");
    if (!f) return;
    fputs("board.channels = 16\nboard.rev = 245\nfpga.wd_bite = journal\n", f);
    fclose(f);
    setenv("DVR_ROOT", root.c_str(), 1);
    ROOT_Set(root.string());
    SIM_PrepareRoot(root.string());
    SIM_ReloadSettings();
    if (SIM_RegisterDevices() != 0 || SIM_RegisterMemWindow() != 0 || fpga_open() != 0) return;
    if (DVR_OpenMainBoardDevice() < 0) return;
    fpga_alloc_led_words(2);
    sd = DVR_GetStateDesc();
    br = DVR_InitBoardRec(sd);
    sd->analog_mask = 0xFFFF;
    sd->total_chnr = 16;
    DVR_BoardEvtInputs()->dsp_ready = [] { return 1u; };
    uint32_t len;
    for (int ch = 0; ch < 16; ++ch) DVR_GetSmartValBlock(ch, kSmartValH264, &len);
    ok = true;
  }
  ~Board() {
    DVR_SetMotionTables(nullptr, nullptr);
    DVR_DropBoardEvtArea();
    DVR_CloseMainBoardDevice();
    // The error_code form keeps a failed removal from throwing out of the destructor. root is
    // empty when mkdtemp failed, and then there is no folder to remove.
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

void BM_BoardEventCycle16(benchmark::State& state) {
  Board b;
  if (!b.ok) {
    state.SkipWithError("the stand-in board did not come up");
    return;
  }
  tBoardEvtCycle st;
  DVR_BoardEvtBegin(b.sd, b.br, &st);
  std::atomic<bool> stop{false};
  std::thread leds([&] {
    // The two low bits of i drive the arguments, so four passes give (0,0), (1,0), (0,1), (1,1)
    // and then repeat.
    for (int i = 0; !stop.load(); ++i) fpga_set_led_play(i & 1, (i >> 1) & 1);
  });
  std::thread text([&] {
    uint8_t cells[64];
    for (int i = 0; i < 64; ++i) cells[i] = static_cast<uint8_t>('A' + i % 26);
    for (int i = 0; !stop.load(); ++i) fpga_osd_write(i & 1, cells, 32, 0, i % 12);
  });
  std::vector<double> ns;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The time handed in is one period after st.last_ns and not the clock's, so cycles can run
    // back to back without sleeping out the period.
    DVR_BoardEvtCycle(b.sd, b.br, &st, st.last_ns + kBoardCycleNs);
    const auto t1 = std::chrono::steady_clock::now();
    ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  // Both threads use stop by reference and write to the board, so they must be joined before this
  // function's locals go. Destroying a std::thread that is still joinable would also end the
  // process.
  stop = true;
  leds.join();
  text.join();
  std::sort(ns.begin(), ns.end());
  if (!ns.empty()) {
    // With 20000 sorted samples this reads index 19800, and the median reads index 10000. A value
    // of 0.25 means a quarter of the period.
    state.counters["p99_of_period"] = ns[ns.size() * 99 / 100] / kBoardCycleNs;
    state.counters["median_of_period"] = ns[ns.size() / 2] / kBoardCycleNs;
  }
}
BENCHMARK(BM_BoardEventCycle16)->Iterations(20000)->UseRealTime();

}  // namespace
