// Value editing: the steps of each argument type, typed digits, apply with
// its question, and ESC putting back every element the edit changed.
#include <gtest/gtest.h>

#include <ctime>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/local_time.h"
#include "menu_state_fixture.h"

namespace {

using menutest::MenuCh;
using menutest::K;

// Takes the month from 1 and reads the fields as UTC, so the host's zone has no effect on the
// expected values.
time_t Utc(int y, int mo, int d, int h = 0, int mi = 0) {
  struct tm tm {};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi;
  return timegm(&tm);
}
struct tm Fields(int32_t v) {
  // Going through the unsigned type keeps a stored value with the top bit set a time after January
  // 2038 and not one before 1970.
  const time_t t = static_cast<uint32_t>(v);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return tm;
}

// Each test starts in the value-change state on a page with one integer item of range 1 to 65535.
// Press, Hold and Run send keys through that state, while Step calls the stepping function
// directly and so leaves out the key handling.
class value_change : public menutest::MenuStateFixture {
 protected:
  void SetUp() override {
    MenuStateFixture::SetUp();
    page_ = Page("Value Page");
    port_ = Value("Port", ARGTYPE_INT, 1, 65535);
    Ring(page_, {port_});
    Show(page_, port_, &StateFunc_ValueChange);
  }
  // Uses the same saved values and changed marks as the state, so a step made here is recorded as
  // a key's would be. A repeat of 0 stands for a fresh press.
  int Step(OptDesc* item, int delta, int repeat) {
    return opt_arg_change(0, sd_, item, gOptEdit.saved, gOptEdit.changed, delta, repeat);
  }
  OptDesc* page_ = nullptr;
  OptDesc* port_ = nullptr;
};

TEST_F(value_change, IntWrapsOnAFreshPressAndHoldsAtTheLimitWhenHeld) {
  port_->v.arg_vec[0] = 65535;
  // A return of 0 means that nothing changed and no event was sent; the wrap below returns 2 and
  // sends one.
  EXPECT_EQ(Step(port_, 1, 3), 0);
  EXPECT_EQ(port_->v.arg_vec[0], 65535);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(Step(port_, 1, 0), 2);
  EXPECT_EQ(port_->v.arg_vec[0], 1);
  ASSERT_EQ(Events(), std::vector<int>{kOptEvChanged});
  // Through the state: a held UP at the top returns 0 without a beep or event.
  port_->v.arg_vec[0] = 65535;
  events_.clear();
  // Hold raises the count from 4 to 5, so the key counts as held and stops at the limit where a
  // fresh press would wrap to 1.
  gOptEdit.repeat = 4;
  EXPECT_EQ(Hold(kKeyUp), 0);
  EXPECT_EQ(port_->v.arg_vec[0], 65535);
  EXPECT_EQ(gOptEdit.repeat, 5);
  EXPECT_TRUE(events_.empty());
}

TEST_F(value_change, HeldKeysAccelerateByTheRepeatCount) {
  const struct {
    int repeat, step;
  } cases[] = {{0, 1}, {10, 1}, {11, 10}, {20, 10}, {21, 100}, {30, 100}, {31, 1000}, {60, 1000}};
  // The step is 1 up to repeat 10, 10 up to 20, 100 up to 30 and 1000 from 31 on. Starting at
  // 20000 keeps even the largest step clear of both limits.
  for (const auto& c : cases) {
    port_->v.arg_vec[0] = 20000;
    EXPECT_EQ(Step(port_, 1, c.repeat), 2) << c.repeat;
    EXPECT_EQ(port_->v.arg_vec[0], 20000 + c.step) << c.repeat;
    port_->v.arg_vec[0] = 20000;
    Step(port_, -1, c.repeat);
    EXPECT_EQ(port_->v.arg_vec[0], 20000 - c.step) << c.repeat;
  }
  // A small range never speeds up that much: 0-99 stops at x10.
  port_->v.arg_min = 0, port_->v.arg_max = 99, port_->v.arg_vec[0] = 50;
  Step(port_, -1, 40);
  EXPECT_EQ(port_->v.arg_vec[0], 40);
  // A held key near the end clamps rather than wraps.
  port_->v.arg_vec[0] = 95;
  // Repeat 15 asks for a step of 10, and 95 + 10 = 105 is cut to 99.
  Step(port_, 1, 15);
  EXPECT_EQ(port_->v.arg_vec[0], 99);
}

TEST_F(value_change, TypedDigitsClampAndApply) {
  port_->v.arg_vec[0] = 3;
  // Key 10 types a 0. The first digit replaces the old 3, later ones are appended. 70000 would
  // pass the maximum, so the value becomes 65535 and the digit count drops to 0, as it was before
  // typing.
  const struct {
    int key;
    int32_t value;
    int digits;
  } typed[] = {{7, 7, 1}, {10, 70, 2}, {10, 700, 3}, {10, 7000, 4}, {10, 65535, 0}};
  for (const auto& t : typed) {
    Press(MenuCh(t.key));
    EXPECT_EQ(port_->v.arg_vec[0], t.value);
    EXPECT_EQ(gOptEdit.digit_cnt, t.digits);
  }
  events_.clear();
  // ENTER leaves for the menu with a single apply event that carries the final value.
  EXPECT_EQ(Press(kKeyEnter), 2);
  EXPECT_EQ(State(), kStateMenuIdx);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].event, kOptEvApply);
  EXPECT_EQ(events_[0].value, 65535);
}

