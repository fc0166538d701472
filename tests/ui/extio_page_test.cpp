// The factory test's external I/O page: inputs four to a row, and the
// relays each active input lights.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alarm_out.h"
#include "menu_draw_fixture.h"

namespace {

using osdtest::MenuDrawFixture;
using Lines = std::vector<std::string>;

// Draws the external I/O page for a chosen channel count and set of alarm bits, then reads the
// text with Dump and Row and the colours with Attr. Unit sets the channel count, which decides the
// input rows and the number of relays; bit n of evt_state.alarm is input n. SetUp starts with no
// alarm and board variant 0, and TearDown puts the saved variant back because the state descriptor
// is shared.
class extio_page : public MenuDrawFixture {
 protected:
  void SetUp() override {
    MenuDrawFixture::SetUp();
    saved_variant_ = sd_->board_variant;
    sd_->board_variant = 0;
    sd_->evt_state.alarm = 0;
  }
  void TearDown() override {
    sd_->board_variant = saved_variant_;
    sd_->evt_state.alarm = 0;
    MenuDrawFixture::TearDown();
  }
  // A unit of the given channels (model 0x60: three relays from 16 on).
  void Unit(int channels) {
    sd_->model_id = 0x60;
    sd_->total_chnr = static_cast<int8_t>(channels);
  }
  uint8_t saved_variant_ = 0;
};

// Inputs take every second row, here 5, 7, 9 and 11. The relays come 2 rows after the last of them
// and the box relays 4 rows below those; with four inputs that gives 7 and 11.
constexpr int kRelayRow = 13, kBoxRow = 17;  // 16 inputs from row 5

TEST_F(extio_page, SixteenInputsThreeRelays) {
  Unit(16);
  // The relay columns checked below hold for three relays only.
  ASSERT_EQ(DVR_GetRelayOutCnt(), 3);
  OsdShowTestMenu_ExtIOStatus(sd_);
  EXPECT_EQ(Dump(1, 17), (Lines{
                             "              External I/O Test",
                             "",
                             "",
                             "",
                             "    Alarm-01  Alarm-02  Alarm-03  Alarm-04",
                             "",
                             "    Alarm-05  Alarm-06  Alarm-07  Alarm-08",
                             "",
                             "    Alarm-09  Alarm-10  Alarm-11  Alarm-12",
                             "",
                             "    Alarm-13  Alarm-14  Alarm-15  Alarm-16",
                             "",
                             "      Relay-A     Relay-B     Relay-C",
                             "",
                             "",
                             "",
                             "    Relay-MA Relay-MB Relay-MC Relay-MD",
                         }));
  // Attr takes a column from 0 and a row from 1; 2 is the resting colour of this style.
  EXPECT_EQ(Attr(0, 4, 5), 2);
  EXPECT_EQ(Attr(0, 6, kRelayRow), 2);
}

TEST_F(extio_page, RelaysLitByEachInput) {
  // Inputs count from 0; with three relays k = input mod 4.
  struct Case {
    int input;
    // k = 0 lights A alone, k = 1 lights B and MB, k = 2 lights C and MC, and k = 3 lights A, B, C
    // and MD. Input 7 has k = 3, input 14 has k = 2.
    bool a, b, c, mb, mc, md;
  } cases[] = {
      {4, true, false, false, false, false, false},
      {8, true, false, false, false, false, false},
      {7, true, true, true, false, false, true},
      {5, false, true, false, true, false, false},
      {14, false, false, true, false, true, false},
  };
  Unit(16);
  for (const Case& c : cases) {
    sd_->evt_state.alarm = 1u << c.input;
    OsdShowTestMenu_ExtIOStatus(sd_);
    // Input 7 is the fourth in the second row: row 5 + 2 * 1 = 7, column 4 + 10 * 3 = 34.
    const int row = 5 + 2 * (c.input / 4), col = 4 + 10 * (c.input % 4);
    EXPECT_EQ(Attr(0, col, row), 0x0E) << c.input;
    EXPECT_EQ(Attr(0, 6, kRelayRow), c.a ? 0x0E : 2) << c.input;
    EXPECT_EQ(Attr(0, 18, kRelayRow), c.b ? 0x0E : 2) << c.input;
    EXPECT_EQ(Attr(0, 30, kRelayRow), c.c ? 0x0E : 2) << c.input;
    // MA stays at rest in every case, even for inputs 4 and 8, which light relay A.
    EXPECT_EQ(Attr(0, 4, kBoxRow), 2) << c.input;
    EXPECT_EQ(Attr(0, 13, kBoxRow), c.mb ? 0x0E : 2) << c.input;
    EXPECT_EQ(Attr(0, 22, kBoxRow), c.mc ? 0x0E : 2) << c.input;
    EXPECT_EQ(Attr(0, 31, kBoxRow), c.md ? 0x0E : 2) << c.input;
  }
}

TEST_F(extio_page, FourInputsOneRow) {
  Unit(4);
  // Two relays change the rule to input mod 2 and spread the names to columns 9 and 27.
  ASSERT_EQ(DVR_GetRelayOutCnt(), 2);
  sd_->evt_state.alarm = 1u << 3;  // k = 3 mod 2 = 1: relay B and the box's MB
  OsdShowTestMenu_ExtIOStatus(sd_);
  EXPECT_EQ(Dump(5, 11), (Lines{
                             "    Alarm-01  Alarm-02  Alarm-03  Alarm-04",
                             "",
                             "         Relay-A           Relay-B",
                             "",
                             "",
                             "",
                             "    Relay-MA Relay-MB Relay-MC Relay-MD",
                         }));
  EXPECT_EQ(Attr(0, 9, 7), 2);
  EXPECT_EQ(Attr(0, 27, 7), 0x0E);
  EXPECT_EQ(Attr(0, 13, 11), 0x0E);
}

TEST_F(extio_page, StyleThreeStartsTwoRowsHigherAndRestsLit) {
  Unit(4);
  sd_->ui_style = 3;
  OsdShowTestMenu_ExtIOStatus(sd_);
  EXPECT_EQ(Row(3), "    Alarm-01  Alarm-02  Alarm-03  Alarm-04");
  EXPECT_EQ(Row(5), "         Relay-A           Relay-B");
  // No alarm is set, so 0x0E is the resting colour here, not the sign of an active input.
  EXPECT_EQ(Attr(0, 4, 3), 0x0E);
  EXPECT_EQ(Attr(0, 9, 5), 0x0E);  // Relay-A rests in the style's colour
  EXPECT_EQ(Attr(0, 27, 5), 2);
}

}  // namespace
