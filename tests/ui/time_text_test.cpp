/*
 * Checks the text and return value of DVR_GetTimeString over zones, display words, kinds and
 * summer time, and the calls that take a shift off again. The conversion works in place: the time
 * goes in by pointer and comes back as the displayed time, so each case hands over a copy. Zone,
 * display word, summer-time rules and brand are shared settings that must be set before the call.
 * The last test goes through the board's operation table, which gives empty text until
 * UI_InstallOps has run.
 */
#include "ui/time_text.h"

#include <gtest/gtest.h>

#include <string>

#include "board/board_up_ops.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/ui_ops.h"
#include "time_fixture.h"
#include "ui/ui_install.h"

namespace {

using namespace uitime;

class TimeText : public HostZone {
 protected:
  void TearDown() override {
    // Brand and operation tables outlive the test object, so a value left here would change the
    // text in the next test.
    DVR_GetStateDesc()->brand_id = 0;
    CORE_ResetUiOps();
    BOARD_ResetUpOps();
    HostZone::TearDown();
  }
};

TEST_F(TimeText, ZoneIndexShiftsAndComesOffAgain) {
  const time_t utc = At(2024, 6, 15, 15, 4, 5);
  // Indexes 0 and 25 both mean no shift. Index 49 is 43200 s (12 hours) ahead and index 1 as far
  // behind.
  const struct {
    uint8_t index;
    time_t shown;
  } cases[] = {{0, utc}, {25, utc}, {49, utc + 43200}, {1, utc - 43200}};
  for (const auto& c : cases) {
    Zone(c.index);
    time_t t = utc;
    char buf[48];
    EXPECT_EQ(DVR_GetTimeString(kTimeTextFixed, buf, sizeof buf, &t), 0);
    EXPECT_EQ(t, c.shown) << int{c.index};
    // The return value is the number of seconds taken off, with its sign: index 1 gives -43200,
    // and t is back at utc.
    EXPECT_EQ(DVR_RemoveTimeZoneOffset(&t), c.shown - utc);
    EXPECT_EQ(t, utc);
  }
}

TEST_F(TimeText, KindsAndDisplayWord) {
  const time_t pm = At(2024, 6, 15, 15, 4, 5), am = At(2024, 6, 15, 9, 4, 5);
  const time_t summer = At(2024, 7, 1, 12), winter = At(2024, 12, 2, 12);
  struct Case {
    int kind;
    uint32_t word;
    time_t t;
    bool dst;
    uint32_t brand;
    const char* text;
    // The return value: 0 without summer time, 1 inside the period, 2 outside it. It does not
    // depend on a tag being printed, as kind 4 shows.
    int state;
  };
  const Case cases[] = {
      // Two-line, month/day/year, 12-hour: the time, a newline, the date.
      {0, 0x124, pm, false, 0, "PM03:04:05\n06/15/2024", 0},
      {0, 0x124, am, false, 0, "AM09:04:05\n06/15/2024", 0},
      {0, 0x1124, pm, false, 0, "06/15/2024\nPM03:04:05", 0},
      {1, 0x124, pm, false, 0, "PM03:04:05 06/15/2024", 0},
      {7, 0x40, pm, false, 0, "15:04:05 15/06/2024", 0},
      {2, 0x40, pm, false, 0, "2024/06/15 15:04", 0},
      {4, 0x140, pm, false, 0, "15.06.2024 03:04:05", 0},
      {4, 0x10, pm, false, 0, "2024.06.15 15:04:05", 0},
      {4, 0x20, pm, false, 0, "06.15.2024 15:04:05", 0},
      {4, 0, pm, false, 0, "2024/06/15 15:04:05", 0},
      // Summer and winter tags; kind 3 keeps year/month/day over the word.
      {3, 0x40, summer, true, 0, "[S] 2024/07/01 13:00:00", 1},
      {3, 0x40, winter, true, 0, "[W] 2024/12/02 12:00:00", 2},
      {6, 0, summer, true, 0, "{S} 2024/07/01 13:00:00", 1},
      {6, 0, winter, true, 0, "{W} 2024/12/02 12:00:00", 2},
      {0, 0, summer, true, 0, "\x08 13:00:00 2024/07/01", 1},
      {2, 0, winter, true, 0, "\x09 2024/12/02 12:00", 2},
      {4, 0, summer, true, 0, "2024/07/01 13:00:00", 1},
      {5, 0x1000, summer, true, 0, "[S] 2024/07/01 13:00:00", 1},
      {5, 0, summer, true, 0, "[S] 13:00:00 2024/07/01", 1},
      {5, 0, summer, true, 4, "[S] 2024/07/01 13:00:00", 1},
  };
  for (const Case& c : cases) {
    Display(c.word);
    Dst(c.dst, kEuStart, kEuEnd);
    // Brand 4 puts the date first in kind 5, as bit 0x1000 of the word does for other brands.
    DVR_GetStateDesc()->brand_id = c.brand;
    time_t t = c.t;
    char buf[64];
    EXPECT_EQ(DVR_GetTimeString(c.kind, buf, sizeof buf, &t), c.state) << c.text;
    EXPECT_EQ(std::string(buf), c.text);
    EXPECT_EQ(t, c.t + (c.state == 1 ? 3600 : 0)) << c.text;  // displayed time back to the caller
  }
}

TEST_F(TimeText, ShortBufferKeepsTheTagAndTheTerminator) {
  Dst(true, kEuStart, kEuEnd);
  // Size 5 just holds "[S] " and its terminator, 3 leaves "[S" and 1 an empty string; the return
  // value stays 1.
  for (int size : {5, 3, 1}) {
    char buf[16];
    memset(buf, 0x7E, sizeof buf);
    time_t t = At(2024, 7, 1, 12);
    EXPECT_EQ(DVR_GetTimeString(kTimeTextTagged, buf, size, &t), 1);
    EXPECT_EQ(std::string(buf), std::string("[S] ").substr(0, size - 1)) << size;
    EXPECT_EQ(buf[size], 0x7E) << size;  // nothing past the buffer
  }
}

// DVR_Unapply_dst_offset looks at the date and the switch itself, while DVR_RemoveDstShift takes
// the hour off a December time too, so its caller must know that the time was shifted.
TEST_F(TimeText, ShiftComesOffOnlyInsideThePeriod) {
  Dst(true, kEuStart, kEuEnd);
  EXPECT_EQ(DVR_Unapply_dst_offset(At(2024, 7, 1, 13)), At(2024, 7, 1, 12));
  EXPECT_EQ(DVR_Unapply_dst_offset(At(2024, 12, 2, 13)), At(2024, 12, 2, 13));
  time_t t = At(2024, 12, 2, 13);
  EXPECT_EQ(DVR_RemoveDstShift(&t), 3600);  // whether inside or not
  EXPECT_EQ(t, At(2024, 12, 2, 12));
  Dst(false, kEuStart, kEuEnd);
  EXPECT_EQ(DVR_Unapply_dst_offset(At(2024, 7, 1, 13)), At(2024, 7, 1, 13));
}

TEST_F(TimeText, RecordRoadGetsTheTextOnceInstalled) {
  Dst(true, kEuStart, kEuEnd);
  char out[48];
  // The filler shows that the call itself writes the empty string.
  memset(out, 'x', sizeof out);
  BOARD_ResetUpOps();
  BOARD_TimeText(kTimeTextBrand, out, sizeof out, At(2024, 7, 1, 12));
  EXPECT_EQ(out[0], 0);  // nothing shows before the interface is up
  UI_InstallOps();
  BOARD_TimeText(kTimeTextBrand, out, sizeof out, At(2024, 7, 1, 12));
  EXPECT_STREQ(out, "[S] 13:00:00 2024/07/01");
}

}  // namespace
