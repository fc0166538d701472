// The dome state's records as the dome control receives them.
#include <gtest/gtest.h>

#include "common/config_layout.h"
#include "play_fixture.h"

namespace {

using playtest::Ch;
using playtest::Keys;

// Feeds key maps to the dome state handler and checks the records the fixture collects in domes,
// together with the stored speed, the screen text and the monitor's state. SetUp shows channel 0
// in the window and gives its camera record protocol 2, address 7 and speed 50, which the expected
// blocks repeat. cam_ points into the raw config, so the tests seed and read the stored speed
// through it. domes keeps growing, so a test that sends more than once clears it in between.
class dome_state : public playtest::PlayFixture {
 protected:
  void SetUp() override {
    PlayFixture::SetUp();
    sd_->mon[0].cur_state = &StateFunc_Dome;
    sd_->mon[0].sp_mode_idx = 0;
    sd_->mon[0].ch_list[0] = &sd_->mon[0].ch_order[0];
    cam_ = pCfg->raw + CFG_CamRecOff(0);
    cam_[kCamDomeProtocol] = 2;
    cam_[kCamDomeAddress] = 7;
    cam_[kCamPtzSpeed] = 50;
  }
  int Dome(Keymap now, Keymap before = RELEASE_KEYMAP) { return Call(StateFunc_Dome, now, before); }
  uint8_t* cam_ = nullptr;
};

TEST_F(dome_state, StoredSpeedOutsideRangeIsRepairedTo100) {
  // The legal range is 1 to 100. The repaired value is written back and used by the same key
  // press, so LEFT already moves at -100.
  for (int stored : {0, 101, 255}) {
    cam_[kCamPtzSpeed] = static_cast<uint8_t>(stored);
    domes.clear();
    Dome(Keys(kKeyLeft));
    EXPECT_EQ(cam_[kCamPtzSpeed], 100) << stored;
    ASSERT_EQ(domes.size(), 1u);
    EXPECT_EQ(domes[0].func, 5);
    EXPECT_EQ(domes[0].block[2], -100) << stored;
    EXPECT_EQ(domes[0].source, 6);
    EXPECT_EQ(domes[0].block[0], 2);
    EXPECT_EQ(domes[0].block[1], 7);
  }
}

TEST_F(dome_state, SpeedKeysWrap) {
  struct Case {
    // Channel numbers count from 0: 2 lowers the speed and 3 raises it, wrapping between 1 and
    // 100.
    int ch, from, to;
  } cases[] = {{2, 1, 100}, {3, 100, 1}, {2, 50, 49}, {3, 50, 51}};
  for (const Case& c : cases) {
    cam_[kCamPtzSpeed] = static_cast<uint8_t>(c.from);
    // The same map in both places makes the speed key a held one.
    Dome(Ch(c.ch), Ch(c.ch));
    EXPECT_EQ(cam_[kCamPtzSpeed], c.to) << "CH" << c.ch + 1 << " from " << c.from;
  }
}

TEST_F(dome_state, LeftAndRightTogetherMoveOnceAndStopOnce) {
  Dome(Keys(kKeyLeft | kKeyRight));
  ASSERT_EQ(domes.size(), 1u);
  EXPECT_EQ(domes[0].func, 5);
  EXPECT_EQ(domes[0].block[2], 50) << "RIGHT, the last one seen";
  EXPECT_EQ(domes[0].block[7], -1);
  domes.clear();
  // Nothing is down now and both keys were down before, which is a release; it must give one stop,
  // not one for each key.
  Dome(RELEASE_KEYMAP, Keys(kKeyLeft | kKeyRight));
  ASSERT_EQ(domes.size(), 1u);
  EXPECT_EQ(domes[0].func, 4);
  EXPECT_EQ(domes[0].block[2], 1);
  EXPECT_EQ(domes[0].block[3], 0);
  EXPECT_EQ(domes[0].block[4], 0);
}

TEST_F(dome_state, Ch2HidesAndShowsTheHint) {
  ShowDomeHintScreen(0, 0);
  ASSERT_NE(Screen().find("Hint Screen"), std::string::npos);
  Dome(Ch(1));
  EXPECT_EQ(Screen().find("Hint Screen"), std::string::npos);
  Dome(Ch(1));
  EXPECT_NE(Screen().find("Hint Screen"), std::string::npos);
  EXPECT_NE(Screen().find("Move Speed 050%"), std::string::npos);
}

TEST_F(dome_state, PresetKeysByModelAndBrand) {
  // At brand 0, model 0, keys 8 and 15 give presets 1 and 8, an offset of 7. At model 96 preset 1
  // moves to key 10 and key 8 sends none.
  struct Case {
    uint32_t brand, model;
    int key;     // 0-based channel key pressed
    int preset;  // 0: none sent
  } cases[] = {
      {0, 0, 8, 1},    {0, 0, 15, 8},    {0, 96, 8, 0},    {0, 96, 10, 1},  {14, 0, 8, 1},
      {14, 96, 10, 0}, {14, 104, 10, 0}, {14, 6, 15, 0},   {14, 8, 12, 0},  {14, 128, 10, 0},
  };
  for (const Case& c : cases) {
    sd_->brand_id = c.brand;
    sd_->model_id = c.model;
    domes.clear();
    Dome(Ch(c.key));
    // Stays 0 when no func 7 record arrives, which is how a case expects no preset.
    int preset = 0;
    for (const tDomeCall& d : domes)
      if (d.func == 7) preset = d.block[8];
    EXPECT_EQ(preset, c.preset) << "brand " << c.brand << " model " << c.model << " key " << c.key + 1;
  }
}

TEST_F(dome_state, NoCameraRecordSendsNothing) {
  // Static, so the pointer left in ch_list stays valid after the test body returns.
  static uint8_t empty_window = 32;
  sd_->mon[0].ch_list[0] = &empty_window;
  EXPECT_EQ(Dome(Keys(kKeyLeft)), 0);
  EXPECT_TRUE(domes.empty());
}

TEST_F(dome_state, CallHeldMovesTheDomeMenuCursor) {
  // CALL is in both maps and so is held; UP is only in now and so is the new press.
  Dome(Keys(kKeyCall | kKeyUp), Keys(kKeyCall));
  ASSERT_EQ(domes.size(), 1u);
  EXPECT_EQ(domes[0].func, 14);
  EXPECT_EQ(domes[0].block[3], -1);
}

TEST_F(dome_state, EscLeavesForLiveViewOnTheDomeChannel) {
  MonDesc& m = sd_->mon[0];
  m.ch_list[0] = &m.ch_order[5];
  // SetUp prepared camera 0 only, so camera 5 gets its own speed within 1 to 100.
  pCfg->raw[CFG_CamRecOff(5) + kCamPtzSpeed] = 40;
  EXPECT_EQ(Dome(Keys(kKeyEsc)), 1);
  EXPECT_EQ(Cur(), &StateFunc_Live);
  EXPECT_EQ(m.prev_state.load(), &StateFunc_Dome);
  EXPECT_EQ(m.redraw, 3);
  EXPECT_EQ(*m.ch_list[0], 5);
  ASSERT_EQ(domes.size(), 1u);
  EXPECT_EQ(domes[0].func, 4);
  EXPECT_EQ(domes[0].cam, 5);
}

}  // namespace