TEST_F(value_change, SignAndDeleteOfTypedDigits) {
  port_->v.arg_min = -500, port_->v.arg_max = 500, port_->v.arg_vec[0] = 8;
  EXPECT_EQ(Press(MenuCh(11)), 0);  // no digits yet: nothing
  EXPECT_EQ(port_->v.arg_vec[0], 8);
  EXPECT_TRUE(events_.empty());
  Press(MenuCh(4));
  Press(MenuCh(2));
  EXPECT_EQ(port_->v.arg_vec[0], 42);
  // Key 11 flips the sign once a digit has been typed: 42 becomes -42. LEFT then drops the last
  // digit and keeps the sign, giving -4.
  Press(MenuCh(11));
  EXPECT_EQ(port_->v.arg_vec[0], -42);
  Press(kKeyLeft);
  EXPECT_EQ(port_->v.arg_vec[0], -4);
  EXPECT_EQ(gOptEdit.digit_cnt, 1);
  EXPECT_EQ(gOptEdit.deletions, 1);
  // A first 0 does not count on a wider item.
  Press(kKeyLeft);
  Press(MenuCh(10));
  EXPECT_EQ(gOptEdit.digit_cnt, 0);
}

TEST_F(value_change, TypedValueOutsideTheRangeAtEnterIsShownNotApplied) {
  // With a minimum of 5, typing 7 and 0 gives 70, and the first LEFT gives 7, still in range. The
  // second leaves 0, which is raised to 5 without adding to the deletion count.
  port_->v.arg_min = 5, port_->v.arg_max = 500, port_->v.arg_vec[0] = 20;
  Press(MenuCh(7));
  Press(MenuCh(10));
  EXPECT_EQ(port_->v.arg_vec[0], 70);
  Press(kKeyLeft);
  EXPECT_EQ(port_->v.arg_vec[0], 7);
  Press(kKeyLeft);  // nothing left: 0, below the range, clamped at once
  EXPECT_EQ(port_->v.arg_vec[0], 5);
  EXPECT_EQ(gOptEdit.deletions, 1);
  events_.clear();
  // After that correction ENTER reports only a change and no apply, yet still goes back to the
  // menu.
  Press(kKeyEnter);
  EXPECT_EQ(port_->v.arg_vec[0], 5);
  EXPECT_EQ(Events(), std::vector<int>{kOptEvChanged});
  EXPECT_EQ(State(), kStateMenuIdx);
}

