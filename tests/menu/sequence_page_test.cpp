// The "Sequence Setup" page: the step editor's keys and drawing, the dwell
// and the cut of stored steps at build.
#include <gtest/gtest.h>

#include <string>

#include "common/byte_order.h"
#include "common/state/keymap.h"
#include "core/seq_mode.h"
#include "event_page_fixture.h"
#include "menu/callback_sequence.h"
#include "menu/menu_install.h"
#include "sim/board.h"
#include "ui/osd_text.h"

namespace {

// Option ids. The schedule ids also serve as the key by which DVR_GetSeqDesc finds the matching
// sequence.
constexpr int kMainDwell = 325, kMainSchedule = 326, kMatrix4Schedule = 341;

// The tests put steps into the stored sequence through d_, open the editor with EnterSchedule and
// feed it key maps through Key. What is on screen comes from GridRow and what is stored from
// Stored, so the two can be compared before and after ENTER or ESC. Stored steps count channels
// from 0, while the keys and the screen count from 1.
class sequence_page : public evttest::EventPage {
 protected:
  void SetUp() override {
    EventPage::SetUp();
    MENU_InstallOps();
    ASSERT_EQ(DVR_GetSeqDesc(kMainSchedule, &d_), 0);
    // The whole configuration is saved before the flag below is changed, so the one assignment in
    // TearDown undoes the flag as well.
    saved_cfg_ = *pCfg;
    saved_dst_ = rd_be16(pCfg->raw, kCfgDstFlags);
    wr_be16(pCfg->raw, kCfgDstFlags, saved_dst_ | 2);  // key beeps off: they sleep
    sd_->total_chnr = 4;
  }
  void TearDown() override {
    *pCfg = saved_cfg_;
    EventPage::TearDown();
  }
  // Writes the count and that many steps, and leaves the places past the count as they were. The
  // caller must not give more steps than the sequence has places; the main one takes four.
  void Store(std::initializer_list<int> steps) {
    *d_.count = static_cast<uint8_t>(steps.size());
    int i = 0;
    for (int s : steps) *d_.pos[i++] = static_cast<uint8_t>(s);
  }
  // Enters the main monitor's step editor as the menu does.
  void EnterSchedule() {
    MonDesc& m = sd_->mon[0];
    m.cur_node = Rec(kMainSchedule);
    // The state must be set before any key is sent, because Key calls the routine of whatever
    // state the monitor is in.
    m.prev_state = &StateFunc_Menu;
    m.cur_state = &StateFunc_SetMonSeq;
    EXPECT_EQ(Event(kMainSchedule, kOptEvEnter), 99);
  }
  // The second argument says that no key was down before, so each call counts as a new press and
  // the same key can be sent twice in a row.
  int32_t Key(uint64_t map) {
    const int32_t r = sd_->mon[0].cur_state.load()->routine(map, kNoKeys, 0, sd_);
    return r;
  }
  // The mask has the channel's bit set, but the routine takes pressed keys as cleared bits, hence
  // the inversion.
  static uint64_t ChKey(int n) { return ~KM_ToU64(KM_ChannelMask(n)); }
  int32_t Ch(int n) { return Key(ChKey(n)); }
  // Adds 1 to each step and a space after it, the last one too: stored 0, 2 reads "1 3 ". An empty
  // list gives an empty string.
  std::string Stored() {
    std::string s;
    for (int i = 0; i < *d_.count; ++i) s += std::to_string(*d_.pos[i] + 1) + " ";
    return s;
  }
  static std::string GridRow() { return Rows()[static_cast<size_t>(gOsdTopRow + 1)]; }

  tSeqDesc d_{};
  tDVRConfig saved_cfg_{};
  uint16_t saved_dst_ = 0;
};

TEST_F(sequence_page, ChannelKeysFillTheListAndEnterStoresIt) {
  Store({});
  EnterSchedule();
  // Channel 3 is entered twice on purpose: a channel may appear in several steps.
  for (int n : {1, 3, 3, 2}) EXPECT_EQ(Ch(n), 99) << n;
  EXPECT_EQ(Ch(4), 99);  // full: refused
  const std::string row = GridRow();
  // Each place is three cells wide, two for the number and one for the '>', which the last place
  // leaves blank.
  EXPECT_EQ(row.substr(16, 13), " 1> 3> 3> 2  ") << row;
  // Column offset 11 is the third cell of the fourth place (3 * 3 + 2). Its colour must differ
  // from that of the first place.
  EXPECT_EQ(Attr(0, 16 + 11, gOsdTopRow + 1), 14);
  EXPECT_EQ(Attr(0, 16, gOsdTopRow + 1), 3);
  EXPECT_EQ(Stored(), "");  // nothing stored before ENTER
  EXPECT_EQ(Key(Press(kKeyEnter)), 1);
  EXPECT_EQ(Stored(), "1 3 3 2 ");
  EXPECT_EQ(sd_->mon[0].cur_node, Rec(324));
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_Menu);
}

