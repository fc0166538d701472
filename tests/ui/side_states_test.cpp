// Zoom, intercom, the list-page entry and the requests of the serial
// keyboards and the front end.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "common/byte_order.h"
#include "live_fixture.h"
#include "ui/menu_draw.h"

namespace {

using livetest::LiveFixture;

// Puts monitor 0 in the zoom, intercom or list-page state and sends keys, or calls
// StateFunc_Call_Background and StateFunc_Direct_Goto directly. Outcomes are read from the
// fixture's logs, the state id and the screen text.
class side_states : public LiveFixture {};

TEST_F(side_states, ZoomLeftAndRightHeldMoveLeftOnly) {
  MonDesc& m = sd_->mon[0];
  m.cur_state = &StateFunc_ZoomIn;
  const Keymap both = Down(kKeyLeft | kKeyRight);
  // The same map as current and previous keys makes this a hold rather than a fresh press.
  EXPECT_EQ(Key(both, both), 0);
  ASSERT_EQ(zooms.size(), 1u);
  EXPECT_EQ(zooms[0], std::make_pair(-4, 0));
}

TEST_F(side_states, IntercomIgnoresChannelOneAndEndsOnAHeldChannel) {
  MonDesc& m = sd_->mon[0];
  m.prev_state = &StateFunc_Live;
  m.cur_state = &StateFunc_Intercom;
  *UI_IntercomChannel() = 0;
  EXPECT_EQ(Key(Ch(1)), 0);
  EXPECT_EQ(*UI_IntercomChannel(), 0);
  EXPECT_EQ(splits, 0);
  Key(Ch(3));
  EXPECT_EQ(*UI_IntercomChannel(), 3);
  EXPECT_EQ(StateId(), kStateIntercomIdx);
  // Channel 3 was a fresh press above and selected the channel; with the same map as the previous
  // keys it counts as held and ends the intercom.
  EXPECT_EQ(Key(Ch(3), Ch(3)), 1);
  EXPECT_EQ(StateId(), kStateLiveIdx);
}

TEST_F(side_states, CallBackgroundRefusesAChannelPastTheAnalogOnes) {
  EXPECT_EQ(StateFunc_Call_Background(20, sd_), 0);
  EXPECT_TRUE(call_ch.empty());
  EXPECT_EQ(StateFunc_Call_Background(3, sd_), 1);
  EXPECT_EQ(call_ch, std::vector<int>{3});
}

// Daylight saving from the last Sunday of March 02:00 to the last Sunday
// of October 03:00, one hour; the zone is UTC. 02:30 on 28 March 2021 does
// not exist: playback starts where summer time begins.
TEST_F(side_states, DirectGotoInsideTheSkippedHourStartsAtDaylightSaving) {
  // Packs month (from 0), week, weekday, hour, minute and shift into one word; week 4 means the
  // last one. rule(2, 4, 2) gives 0x280401E0: March, last Sunday, 02:00, 60 minutes.
  auto rule = [](uint32_t month, uint32_t week, uint32_t hour) {
    return month << 28 | week << 25 | 0u << 22 | hour << 17 | 0u << 11 | 60u << 3;
  };
  wr_be16(pCfg->raw, kCfgDstFlags, 1);
  wr_be32(pCfg->raw, kCfgDstStartRule, rule(2, 4, 2));
  wr_be32(pCfg->raw, kCfgDstEndRule, rule(9, 4, 3));
  pCfg->raw[kCfgTimeZoneIndex] = 25;
  struct tm when = {};
  when.tm_year = 121, when.tm_mon = 2, when.tm_mday = 28, when.tm_hour = 2, when.tm_min = 30;
  struct tm start = when;
  start.tm_min = 0;
  StateFunc_Direct_Goto(&when, 0, sd_);
  // Stays -1 if no start command was logged, which fails the comparison; with several, the last
  // one counts.
  int started = -1;
  for (const auto& c : pb)
    if (c.cmd == 1) started = c.value;
  EXPECT_EQ(started, static_cast<int>(timegm(&start)));
  EXPECT_EQ(StateId(), kStatePlaybackIdx);
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring[0].w0 & kKeyEsc, 0u);
}

TEST_F(side_states, EmptyListPageSaysNoItems) {
  ListDesc empty{};
  sd_->curr_list = &empty;
  MonDesc& m = sd_->mon[0];
  m.cur_node = FindOptByName("List Page");
  ASSERT_NE(m.cur_node, nullptr);
  m.cur_state = &StateFunc_EnterListPage;
  EXPECT_EQ(Key(Down(kKeyEnter)), 99);
  EXPECT_NE(SIM_ScreenText(0, false).find("No available items!"), std::string::npos);
  EXPECT_EQ(StateId(), kStateListMenuIdx);
  // The list is a local of this test, so the descriptor must drop the pointer before it goes out
  // of scope.
  sd_->curr_list = nullptr;
}

}  // namespace