TEST_F(value_change, DateFieldsKeepTheCalendar) {
  OptDesc* date = Value("Day Item", ARGTYPE_DATEONLY, 0, 0, 3);
  Ring(page_, {date});
  Show(page_, date, &StateFunc_ValueChange);
  wr_be32(pCfg->raw, kCfgDateTime, 0x10);  // year/month/day
  // arg_vec[0] holds the whole time and arg_idx picks the field, here 0 year, 1 month, 2 day. A
  // month or year step cuts the day to the length of the new month: 31 March 2012 down gives 29
  // February, in 2013 the 28th. Years wrap between 2000 and 2037, and days wrap inside their
  // month.
  const struct {
    int idx;  // field
    time_t from;
    uint32_t key;
    int y, mo, d;
  } cases[] = {
      {1, Utc(2012, 3, 31), kKeyDown, 2012, 2, 29}, {1, Utc(2013, 3, 31), kKeyDown, 2013, 2, 28},
      {1, Utc(2013, 3, 31), kKeyUp, 2013, 4, 30},   {0, Utc(2037, 6, 1), kKeyUp, 2000, 6, 1},
      {0, Utc(2000, 6, 1), kKeyDown, 2037, 6, 1},   {0, Utc(2012, 2, 29), kKeyUp, 2013, 2, 28},
      {2, Utc(2013, 2, 28), kKeyUp, 2013, 2, 1},    {2, Utc(2013, 4, 1), kKeyDown, 2013, 4, 30},
  };
  for (const auto& c : cases) {
    date->v.arg_idx = c.idx;
    date->v.arg_vec[0] = static_cast<int32_t>(c.from);
    Press(c.key);
    const struct tm tm = Fields(date->v.arg_vec[0]);
    EXPECT_EQ(tm.tm_year + 1900, c.y) << c.idx << " " << c.from;
    EXPECT_EQ(tm.tm_mon + 1, c.mo) << c.idx << " " << c.from;
    EXPECT_EQ(tm.tm_mday, c.d) << c.idx << " " << c.from;
  }
  // Month/day/year puts the month first.
  wr_be32(pCfg->raw, kCfgDateTime, 0x20);
  date->v.arg_idx = 0;
  date->v.arg_vec[0] = static_cast<int32_t>(Utc(2013, 5, 10));
  Press(kKeyUp);
  EXPECT_EQ(Fields(date->v.arg_vec[0]).tm_mon + 1, 6);
}

TEST_F(value_change, EscPutsBackEveryChangedElementOfAWideItem) {
  OptDesc* sched = Value("Schedule", ARGTYPE_INT, 0, 9, 96);
  Ring(page_, {sched});
  Show(page_, sched, &StateFunc_ValueChange);
  for (int i = 0; i < 96; ++i) sched->v.arg_vec[i] = i % 5;
  // With 32 marks to a word, these elements fall in three different words of the changed marks, so
  // restoring must go through them all. Element 70 starts at 70 % 5 = 0 and two presses make it 2.
  for (int idx : {3, 40, 70}) {
    sched->v.arg_idx = idx;
    Press(kKeyUp);
    Press(kKeyUp);
  }
  EXPECT_EQ(sched->v.arg_vec[70], 2);
  events_.clear();
  Press(kKeyEsc);
  for (int i = 0; i < 96; ++i) ASSERT_EQ(sched->v.arg_vec[i], i % 5) << i;
  // One restore event covers the whole edit, however many elements were put back.
  EXPECT_EQ(Events(), std::vector<int>{kOptEvRestore});
  EXPECT_EQ(events_[0].arg, 1);
  EXPECT_EQ(State(), kStateMenuIdx);
  // The marks must be cleared, or the next edit would begin with elements already counted as
  // changed.
  for (uint32_t w : gOptEdit.changed) EXPECT_EQ(w, 0u);
}

TEST_F(value_change, DstRuleFieldsWrap) {
  OptDesc* rule = Value("DST Rule", ARGTYPE_DST, 0, 0, 1);
  const uint32_t low = 0x3C << 3 | 5;  // shift and the low bits stay
  const struct {
    int idx;
    uint32_t from_field, key, to_field;
  } cases[] = {{3, 0, kKeyDown, 23}, {3, 23, kKeyUp, 0}, {0, 11, kKeyUp, 0}, {4, 0, kKeyDown, 59}, {2, 6, kKeyUp, 0}};
  // Bit positions of month, week, weekday, hour and minute inside the packed rule. Hour 0 stepped
  // down must become 23 << 17 without borrowing from the weekday above it.
  const int shifts[] = {28, 25, 22, 17, 11};
  for (const auto& c : cases) {
    Ring(page_, {rule});
    Show(page_, rule, &StateFunc_ValueChange);
    rule->v.arg_idx = c.idx;
    rule->v.arg_vec[0] = static_cast<int32_t>(c.from_field << shifts[c.idx] | low);
    Press(c.key);
    EXPECT_EQ(static_cast<uint32_t>(rule->v.arg_vec[0]), c.to_field << shifts[c.idx] | low) << c.idx;
    // ESC ends the edit, so the next case starts with fresh saved values.
    Press(kKeyEsc);
  }
}

