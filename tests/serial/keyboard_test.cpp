// The keyboard registry: which protocol a brand's frames go to, the key
// codes pressed as key maps with their release on the clock seam, and the
// key-map pacing rule the board's sender asks for.
#include "serial/keyboard.h"

#include <gtest/gtest.h>

#include "board/main_up_ops.h"
#include "core/alarm_ops.h"
#include "core/startup_modules.h"
#include "kb_peer.h"
#include "serial/dome.h"
#include "serial/serial_install.h"

namespace {

using kbtest::Channel;
using kbtest::Keys;
using kbtest::Pressed;

class keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    Keyboard_ResetCtx();
    kbtest::InstallRecorder();
    Keyboard_SetKeyTarget(target_.sd());
    CLK_FakeEnable({1700000000, 0});
    CLK_FakeAutoAdvance(true);
    t0_ = CLK_MonoMs();
  }
  void TearDown() override {
    CLK_FakeDisable();
    Keyboard_ResetCtx();
    Keyboard_ResetDownOps();
  }
  kbtest::Target target_;
  int64_t t0_ = 0;
};

// Each code's maps and their times after the press (ms); held keys stay
// until a release code.
struct CodeCase {
  const char* what;
  std::vector<int> codes;
  std::vector<int> results;
  std::vector<std::pair<Keymap, int64_t>> maps;
};

TEST_F(keyboard, CodesPressKeysAndReleaseThemOnTheClock) {
  const Keymap kRel = RELEASE_KEYMAP;
  const CodeCase cases[] = {
      {"channel 9 of 8", {9}, {0}, {}},
      {"channel 8", {8}, {1}, {{Channel(8), 0}, {kRel, 100}}},
      {"UP held until 17", {30, 17}, {1, 1}, {{Pressed(kKeyUp), 0}, {kRel, 0}}},
      {"LEFT released", {37}, {1}, {{Pressed(kKeyLeft), 0}, {kRel, 100}}},
      {"CALL held until 59", {39, 59}, {1, 1}, {{Pressed(kKeyCall), 0}, {kRel, 100}}},
      {"UP and LEFT", {33}, {1}, {{Pressed(kKeyUp | kKeyLeft), 0}}},
      {"lock", {23}, {1}, {{{0xFFFFFFFFu, ~kKm1Lock}, 0}, {kRel, 100}}},
      {"COPY", {58}, {1}, {{Pressed(kKeyCopy), 0}, {kRel, 100}}},
      {"ignored codes", {0, 40, 56, 60}, {0, 0, 0, 0}, {}},
  };
  for (const CodeCase& c : cases) {
    kbtest::InstallRecorder();
    const int64_t start = CLK_MonoMs();
    std::vector<int> results;
    for (int code : c.codes) results.push_back(Keyboard_EmulateKey(code));
    EXPECT_EQ(results, c.results) << c.what;
    const std::vector<kbtest::KeyEvent> got = Keys();
    ASSERT_EQ(got.size(), c.maps.size()) << c.what << ": " << kbtest::Show(got);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].map, c.maps[i].first) << c.what << " map " << i;
      EXPECT_EQ(got[i].ms - start, c.maps[i].second) << c.what << " map " << i;
    }
  }
}

TEST_F(keyboard, NothingIsPressedWithoutAKeyTarget) {
  Keyboard_SetKeyTarget(nullptr);
  EXPECT_EQ(Keyboard_EmulateKey(3), 0);
  EXPECT_EQ(Keyboard_EmulateKey(18), 0);
  EXPECT_TRUE(Keys().empty());
}

TEST_F(keyboard, TheBrandPicksOneProtocol) {
  Keyboard_SetUnitId(1);
  const uint8_t rqsl[6] = {0x01, 0x05, 0xA0, '0', '3', 0x01 ^ 0x05 ^ 0xA0 ^ '0' ^ '3'};
  const uint8_t morvane[9] = {0xFF, 0x07, 0x08, 0x02, 0x00, 0x05, 0x31, 0x00, 0xB9};
  int slot = -1;
  EXPECT_EQ(Keyboard_CheckFrame(rqsl, 6, &slot), 6);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(Keyboard_CheckFrame(morvane, 9, &slot), -1);
  target_.sd()->brand_id = kKeyboardMorvaneBrand;
  slot = -1;
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(Keyboard_CheckFrame(rqsl, n, &slot), -1) << n;
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(Keyboard_CheckFrame(morvane, 9, &slot), 9);
  EXPECT_EQ(slot, 1);
}

TEST_F(keyboard, TheUnitIdIsAlsoTheDomesKeyboardAddress) {
  EXPECT_EQ(Keyboard_SetUnitId(226), 0);
  EXPECT_EQ(Keyboard_Ctx()->unit_id.load(), 226);
  EXPECT_EQ(Dome_GetUnitId(), 226u);
}

TEST(keyboard_interval, RemainsUntilTheIntervalHasPassed) {
  struct Case {
    timeval now, last;
    timespec interval;
    int result;
    timespec left;
  } cases[] = {
      {{10, 200000}, {10, 0}, {0, 500000000}, 1, {0, 300000000}},
      {{10, 600000}, {10, 0}, {0, 500000000}, -1, {0, 500000000}},
      {{10, 500000}, {10, 0}, {0, 500000000}, 0, {0, 500000000}},
      {{10, 0}, {10, 0}, {0, 500000000}, 0, {0, 500000000}},
      {{9, 900000}, {10, 0}, {0, 500000000}, -1, {0, 500000000}},
      {{11, 100000}, {10, 900000}, {1, 0}, 1, {0, 800000000}},  // a borrowed second
  };
  SERIAL_InstallOps();
  for (auto* fn : {&Keyboard_IntervalRemain, MAIN_UpOps()->Keyboard_IntervalRemain}) {
    for (const Case& c : cases) {
      timespec in = c.interval;
      EXPECT_EQ(fn(&c.now, &c.last, &in), c.result) << c.now.tv_sec << "." << c.now.tv_usec;
      EXPECT_EQ(in.tv_sec, c.left.tv_sec);
      EXPECT_EQ(in.tv_nsec, c.left.tv_nsec) << c.now.tv_sec << "." << c.now.tv_usec;
    }
  }
  MAIN_ResetUpOps();
  CORE_ResetStartupUpOps();
  CORE_ResetAlarmUiOps();
}

}  // namespace
