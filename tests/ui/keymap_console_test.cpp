// ctest-labels: sim
// Keys pressed by name from the board console reach the key ring, with no
// command thread to take them: `key`, `keymap` and `keymap <w0> <w1>`.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "board/board_event.h"
#include "board/board_rec.h"
#include "common/clock.h"
#include "osd_fixture.h"
#include "ui/keymap.h"
#include "ui/state_table.h"

namespace {

// Runs console command lines and checks both their reply and the maps they leave in the key ring.
// Panel keys such as MENU reach the ring only when ReadPanel() scans the panel, while `key 5`,
// `keymap` with two words and the FAKE key queue their maps directly. No thread empties the ring
// here, so each case calls Drain() wherever the next count must start from zero.
class keymap_console : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    DVR_InitBoardRec(sd_);
    sd_->mon[0].cur_state = &StateFunc_Live;
    Drain();
  }
  void TearDown() override {
    Drain();
    sd_->mon[0].cur_state = nullptr;
    sd_->board_rec = nullptr;
    OsdFixture::TearDown();
  }
  void Drain() {
    uint64_t m;
    while (DVR_TakeBoardKey(sd_, &m)) {
    }
  }
  static std::string Console(const std::string& line) {
    std::vector<std::string> reply;
    SIM_Execute(line, &reply);
    std::string out;
    for (const std::string& r : reply) out += r + "\n";
    return out;
  }
  // Reads the panel as the board event thread does, until a map is queued.
  int ReadPanel() {
    uint64_t maps[kBoardKeySlots];
    for (int scan = 0; scan < 100; ++scan) {
      DVR_HandlePanelKeys(sd_, &last_);
      if (DVR_PeekBoardKeys(sd_, maps, kBoardKeySlots) > 0) return scan;
    }
    return -1;
  }
  // Kept between calls, so that letting MENU go is seen as a change from the pressed map. Starting
  // from the released map makes the first press a change as well.
  uint64_t last_ = KM_ToU64(RELEASE_KEYMAP);  // the panel as the reader last saw it
};

TEST_F(keymap_console, PanelKeyWaitsInTheRing) {
  EXPECT_EQ(Console("key MENU down"), "down MENU\n");
  ASSERT_GE(ReadPanel(), 0);
  // A pressed key is a cleared bit: MENU clears bit 11 of the first word, which turns FFFFFFFF
  // into FFFFF7FF.
  EXPECT_EQ(Console("keymap"), "waiting 1\nFFFFF7FF:FFFFFFFF - Key Pressed : [MENU]\n");
  EXPECT_EQ(Console("key MENU up"), "up MENU\n");
  Drain();
  ASSERT_GE(ReadPanel(), 0);
  EXPECT_EQ(Console("keymap"), "waiting 1\nFFFFFFFF:FFFFFFFF - RELEASE_KEYMAP\n");
  Drain();
  EXPECT_EQ(Console("key ch16 down"), "down ch16\n");
  ASSERT_GE(ReadPanel(), 0);
  EXPECT_EQ(Console("keymap"), "waiting 1\nFF7FFFFF:FFFFFFFF - Key Pressed : [CH16]\n");
  Console("key ch16 up");
}

TEST_F(keymap_console, CodeKeysAndRawMaps) {
  // One code key queues two maps, the press and then the release, without a panel scan. Channel 5
  // clears bit 28, hence EFFFFFFF.
  EXPECT_EQ(Console("key 5"), "press 5\n");
  EXPECT_EQ(Console("keymap"),
            "waiting 2\nEFFFFFFF:FF7FFFFF - Key Pressed : [CH05]\nFFFFFFFF:FFFFFFFF - RELEASE_KEYMAP\n");
  Drain();
  EXPECT_EQ(Console("keymap 0x5A5A5A5A 0x5A5A5A5A"), "queued\n");
  // Only bits 21 and 22 of the second word are clear, and neither has a name, so the listing says
  // Unknown Keymap.
  EXPECT_EQ(Console("keymap 0xFFFFFFFF 0xFF9FFFFF"), "queued\n");
  EXPECT_EQ(Console("keymap"),
            "waiting 2\n5A5A5A5A:5A5A5A5A - Key Pressed : [CH01] [CH03] [CH06] [CH08] [CH09] [CH11] [CH14] [CH16] "
            "[GOTO] [PB] [SEQ] [DOME] [DD] [RIGHT] [ENTER] [ESC] [lock] [Virt:0xA] [dial:0x1] [shuttle:0xA] "
            "[irda:0x5A]\nFFFFFFFF:FF9FFFFF - Key Pressed : Unknown Keymap\n");
  // Covers a missing word, a negative one, one over 32 bits, a word that is no number, an unknown
  // action, an overlong hold and an unknown key. Just the ERR at the very start of the reply is
  // checked.
  for (const char* bad : {"keymap 1", "keymap -1 0", "keymap 0x100000000 0", "keymap x 0", "key MENU sideways",
                          "key MENU hold 99999999", "key nosuchkey"})
    EXPECT_EQ(Console(bad).rfind("ERR", 0), 0u) << bad;
}

// A hold lets go on the clock seam.
TEST_F(keymap_console, HoldReleasesAfterItsTime) {
  CLK_FakeEnable({1'700'000'000, 0});
  EXPECT_EQ(Console("key FAKE hold 500"), "hold FAKE\n");
  uint64_t maps[kBoardKeySlots];
  ASSERT_EQ(DVR_PeekBoardKeys(sd_, maps, kBoardKeySlots), 1);
  EXPECT_EQ(maps[0], KM_ToU64(FAKE_KEYIN_KEYMAP));
  CLK_FakeAdvance(499'000'000);
  EXPECT_EQ(DVR_PeekBoardKeys(sd_, maps, kBoardKeySlots), 1);
  // Completes the 500 ms: at 499 ms the press must still be the one map waiting.
  CLK_FakeAdvance(1'000'000);
  int n = 1;
  // The release may be queued a little after the fake clock moves, so the loop polls against real
  // time, with 60 seconds as its limit.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (n == 1 && std::chrono::steady_clock::now() < bound) {
    n = DVR_PeekBoardKeys(sd_, maps, kBoardKeySlots);
    if (n == 1) std::this_thread::yield();
  }
  // Comes before the assertion, which leaves the test on failure and would otherwise leave the
  // fake clock on.
  CLK_FakeDisable();
  ASSERT_EQ(n, 2);
  EXPECT_EQ(maps[1], KM_ToU64(RELEASE_KEYMAP));
}

}  // namespace