TEST_F(value_change, ClockItemsAskFirstUnlessTheBrandSkipsTheQuestion) {
  OptDesc* date = Value("Date", ARGTYPE_DATEONLY, 0, 0, 3);
  Ring(page_, {date});
  // For brands 0x0E and 0xFE the first ENTER applies at once. For the others it only opens the
  // question and sends no event; the second ENTER applies.
  const struct {
    uint32_t brand;
    bool asks;
  } cases[] = {{0, true}, {0xF3, true}, {0x0E, false}, {0xFE, false}};
  for (const auto& c : cases) {
    sd_->brand_id = c.brand;
    events_.clear();
    Show(page_, date, &StateFunc_ValueChange);
    // The question must hand back to the menu, and prev_state is checked again after the answer to
    // show that the box did not stay in it.
    sd_->mon[0].prev_state = &StateFunc_Menu;
    const int32_t r = Press(kKeyEnter);
    if (!c.asks) {
      EXPECT_EQ(State(), kStateMenuIdx) << c.brand;
      EXPECT_EQ(Events(), std::vector<int>{kOptEvApply}) << c.brand;
      continue;
    }
    EXPECT_EQ(r, kStateBoxShown);
    EXPECT_EQ(State(), kStateChgdatatimeIdx);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(Press(kKeyEnter), 1);
    EXPECT_EQ(State(), kStateMenuIdx);
    EXPECT_EQ(sd_->mon[0].prev_state.load()->sfidx, kStateMenuIdx);
    EXPECT_EQ(Events(), std::vector<int>{kOptEvApply});
  }
  // ESC at the question restores instead.
  sd_->brand_id = 0;
  date->v.arg_vec[0] = static_cast<int32_t>(Utc(2020, 1, 1));
  Show(page_, date, &StateFunc_ValueChange);
  // Changes the date first, so that ESC at the question has something to put back.
  Press(kKeyUp);
  Press(kKeyEnter);
  events_.clear();
  Press(kKeyEsc);
  EXPECT_EQ(date->v.arg_vec[0], static_cast<int32_t>(Utc(2020, 1, 1)));
  EXPECT_EQ(Events(), std::vector<int>{kOptEvRestore});
  EXPECT_EQ(State(), kStateMenuIdx);
}

TEST_F(value_change, BrandMaskSkipsOptionsBothWays) {
  OptDesc* str = Value("Mode", ARGTYPE_STR, 0, 5);
  sd_->brand_idx = 3;
  // The mask is picked by brand_idx, and a set bit hides the option of that number. 0x6 has bits 1
  // and 2 set, so a step up from 0 lands on 3 and a step down from 3 on 0.
  str->brand_optmask[3] = 0x6;  // options 1 and 2 not offered
  str->v.arg_vec[0] = 0;
  Step(str, 1, 0);
  EXPECT_EQ(str->v.arg_vec[0], 3);
  Step(str, -1, 0);
  EXPECT_EQ(str->v.arg_vec[0], 0);
  // 0x3F hides all six options from 0 to 5, so the search for the next one has to end without a
  // result.
  str->brand_optmask[3] = 0x3F;  // nothing offered: the value stays
  Step(str, 1, 0);
  EXPECT_EQ(str->v.arg_vec[0], 0);
}

