// ctest-labels: sim
// The wheel mouse against the stand-in board's PS/2 peer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/ps2_mouse.h"
#include "sim/board.h"
#include "sim/input_devices.h"
#include "test_util.h"

namespace {

// Checks the PS/2 mouse driver from both ends: the bytes it sends to a simulated mouse and the
// event words it makes of the packets coming back. Each test starts with an empty log of sent
// bytes, opens the mouse, feeds packets in and calls wait_mouse_event. TearDown closes the mouse
// again even where a test has done so, which is harmless because a second close sends nothing.
class mouse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    SIM_MouseClearLog();
  }
  void TearDown() override { close_mouse(); }
  testutil::TempRoot root_;
};

TEST_F(mouse, OpenSendsTheWheelSequence) {
  testing::internal::CaptureStdout();
  const int rc = open_mouse();
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  // In PS/2 terms: 0xF4 enables reporting, 0xF2 asks for the id, and 0xF3 sets the sample rate
  // that follows it. The last three rates, 200, 100 and 80, are the usual knock that turns on the
  // wheel.
  EXPECT_EQ(SIM_MouseSent(),
            (std::vector<uint8_t>{0xF4, 0xF3, 0x64, 0xF2, 0xF3, 0xC8, 0xF3, 0x64, 0xF3, 0x50}));
  // The id that read id answers is no refusal.
  EXPECT_EQ(log.find("answers other than"), std::string::npos) << log;
  // The answers were all taken: the first packet is a packet.
  SIM_MouseRaw("\x09\x05\xFB\x01", 4);
  // Starts at a value no packet here gives, so a word left unwritten shows.
  uint32_t word = 1;
  ASSERT_EQ(wait_mouse_event(&word), 0);
  EXPECT_EQ(word, 0x8005FB01u);
}

TEST_F(mouse, PacketsBecomeEventWords) {
  ASSERT_EQ(open_mouse(), 0);
  struct Case {
    const char* name;
    std::vector<std::string> command;
    uint32_t word;
  } cases[] = {
      {"left button, x +5, y -5, wheel +1", {"mouse", "raw", "09", "05", "FB", "01"}, 0x8005FB01u},
      {"right and middle", {"mouse", "raw", "0E", "00", "00", "00"}, 0x60000000u},
      {"move", {"mouse", "move", "-2", "3", "-1"}, 0x00FE03FFu},
  };
  // The top byte holds the buttons: 0x09 has bit 0 (left) and gives 0x80, 0x0E has bits 1 and 2
  // and gives 0x60. The three bytes below are x, y and wheel in two's complement: -2, 3, -1 become
  // FE, 03, FF.
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.command) line += w + " ";
    std::vector<std::string> reply;
    ASSERT_EQ(SIM_Execute(line, &reply), 0) << c.name;
    uint32_t word = 0;
    ASSERT_EQ(wait_mouse_event(&word), 0) << c.name;
    EXPECT_EQ(word, c.word) << c.name;
  }
}

TEST_F(mouse, QuietMouseGivesNothingInTime) {
  ASSERT_EQ(open_mouse(), 0);
  // All ones, so the 0 checked below must have been written by the call that timed out.
  uint32_t word = 0xFFFFFFFFu;
  EXPECT_EQ(wait_mouse_event(&word), -1);
  EXPECT_EQ(word, 0u);
}

TEST_F(mouse, CloseDisablesOnce) {
  ASSERT_EQ(open_mouse(), 0);
  EXPECT_EQ(close_mouse(), 0);
  EXPECT_EQ(close_mouse(), 0);
  EXPECT_EQ(SIM_MouseDisables(), 1);
  const std::vector<uint8_t> sent = SIM_MouseSent();
  // Ten bytes from opening, then 28 from the first close: one 0xF5 and 27 zeros.
  ASSERT_EQ(sent.size(), 10u + 28u);
  EXPECT_EQ(sent[10], 0xF5);
  EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 11, sent.end()), std::vector<uint8_t>(27, 0));
  uint32_t word = 1;
  EXPECT_EQ(wait_mouse_event(&word), -1);
}

}  // namespace
