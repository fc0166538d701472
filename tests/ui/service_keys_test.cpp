// The service combinations (ESC + ENTER + a channel key on monitor 0) and
// the reboot map: where they act, how long channel key 3 must be held, and
// the menus' authority they need while passwords protect the menus.
#include <gtest/gtest.h>

#include <string>

#include "cmd_fixture.h"

namespace {

using cmdtest::CmdFixture;

class service_keys : public CmdFixture {
 protected:
  // ESC and ENTER held, then the channel key joins them.
  void Combo(int ch) {
    Key(Press(kKeyEsc | kKeyEnter));
    Key(PressCh(kKeyEsc | kKeyEnter, ch));
  }
};

TEST_F(service_keys, ExitCombinationWorksOnMonitorZeroOnly) {
  sd_->monbits_on = 0x3;
  sd_->cur_mon = 1;
  Combo(1);
  EXPECT_TRUE(exits.empty()) << "monitor 1";
  Key(RELEASE_KEYMAP);
  sd_->cur_mon = 0;
  Combo(1);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].type, kExitTypeExit);
  EXPECT_EQ(exits[0].flags, 1);
}

TEST_F(service_keys, ChannelThreeHeldExactlyFourSecondsDoesNothingThenPurgesOnce) {
  Combo(3);  // the first sighting
  Advance(4);
  Key(PressCh(kKeyEsc | kKeyEnter, 3));
  EXPECT_EQ(purges, 0) << "exactly 4 s";
  Advance(1);
  Key(PressCh(kKeyEsc | kKeyEnter, 3));
  EXPECT_EQ(purges, 1);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].type, kExitTypeHalt) << "the halt after the purge";
  Advance(10);
  Key(PressCh(kKeyEsc | kKeyEnter, 3));
  EXPECT_EQ(purges, 1) << "once";
}

TEST_F(service_keys, ReleasingChannelThreeRestartsTheHold) {
  Combo(3);
  Advance(3);
  Key(Press(kKeyEsc | kKeyEnter));
  Key(PressCh(kKeyEsc | kKeyEnter, 3));
  Advance(3);
  Key(PressCh(kKeyEsc | kKeyEnter, 3));
  EXPECT_EQ(purges, 0);
}

TEST_F(service_keys, ReportedFailedPurgeLeavesAMessageAndAnyKeyReturn) {
  UI_CmdThreadOps()->purge_all_record = [] { return ++self->purges, -1; };
  Combo(3);
  Advance(5);
  Key(PressCh(kKeyEsc | kKeyEnter, 3));
  EXPECT_EQ(purges, 1);
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_AnyKeyReturn);
  EXPECT_EQ(sd_->mon[0].prev_state.load(), &StateFunc_Live);
  std::string screen;
  for (const std::string& r : Rows(0)) screen += r + "\n";
  EXPECT_NE(screen.find("Purging fails due to disk busy"), std::string::npos) << screen;
}

struct Refusal {
  const char* name;
  int ch;  // 0: the reboot map
  int hold_s;
};

// Protection on and a rank-50 user: every action is refused with message
// 214 and nothing runs.
TEST_F(service_keys, ProtectedMenusRefuseEveryActionToALowRank) {
  const Refusal cases[] = {{"exit", 1, 0}, {"blind upgrade", 2, 0}, {"purge", 3, 5}, {"test mode", 4, 0},
                           {"reboot map", 0, 0}};
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    pCfg->raw[kCfgPassword] = 1;
    sd_->mon[0].login = 50;
    sd_->mon[0].cur_state = sd_->mon[0].prev_state = &StateFunc_Live;
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    if (c.ch == 0) {
      Key({0x5A5A5A5Au, 0x5A5A5A5Au});
    } else {
      Combo(c.ch);
      if (c.hold_s) {
        Advance(c.hold_s);
        Key(PressCh(kKeyEsc | kKeyEnter, c.ch));
      }
    }
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(purges, 0);
    EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_AnyKeyReturn);
    std::string screen;
    for (const std::string& r : Rows(0)) screen += r + "\n";
    EXPECT_NE(screen.find("proper authority"), std::string::npos) << screen;
    Key(RELEASE_KEYMAP);
  }
}

TEST_F(service_keys, RebootMapWithoutProtectionReboots) {
  EXPECT_EQ(Key({0x5A5A5A5Au, 0x5A5A5A5Au}), kCmdLoopEnd);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].type, kExitTypeReboot);
  EXPECT_EQ(exits[0].flags, 3);
}

}  // namespace
