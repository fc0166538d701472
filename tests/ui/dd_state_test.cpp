// The manual digital deterrent: the source cycle, the custom number, the
// clips played and the factory restore under the temp root.
#include <gtest/gtest.h>

#include <unistd.h>

#include "play_fixture.h"
#include "ui/play_state_ops.h"

namespace {

using playtest::Ch;
using playtest::Keys;
using playtest::WithCh;

// Feeds key maps to the manual deterrent handler and checks the screen text, the clip files under
// the fixture's root and the plays asked for. SetUp puts a recording lambda in the play ops table,
// so each play lands in the shared g_plays list. The handler keeps its source between calls, so
// SetUp first steps it to "follow event setup"; the tests count their RIGHT presses from there.
struct Play {
  int ch, mode, clip;
  bool operator==(const Play&) const = default;
};
std::vector<Play> g_plays;

class dd_state : public playtest::PlayFixture {
 protected:
  void SetUp() override {
    PlayFixture::SetUp();
    g_plays.clear();
    UI_PlayStateOps()->DVR_PlayDeterrentClip = [](int ch, int mode, int clip) {
      g_plays.push_back({ch, mode, clip});
      return 0;
    };
    // Leaving resets the number; RIGHT brings the source round to the event setup.
    Dd(Keys(kKeyEsc));
    sd_->mon[0].cur_state = &StateFunc_SendDigitalDeterrent;
    // The cycle has three sources, so three presses are enough from wherever the last test left
    // it.
    for (int i = 0; i < 3 && !Shows("follow event setup"); ++i) Dd(Keys(kKeyRight));
    // Wipes the text of the presses above, so Shows can only match what the test's own keys draw.
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    g_plays.clear();
  }
  void TearDown() override {
    UI_ResetPlayStateOps();
    PlayFixture::TearDown();
  }
  // With the default before, a key in now reads as newly pressed; the same map in both reads as
  // held.
  int Dd(Keymap now, Keymap before = RELEASE_KEYMAP) { return Call(StateFunc_SendDigitalDeterrent, now, before); }
  bool Shows(const char* text) { return Screen().find(text) != std::string::npos; }
  std::string Clip(int n) {
    char name[64];
    snprintf(name, sizeof(name), "/mtd0/digital_deterrent/deterrent_%02d.adpcm", n);
    return root_.path() + name;
  }
};

TEST_F(dd_state, RightCyclesDefaultCustomFollow) {
  Dd(Keys(kKeyRight));
  EXPECT_TRUE(Shows("default sound"));
  Dd(Keys(kKeyRight));
  EXPECT_TRUE(Shows("Sound_N"));
  EXPECT_TRUE(Shows("N=01"));
  Dd(Keys(kKeyRight));
  EXPECT_TRUE(Shows("follow event setup"));
}

TEST_F(dd_state, CustomNumberWraps) {
  Dd(Keys(kKeyRight));
  Dd(Keys(kKeyRight));
  // The number runs 1 to 50: DOWN from 1 wraps to 50, and UP from 50 wraps to 1.
  Dd(Keys(kKeyDown));
  EXPECT_TRUE(Shows("N=50"));
  Dd(Keys(kKeyUp));
  EXPECT_TRUE(Shows("N=01"));
}

TEST_F(dd_state, LeavingResetsTheNumberOnly) {
  Dd(Keys(kKeyRight));
  Dd(Keys(kKeyRight));
  Dd(Keys(kKeyUp));
  Dd(Keys(kKeyUp));
  ASSERT_TRUE(Shows("N=03"));
  EXPECT_EQ(Dd(Keys(kKeyEsc)), 1);
  EXPECT_EQ(Cur(), &StateFunc_Live);
  EXPECT_EQ(g_plays.back(), (Play{16, 0, 0})) << "every channel stopped";
  // Back in: still a custom source, counting from 1 again.
  sd_->mon[0].cur_state = &StateFunc_SendDigitalDeterrent;
  // 1 + 1 = 2; without the reset on ESC this would show 04.
  Dd(Keys(kKeyUp));
  EXPECT_TRUE(Shows("N=02"));
}

TEST_F(dd_state, TwoChannelKeysPlayBothAndShowTheLast) {
  Dd(Keys(kKeyRight));  // default sound: no file needed
  EXPECT_EQ(Dd(WithCh(Ch(1), 4)), 0);
  EXPECT_EQ(g_plays, (std::vector<Play>{{1, 2, 99}, {4, 2, 99}}));
  EXPECT_EQ(sd_->mon[0].sp_mode_idx, 0);
  EXPECT_EQ(*sd_->mon[0].ch_list[0], 4);
  EXPECT_EQ(sd_->audio.route, 5);
}

TEST_F(dd_state, MissingCustomClipWarns) {
  Dd(Keys(kKeyRight));
  Dd(Keys(kKeyRight));
  // The warning depends on clip 1 being absent from the temp root.
  ASSERT_FALSE((access(Clip(1).c_str(), F_OK) == 0));
  EXPECT_EQ(Dd(Keys(kKeyEnter)), kStateBoxShown);
  EXPECT_TRUE(Shows("Sound File is UNDEFINED!"));
  EXPECT_EQ(Cur(), &StateFunc_AnyKeyReturn);
  EXPECT_EQ(sd_->mon[0].prev_state.load(), &StateFunc_SendDigitalDeterrent);
  EXPECT_TRUE(g_plays.empty());
}

TEST_F(dd_state, FactoryRestoreCopiesTheSixteenClips) {
  const Keymap all = Keys(kKeyDome | kKeyMode | kKeySeq | kKeyPb);
  Dd(all, all);
  for (int n = 1; n <= 16; ++n) EXPECT_TRUE((access(Clip(n).c_str(), F_OK) == 0)) << n;
  EXPECT_FALSE((access(Clip(17).c_str(), F_OK) == 0));
  // A restored clip plays as custom sound 1.
  Dd(Keys(kKeyRight));
  Dd(Keys(kKeyRight));
  Dd(Keys(kKeyEnter));
  EXPECT_EQ(Cur(), &StateFunc_SendDigitalDeterrent);
  // ENTER without a channel key plays on all sixteen channels, and the restore itself adds no
  // play.
  EXPECT_EQ(g_plays.size(), 16u);
  EXPECT_EQ(g_plays[0], (Play{0, 2, 1}));
}

}  // namespace
