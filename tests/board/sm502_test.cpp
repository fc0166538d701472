// ctest-labels: sim
// The display controller's wrappers against the stand-in "/dev/sm502".
#include <gtest/gtest.h>

#include "board_io_fixture.h"
#include "output_tap.h"

namespace {

using boardio::BoardIoFixture;
using boardio::Up;

// Calls the display controller's wrappers and compares their results with the state and registers
// the simulated driver ends up holding. The wrappers read the shared board data, sd_ and br_, so a
// test sets those fields before the call they affect. Up() stands for the front end: its gui value
// decides who answers for the colour bar, and its calls list records what was announced. OutputTap
// counts the log lines the failing calls print.
class sm502 : public BoardIoFixture {};

TEST_F(sm502, CentreWritesBaseOffsetsByRevision) {
  struct Case {
    int rev, pal, dx, dy, mon;
    uint32_t written;
  };
  // The word holds x in the low half and y in the high half, each the base less the offset.
  // Revision 183 has base 20, 20, so offsets 2 and -3 give 18 and 23. In the last row 20 - 30 is
  // cut to ten bits, 0x3F6, so the sign bits do not spill into y.
  const Case cases[] = {
      {176, 0, 0, 0, 1, 20 | (20 << 16)},
      {240, 1, 0, 0, 0, 20 | (20 << 16)},
      {183, 0, 2, -3, 2, 18 | (23 << 16)},
      {200, 0, 0, 0, 0, 22 | (43 << 16)},
      {200, 1, 0, 0, 0, 22 | (47 << 16)},
      {248, 1, 0, 0, 3, 20 | (24 << 16)},
      {248, 0, 0, 0, 3, 20 | (20 << 16)},
      {250, 1, 0, 0, 5, 22 | (47 << 16)},
      {176, 0, 30, 0, 0, ((20u - 30) & 0x3FF) | (20 << 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rev " << c.rev << " pal " << c.pal << " mon " << c.mon);
    sd_->board_ident[2] = static_cast<uint8_t>(c.rev);
    sd_->vstd = static_cast<uint8_t>(c.pal);
    EXPECT_EQ(DVR_SetMainScrCenter(c.dx, c.dy, c.mon), c.written);
    // The monitors' registers lie 0x8000 apart, so monitor 5 is read at 0xB8004.
    EXPECT_EQ(SIM_Sm502Reg(0x90004 + 0x8000 * c.mon), c.written);
  }
  // The applied position is kept per monitor: value read back plus the base.
  sd_->board_ident[2] = 176;
  DVR_SetMainScrCenter(2, -3, 4);
  // Offsets 2 and -3 went out as 18 and 23, so 38 and 43 are kept, not the offsets passed in.
  EXPECT_EQ(br_->centre[4][0], 18 + 20);
  EXPECT_EQ(br_->centre[4][1], 23 + 20);
}

TEST_F(sm502, RequestsReachTheDriverPerMonitor) {
  EXPECT_EQ(DVR_SetMainPosition(5, 0, 0), 0);
  EXPECT_EQ(DVR_SetMainPosition(-2, 9, 1), 0);
  EXPECT_EQ(DVR_SetMainPosition2(3, 4, 0), 0);
  EXPECT_EQ(DVR_SetColorBar(2, 1), 0);
  EXPECT_EQ(DVR_SmIoctl21(3, 7, 8, 9), 0);
  EXPECT_EQ(DVR_SetMainResolution(0, 0, 1024, 768), 0);
  EXPECT_EQ(DVR_SetMainFreq(0, 85), 0);
  EXPECT_EQ(DVR_SetMainFreq(1, 60), 0);
  EXPECT_EQ(DVR_SetMainHighResMode(1), 0);
  EXPECT_EQ(DVR_SetMainGuiMode(1), 0);
  // This is a copy, so it has to be taken after the requests above; the colour bar check at the
  // end fetches a new one.
  const SimSm502State st = SIM_Sm502Get();
  EXPECT_EQ(st.mon[0].x, 5);
  EXPECT_EQ(st.mon[0].y, 0);
  EXPECT_EQ(st.mon[1].x, -2);
  EXPECT_EQ(st.mon[1].y, 9);
  EXPECT_EQ(st.mon[0].x2, 3);
  EXPECT_EQ(st.mon[0].y2, 4);
  EXPECT_EQ(st.mon[2].colour_bar, 1);
  EXPECT_EQ(st.mon[3].req21[0], 7);
  EXPECT_EQ(st.mon[3].req21[2], 9);
  EXPECT_EQ(st.mon[0].width, 1024);
  EXPECT_EQ(st.mon[0].height, 768);
  EXPECT_EQ(st.mon[0].freq, 85);
  EXPECT_EQ(st.mon[1].freq, 60);
  EXPECT_EQ(st.high_res, 1);
  EXPECT_EQ(st.gui_mode, 1);
  EXPECT_TRUE(Up().calls.empty());

  OutputTap tap;
  EXPECT_EQ(DVR_SetMainFreq(2, 50), -1);
  EXPECT_EQ(tap.Count("Invlaid mon_id = 2\n"), 1);
  EXPECT_EQ(DVR_SetColorBar(2, 0), 0);
  EXPECT_EQ(SIM_Sm502Get().mon[2].colour_bar, 0);
}

// While the front end owns the display it answers for the colour bar, and a
// new resolution is announced to it.
TEST_F(sm502, FrontEndOwnsTheDisplay) {
  Up().gui = 4;
  // The colour bar call must leave this count alone: the 4 it returns is the front end's gui
  // value, not a driver result.
  const int before = SIM_Sm502Get().requests;
  EXPECT_EQ(DVR_SetColorBar(0, 1), 4);
  EXPECT_EQ(SIM_Sm502Get().requests, before);
  EXPECT_EQ(DVR_SetMainResolution(0, 0, 800, 600), 0);
  EXPECT_EQ(Up().calls, std::vector<std::string>{"update 0 0"});
}

TEST_F(sm502, WithoutTheControllerNothingIsSent) {
  DVR_CloseSm502(br_);
  OutputTap tap;
  EXPECT_EQ(DVR_SetMainScrCenter(0, 0, 0), 0u);
  EXPECT_EQ(DVR_SetColorBar(0, 1), -1);
  EXPECT_EQ(DVR_SetMainResolution(0, 0, 800, 600), -1);
  EXPECT_EQ(DVR_SetMainFreq(0, 60), -1);
  // Four wrappers have failed by now, but this line is printed once.
  EXPECT_EQ(tap.Count("Invalid sm502 fd(-1)\n"), 1);
  EXPECT_EQ(DVR_SetMainGuiMode(1), -1);
  EXPECT_EQ(SmWrite32(-1, 0x90004, 1), -1);
  EXPECT_EQ(SmRead32(-1, 0x90004), 0xFFFFFFFFu);
  EXPECT_EQ(tap.Count("smfd not valid\n"), 2);
  EXPECT_EQ(SmWrite32(-2, 0x90004, 1), 0);
  EXPECT_EQ(SIM_Sm502Get().requests, 0);
  sd_->board_rec = nullptr;
  EXPECT_EQ(DVR_SetMainFreq(0, 60), -1);
  EXPECT_EQ(tap.Count("Mon00 : (result, freq)"), 1);
}

// The zoom refuses channels the monitor's viewer may not see and IP channels.
TEST_F(sm502, ZoomRefusesChannelsTheViewerMayNotSee) {
  MonDesc& m = sd_->mon[0];
  const MonDesc saved_mon = m;
  const uint32_t saved_absent[2] = {sd_->absent_mask[0], sd_->absent_mask[1]};
  const uint32_t saved_ip = sd_->ipcam_mask;
  m.sp_mode_idx = 1;
  m.ch_order[3] = 5;
  // List 1 starts at ch_order[3], which holds 5, so bit 5 of the masks is the one that matters.
  m.ch_list[1] = &m.ch_order[3];
  sd_->absent_mask[0] = 0;
  sd_->absent_mask[1] = 1u << 5;  // covert for other viewers
  struct Case {
    bool cleared;
    uint32_t ipcam;
    int rc;
  };
  // Clearance lifts the covert bar but not the IP one, as the third row shows.
  const Case cases[] = {{true, 0, 0}, {false, 0, -1}, {true, 1u << 5, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cleared << " " << c.ipcam);
    // The plus turns each captureless lambda into a plain function pointer, so both arms have one
    // type.
    BOARD_UpOps()->DVR_CovertAuthorized = c.cleared ? +[](int) { return 1; } : +[](int) { return 0; };
    sd_->ipcam_mask = c.ipcam;
    EXPECT_EQ(DVR_ZoomDispCentre(sd_, &m), c.rc);
  }
  // The checks above are EXPECTs, so a failed case still reaches this restore of the shared board
  // data.
  m = saved_mon;
  sd_->absent_mask[0] = saved_absent[0];
  sd_->absent_mask[1] = saved_absent[1];
  sd_->ipcam_mask = saved_ip;
}

}  // namespace
