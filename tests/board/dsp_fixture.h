// A root with n stand-in DSP boards and a board table on them.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "board/spi_dsp.h"
#include "common/state/state_desc.h"
#include "sim/board.h"
#include "sim/board_prepare.h"
#include "sim/dsp_board_device.h"
#include "test_util.h"

namespace dsptest {

inline std::mutex g_mu;
inline std::vector<std::string> g_calls;  // "<kind><board>.<slot>" in call order

inline void note(const char* kind, tSpiDspInfo* d, int slot) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_calls.push_back(std::string(kind) + std::to_string(d->index) + "." + std::to_string(slot));
}
inline void open_cmd(tSpiDspInfo* d) { note("open", d, 0); }
inline void open_data(tSpiDspInfo* d) { note("open", d, 1); }
inline void restart_cmd(tSpiDspInfo* d) { note("restart", d, 0); }
inline void restart_data(tSpiDspInfo* d) { note("restart", d, 1); }
inline std::vector<std::string> calls() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_calls;
}

class DspFixture : public ::testing::Test {
 protected:
  void Prepare(int boards, const std::string& extra = "") {
    testutil::WriteFile(root_ / "board/settings",
                        "dsp.boards = " + std::to_string(boards) + "\n" + extra);
    SIM_PrepareRoot(root_.path());
    SIM_ReloadSettings();
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    SIM_DspReset();
    {
      std::lock_guard<std::mutex> lk(g_mu);
      g_calls.clear();
    }
    table_ = tSpiTable{};
    int kinds[kSpiMaxBoards] = {};
    table_.count = SPI_ScanPciBoards(kinds);
    ASSERT_EQ(table_.count, boards);
    for (int b = 0; b < boards; ++b) {
      table_.kinds[b] = kinds[b];
      table_.board[b].dev[0].open_cb = open_cmd;
      table_.board[b].dev[0].restart_cb = restart_cmd;
      table_.board[b].dev[1].open_cb = open_data;
      table_.board[b].dev[1].restart_cb = restart_data;
    }
  }
  void Start() {
    ASSERT_EQ(SPI_Init(&table_), 0);
  }
  void StartReady() {
    Start();
    uint32_t all = (1u << table_.count) - 1;
    // Two boards give the mask 3 and four calls, one open per device slot. The count must match
    // exactly, so an extra restart call would keep the wait from succeeding.
    ASSERT_TRUE(testutil::WaitUntil([&] { return SPI_QueryDspReady() == all && calls().size() == 2u * table_.count; }));
  }
  void TearDown() override {
    // A test that loops over cases may call TearDown itself before the framework does; the cleared
    // pointer keeps the second call from destroying the module again.
    if (gSpiPtr) SPI_Destroy();
    gSpiPtr = nullptr;
    SIM_DspReset();
    ProgExit = 0;
  }
  std::vector<std::array<uint8_t, 256>> Packets(int b) { return SIM_DspState(b).packets; }

  testutil::TempRoot root_;
  tSpiTable table_{};
};

}  // namespace dsptest
