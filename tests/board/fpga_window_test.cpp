// ctest-labels: sim
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "board/fpga_inputs.h"
#include "fpga_fixture.h"
#include "hal/hal_window.h"

namespace {

using fpgatest::WritesTo;

class fpga_window : public fpgatest::FpgaFixture {};

// Each write is select block, select offset, data: eight writers at once
// must never put their data behind another's selects.
TEST_F(fpga_window, ConcurrentWritersNeverMixTheirSelects) {
  constexpr int kThreads = 8, kWrites = 100000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kWrites; ++i) fpga_write_reg(0x60 + t, t, i & 0xFF);
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(SIM_FpgaFlagged(), 0u);
  EXPECT_GE(SIM_FpgaAccesses(), uint64_t{kThreads} * kWrites * 3);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(SIM_FpgaReg(0x60 + t, t), (kWrites - 1) & 0xFF) << t;
}

// The trace itself: data behind selects another thread wrote is flagged.
TEST_F(fpga_window, TraceFlagsDataBehindAnotherThreadsSelects) {
  std::thread([] {
    hal_write8(gFpgaPtr + kFpgaPortBlock, 0x61);
    hal_write8(gFpgaPtr + kFpgaPortOffset, 2);
  }).join();
  hal_write8(gFpgaPtr + kFpgaPortData, 9);
  EXPECT_EQ(SIM_FpgaFlagged(), 1u);
  fpga_write_reg(0x61, 2, 9);
  EXPECT_EQ(SIM_FpgaFlagged(), 1u);
}

// Register 17 carries the buzzer and the RS-485 direction, set by different
// threads: neither read-modify-write may put back a stale bit of the other.
TEST_F(fpga_window, BuzzerAndDirectionNeverLoseEachOthersBit) {
  constexpr int kRounds = 20000;
  std::atomic<int> lost{0};
  std::thread buzzer([&] {
    for (int i = 0; i < kRounds; ++i) {
      fpga_set_buzzer(i & 1, 0);
      if (((SIM_FpgaReg(0, 17) >> 7) & 1) != (i & 1)) ++lost;
    }
    fpga_set_buzzer(1, 0);
  });
  std::thread line([&] {
    for (int i = 0; i < kRounds; ++i) {
      fpga_set_rs485_dir(i & 1);
      if (((SIM_FpgaReg(0, 17) >> 3) & 1) != ((i & 1) == 0)) ++lost;
    }
    fpga_set_rs485_dir(0);
  });
  buzzer.join();
  line.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(SIM_FpgaReg(0, 17) & 0x88, 0x88);
}

TEST_F(fpga_window, DirectionIsWrittenOnlyOnChange) {
  struct Case {
    std::vector<int> before, dirs;
    size_t writes;  // of register 17, for dirs
    int bit3;
    const char* log;
  } cases[] = {
      {{1}, {0, 0}, 1, 1, ""},
      {{1}, {0, 1}, 2, 0, ""},
      {{0}, {5}, 1, 0, "Not defined dir = 0x05\n"},
      {{5}, {5}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    for (int d : c.before) fpga_set_rs485_dir(d);
    SIM_FpgaClearTrace();
    testing::internal::CaptureStdout();
    for (int d : c.dirs) fpga_set_rs485_dir(d);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(WritesTo(0, 17).size(), c.writes) << c.dirs.back();
    EXPECT_EQ((SIM_FpgaReg(0, 17) >> 3) & 1, c.bit3) << c.dirs.back();
    if (*c.log)
      EXPECT_NE(out.find(c.log), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("Not defined"), std::string::npos) << out;
  }
}

// Inputs come from the read port, never from what was written there.
TEST_F(fpga_window, ReadPortRegistersGiveInputs) {
  fpga_write_reg0(0x26, 0x12);
  fpga_write_reg0(0x27, 0x34);
  SIM_FpgaSetInput(0x26, 0x81);
  SIM_FpgaSetInput(0x27, 0x02);
  EXPECT_EQ(fpga_get_vloss(), 0xFFFF0281u);
  EXPECT_EQ(fpga_audio_box_read(), 0);
  SIM_FpgaSetInput(0x29, 0x80);
  EXPECT_EQ(fpga_audio_box_read(), 1);
}

TEST_F(fpga_window, IdentityComesFromTheBoardSettings) {
  struct Case {
    const char* settings;
    int rev, model, hw_id;
  } cases[] = {
      {"", 0, 0x20, 0},
      {"board.rev = 245\nboard.hw_id = 0xD1\n", 245, 0x20, 0xD1},
      {"board.rev = 0xF4\nboard.model_id = 0x70\n", 244, 0x70, 0},
  };
  for (const Case& c : cases) {
    Board(c.settings);
    EXPECT_EQ(fpga_get_board_rev(), c.rev) << c.settings;
    EXPECT_EQ(fpga_kept_board_rev(), c.rev) << c.settings;
    EXPECT_EQ(fpga_get_model_id(), c.model) << c.settings;
    EXPECT_EQ(fpga_get_hw_id(), c.hw_id) << c.settings;
  }
}

// Bit 5 of register 16 outlives a restart but not a power cut.
TEST_F(fpga_window, StatusBit5SurvivesRestartsButNotPowerCuts) {
  EXPECT_EQ(fpga_get_status_bit5(), 0);
  fpga_set_ctrl_bits();
  EXPECT_EQ(fpga_get_status_bit5(), 1);
  EXPECT_EQ(SIM_FpgaReg(0, 17) & 0x04, 0x04);
  SIM_FpgaReset();  // the next start
  EXPECT_EQ(fpga_get_status_bit5(), 1);
  EXPECT_EQ(fpga_get_status_bit6_clear(), 0);  // no watchdog reset before it
  SIM_NotePower("cut");
  SIM_FpgaReset();
  EXPECT_EQ(fpga_get_status_bit5(), 0);
}

// Without a window nothing reaches the bus: keys read released, once logged.
TEST_F(fpga_window, UnmappedWindowTouchesNoPort) {
  fflush(stdout);
  const std::string log = root_ / "child.out";
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(log.c_str(), "w", stdout)) _exit(2);
    gFpgaPtr = reinterpret_cast<volatile uint8_t*>(~uintptr_t{0});  // as before fpga_open
    const uint64_t before = SIM_FpgaAccesses();
    int bad = 0;
    if (fpga_read_reg0(3) != 0xFF) bad |= 1;
    fpga_write_reg0(0x23, 5);
    fpga_set_buzzer(1, 0);
    int nf = 0;
    if (fpga_read_panel_keys(&nf) != ~uint64_t{0}) bad |= 2;
    if (SIM_FpgaAccesses() != before) bad |= 4;
    fflush(stdout);
    _exit(bad);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 0);
  const std::string out = testutil::ReadFile(log);
  const size_t first = out.find("FPGA window not mapped");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("FPGA window not mapped", first + 1), std::string::npos) << out;
}

}  // namespace