TEST_F(value_change, HourStepsAcrossTheSpringForwardHour) {
  OptDesc* clock = Value("Clock", ARGTYPE_HOUR_MIN, 0, 0, 2);
  // Summer time from the second Sunday of March at 2:00, an hour ahead.
  const uint32_t start_rule = 2u << 28 | 1u << 25 | 2u << 17 | 60u << 3;
  const uint32_t end_rule = 9u << 28 | 4u << 25 | 2u << 17 | 60u << 3;
  wr_be16(pCfg->raw, kCfgDstFlags, 1);
  wr_be32(pCfg->raw, kCfgDstStartRule, start_rule);
  wr_be32(pCfg->raw, kCfgDstEndRule, end_rule);
  time_t start = 0, end = 0;
  // Asks the library for the start of the period, so the steps below are checked against the same
  // moment that the stepping code should meet.
  GetDstPeriod(Utc(2021, 6, 1), &start_rule, &end_rule, &start, &end);
  ASSERT_GT(start, Utc(2021, 3, 1));
  clock->v.arg_idx = 0;
  // 1:00 shown, UP: 2:00 does not exist, so 3:00 summer time is stored as
  // the period's start.
  clock->v.arg_vec[0] = static_cast<int32_t>(start - 3600);
  Step(clock, 1, 0);
  EXPECT_EQ(clock->v.arg_vec[0], static_cast<int32_t>(start));
  // And back down from 3:00 summer time lands on 1:00.
  Step(clock, -1, 0);
  EXPECT_EQ(clock->v.arg_vec[0], static_cast<int32_t>(start - 3600));
  // Away from the change an hour is an hour.
  clock->v.arg_vec[0] = static_cast<int32_t>(start + 5 * 3600);
  Step(clock, 1, 0);
  EXPECT_EQ(clock->v.arg_vec[0], static_cast<int32_t>(start + 6 * 3600));
  // Past 23 the hour wraps inside the same day.
  clock->v.arg_vec[0] = static_cast<int32_t>(Utc(2021, 1, 5, 23, 30));
  Step(clock, 1, 0);
  EXPECT_EQ(clock->v.arg_vec[0], static_cast<int32_t>(Utc(2021, 1, 5, 0, 30)));
}

TEST_F(value_change, ReleaseStopsTheStepAndPausesOnTheClock) {
  timespec t0{1700000000, 0};
  CLK_FakeEnable(t0);
  // The fake clock moves on by itself, so the pause after a release passes without a real wait and
  // can still be measured.
  CLK_FakeAutoAdvance(true);
  port_->v.arg_vec[0] = 5;
  Press(kKeyUp);
  EXPECT_EQ(sd_->vc_dir, 1);
  Hold(kKeyDown);
  EXPECT_EQ(sd_->vc_dir, -1);
  const int64_t before = CLK_MonoMs();
  // No key is down and DOWN has just come up: the direction goes to 0, the repeat count starts
  // over, and the clock has moved at least 200 ms.
  EXPECT_EQ(Run(K(0), K(kKeyDown)), 2);
  EXPECT_EQ(sd_->vc_dir, 0);
  EXPECT_GE(CLK_MonoMs() - before, 200);
  EXPECT_EQ(gOptEdit.repeat, 0);
  // The fake clock is shared by the whole process, so it is switched off for the tests that
  // follow.
  CLK_FakeAutoAdvance(false);
  CLK_FakeDisable();
}

TEST_F(value_change, ChannelPickGoesFullScreenAndFollowsTheColumn) {
  OptDesc* cam = Value("Camera", ARGTYPE_CAMSEL, 0, 15);
  page_->p.col_cur = 2, page_->p.col_count = 3;
  Ring(page_, {cam});
  sd_->mon[0].sp_mode_idx = 5;
  cam->v.arg_vec[0] = 15;
  // A step past 15 wraps to camera 0 and returns 1, not 2 as for a number. The view goes from mode
  // 5 to 0, with 5 kept as the previous mode.
  EXPECT_EQ(Step(cam, 1, 0), 1);
  EXPECT_EQ(cam->v.arg_vec[0], 0);
  EXPECT_EQ(sd_->mon[0].sp_mode_idx, 0);
  EXPECT_EQ(sd_->mon[0].prev_sp_mode_idx, 5);
  EXPECT_EQ(*sd_->mon[0].ch_list[0], 0);
  EXPECT_EQ(page_->p.col_cur, 2);
  // Camera 1 moves the column on by col_count, 2 + 3 = 5, and bit 1 alone in chbits_live gives 2.
  Step(cam, 1, 0);
  EXPECT_EQ(page_->p.col_cur, 5);
  EXPECT_EQ(sd_->mon[0].chbits_live, 2u);
  // Hybrid units go on from the last analog channel to the IP cameras.
  sd_->total_chnr = 8, sd_->total_ipcam = 4;
  cam->v.arg_max = 3, cam->v.arg_vec[0] = 3;
  Step(cam, 1, 0);
  EXPECT_EQ(cam->v.arg_vec[0], 4);
  cam->v.arg_vec[0] = 0;
  Step(cam, -1, 0);
  EXPECT_EQ(cam->v.arg_vec[0], 7);
}

}  // namespace