TEST_F(sequence_page, RefusedKeysAndEscapeKeepTheStoredList) {
  Store({1});
  EnterSchedule();
  const struct {
    const char* what;
    uint64_t map;
    int32_t want;
  } cases[] = {
      {"CH5 past the enabled channels", ChKey(5), 0},
      {"LEFT removes the last step", Press(kKeyLeft), 99},
      {"LEFT on an empty list", Press(kKeyLeft), 99},
      {"CH3", ChKey(3), 99},
  };
  // The cases share one editor, so their order matters: the list goes from "2" through the refused
  // CH5 to empty, stays empty, and ends as "3".
  for (const auto& c : cases) EXPECT_EQ(Key(c.map), c.want) << c.what;
  EXPECT_EQ(GridRow().substr(16, 13), " 3>__>__>__  ");
  EXPECT_EQ(Key(Press(kKeyEsc)), 1);
  // The editor held "3" when ESC was pressed, so "2 " shows that it worked on a copy.
  EXPECT_EQ(Stored(), "2 ");
  EXPECT_EQ(sd_->mon[0].cur_node, Rec(324));
}

TEST_F(sequence_page, DwellOutOfRangeLoadsAndStoresAsFive) {
  const struct {
    uint8_t stored, want;
  } cases[] = {{0, 5}, {121, 5}, {1, 1}, {120, 120}};
  for (const auto& c : cases) {
    *d_.dwell = c.stored;
    Load(kMainDwell);
    EXPECT_EQ(Value(kMainDwell), c.want);
    // The correction is also written back on load, not just shown.
    EXPECT_EQ(*d_.dwell, c.want);
  }
  Change(kMainDwell, 0, 30);
  EXPECT_EQ(*d_.dwell, 30);
}

TEST_F(sequence_page, BuildCutsStepsPastTheEnabledChannels) {
  // Channel 8 does not exist among four, so the list is cut to two steps.
  Store({0, 1, 8});
  *d_.pos[3] = 2;
  EXPECT_EQ(Event(kMainSchedule, kOptEvBuild), 2);
  EXPECT_EQ(Stored(), "1 2 ");
  EXPECT_EQ(*d_.pos[2], 0);
  // This place lay past the count and held a valid channel, yet it is cleared too: the cut leaves
  // nothing behind it.
  EXPECT_EQ(*d_.pos[3], 0);

  Store({0, 1, 2, 3});  // all valid: untouched
  EXPECT_EQ(Event(kMainSchedule, kOptEvBuild), 2);
  EXPECT_EQ(Stored(), "1 2 3 4 ");
}

TEST_F(sequence_page, LongListsWrapEightPlacesARow) {
  // With ten channels enabled, the nine steps 0 to 8 are all valid and none is cut.
  sd_->total_chnr = 10;
  tSeqDesc m4{};
  ASSERT_EQ(DVR_GetSeqDesc(kMatrix4Schedule, &m4), 0);
  *m4.count = 9;
  for (int i = 0; i < 9; ++i) *m4.pos[i] = static_cast<uint8_t>(i);
  MonDesc& m = sd_->mon[0];
  m.cur_node = Rec(kMatrix4Schedule);
  // The event is sent directly because EnterSchedule is tied to the main monitor. No keys follow,
  // so the state need not be set.
  EXPECT_EQ(Event(kMatrix4Schedule, kOptEvEnter), 99);
  const std::vector<std::string> rows = Rows();
  // Eight places of three cells fill the 24 columns exactly, and the row still ends in '>' because
  // the list goes on below.
  EXPECT_EQ(rows[static_cast<size_t>(gOsdTopRow + 1)].substr(11, 24), " 1> 2> 3> 4> 5> 6> 7> 8>");
  // The ninth step is followed by one empty place without a '>', which ends the list.
  EXPECT_EQ(rows[static_cast<size_t>(gOsdTopRow + 2)].substr(11, 7), " 9>__  ");
}

}  // namespace
