// The POS text rings, their getters and rows, and the live and played
// text overlay on the monitors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/config_ops.h"
#include "common/config_layout.h"
#include "core/serial_ops.h"
#include "core/web_ops.h"
#include "serial/pos.h"
#include "serial/serial_install.h"
#include "ui/gps_text.h"
#include "ui/osd_fixture.h"
#include "ui/state_table.h"

namespace {

std::string Pop(POS_TEXT_RING* r) {
  char text[kPosTextLen];
  int len = -1;
  if (POS_PopText(r, text, 0, &len) != 0) return "none";
  return std::string(text, static_cast<size_t>(len));
}

TEST(pos_ring, SixtyFourthPushDropsTheOldest) {
  POS_TEXT_RING r;
  POS_InitRing(&r);
  for (int i = 0; i < 63; ++i) EXPECT_EQ(POS_PushText(&r, std::to_string(i).c_str(), 0, i < 10 ? 1 : 2), 0);
  EXPECT_EQ(POS_PushText(&r, "63", 0, 2), -1);
  EXPECT_EQ(POS_RingCount(&r), 63);
  EXPECT_EQ(Pop(&r), "1");
  for (int i = 2; i < 63; ++i) Pop(&r);
  EXPECT_EQ(Pop(&r), "63");
  EXPECT_EQ(Pop(&r), "none");
}

TEST(pos_ring, LengthsOutsideOneTo95StoreTheWholeEntry) {
  POS_TEXT_RING r;
  POS_InitRing(&r);
  char src[kPosTextLen * 2];
  memset(src, 'x', sizeof src);
  for (int len : {0, 96, 200, -1}) {
    POS_PushText(&r, src, 0, len);
    EXPECT_EQ(Pop(&r).size(), 96u) << len;
  }
  POS_PushText(&r, src, 0, 95);
  EXPECT_EQ(Pop(&r).size(), 95u);
}

class pos_overlay : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    saved_chnr_ = sd_->total_chnr;
    sd_->total_chnr = 8;
    saved_pos_ = sd_->pos_cfg;
    sd_->pos_cfg = pCfg->raw + kCfgPos;
    for (int m = 0; m < 6; ++m) saved_mon_[m] = sd_->mon[m];
    memset(cfg_, 0, sizeof cfg_);
    cfg_[kPosSecShow] = 3;
    POS_ConfigState(1, cfg_);
    SERIAL_InstallOps();
    for (int m = 0; m < 6; ++m) Show(m, &StateFunc_Live, 0, 1);
    POS_HideOSD();
    for (int m = 0; m < 6; ++m) POS_DrawOSD(m, 0, nullptr, 1);
  }
  void TearDown() override {
    POS_ConfigState(1, nullptr);
    for (int m = 0; m < 6; ++m) sd_->mon[m] = saved_mon_[m];
    sd_->pos_cfg = saved_pos_;
    sd_->total_chnr = saved_chnr_;
    CORE_ResetSerialOps();
    CORE_ResetWebOps();
    UI_ResetSerialOps();
    CFG_ResetSerialOps();
    OsdFixture::TearDown();
  }
  void Show(int mon, const StateRoutine* st, int ch, int windows) {
    MonDesc& m = sd_->mon[mon];
    m.cur_state = st;
    m.sp_mode_idx = 0;
    m.ch_order[0] = static_cast<uint8_t>(ch);
    m.ch_order[1] = static_cast<uint8_t>(ch + 1);
    m.ch_list[0] = m.ch_order;
    m.win_cnt[0] = static_cast<int8_t>(windows);
  }
  int Lines(int mon) {
    const std::string t = POS_OsdText(mon);
    return static_cast<int>(std::count(t.begin(), t.end(), '\n'));
  }

  uint8_t cfg_[kCfgPosSize];
  uint8_t* saved_pos_ = nullptr;
  int saved_chnr_ = 0;
  MonDesc saved_mon_[6];
};

TEST_F(pos_overlay, WebGettersFollowTheDisplayBits) {
  char out[kPosTextLen];
  for (int slot : {0, 15}) {
    POS_PushText(POS_WebLiveRing(slot, 2), "LIVE", 0, 4);
    POS_PushText(POS_WebPbRing(slot, 2), "PLAY", 0, 4);
  }
  cfg_[kPosSecShow] = 0;
  for (int slot : {0, 15}) {
    EXPECT_EQ(POS_WebGetPOSLiveData(slot, 2, out, 0), -1);
    EXPECT_EQ(POS_WebGetPOSPbData(slot, 2, out, 0), -1);
  }
  cfg_[kPosSecShow] = 1;
  EXPECT_EQ(POS_WebGetPOSLiveData(15, 2, out, 0), 0);
  EXPECT_STREQ(out, "LIVE");
  EXPECT_EQ(POS_WebGetPOSPbData(15, 2, out, 0), -1);
  cfg_[kPosSecShow] = 2;
  EXPECT_EQ(POS_WebGetPOSPbData(15, 2, out, 0), 0);
  EXPECT_STREQ(out, "PLAY");
  EXPECT_EQ(POS_WebGetPOSPbData(15, 8, out, 0), -1);  // beyond the unit's channels
  POS_ConfigState(1, nullptr);
  EXPECT_EQ(POS_WebGetPOSPbData(0, 2, out, 0), -1);
}

TEST_F(pos_overlay, RowsReachTheRings) {
  POS_TEXT_RING* rec = POS_RecRing(3);
  POS_ClearRing(rec);
  POS_PushText(rec, "TOTAL 12.50\n", 7, 12);
  char out[93] = {};
  EXPECT_EQ(CORE_SerialOps()->POS_GetRecData(3, out, sizeof out), 12);
  EXPECT_EQ(std::string(out), "TOTAL 12.50\n");
  EXPECT_EQ(CORE_SerialOps()->POS_GetRecData(3, out, sizeof out), 0);
  // A full entry is cut to the record's room.
  POS_PushText(rec, std::string(96, 'w').c_str(), 7, 96);
  EXPECT_EQ(CORE_SerialOps()->POS_GetRecData(3, out, sizeof out), 93);

  EXPECT_EQ(CFG_SerialOps()->POS_SetReloadFlag(5), 1);
  POS_ClearRing(POS_WebPbRing(5, 1));
  EXPECT_EQ(CORE_WebOps()->POS_PushText(5, 1, "PLAYED", 6, 9), 0);
  char text[kPosTextLen];
  ASSERT_EQ(POS_WebGetPOSPbData(5, 1, text, 0), 0);
  EXPECT_STREQ(text, "PLAYED");
}

TEST_F(pos_overlay, CheckTable) {
  struct Case {
    const char* name;
    const StateRoutine* st;
    int shows, windows, ask, want;
  } cases[] = {
      {"live, this channel alone", &StateFunc_Live, 2, 1, 2, 2},
      {"live, another channel", &StateFunc_Live, 1, 1, 2, 3},
      {"live, split", &StateFunc_Live, 2, 4, 2, 3},
      {"menu", &StateFunc_Menu, 2, 1, 2, -1},
      {"playback, this channel", &StateFunc_Playback, 2, 1, 2, 0},
      {"paused, another channel", &StateFunc_PbPause, 1, 1, 2, 1},
      {"playback, split", &StateFunc_Playback, 2, 4, 2, 1},
  };
  for (const Case& c : cases) {
    Show(1, c.st, c.shows, c.windows);
    EXPECT_EQ(POS_chk_routine(1, c.ask), c.want) << c.name;
  }
  Show(1, &StateFunc_Menu, 2, 1);
  POS_ShowOSD();  // the search preview shows played text anywhere
  EXPECT_EQ(POS_chk_routine(1, 2), 0);
  POS_HideOSD();
}

TEST_F(pos_overlay, FitsLinesToFortyColumns) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {std::string(19, 'a') + std::string(12, ' ') + std::string(19, 'b'),
       std::string(19, 'a') + "  " + std::string(19, 'b')},
      {"TOTAL" + std::string(30, '-') + "12.50", "TOTAL" + std::string(30, '-') + "12.50"},
      {"ITEM" + std::string(35, '=') + "9.99", "ITEM" + std::string(32, '=') + "9.99"},
      {std::string(45, 'x'), std::string(45, 'x')},  // cannot fit: kept whole
  };
  for (const Case& c : cases) {
    char buf[kPosTextLen * 2];
    memcpy(buf, c.in.data(), c.in.size());
    const int n = POS_FitOsdLine(buf, static_cast<int>(c.in.size()));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.out) << c.in;
  }
}

TEST_F(pos_overlay, FourteenRowsAtMost) {
  Show(0, &StateFunc_Live, 2, 1);
  for (int i = 0; i < 14; ++i) POS_DrawOSD(0, 2, ("LINE " + std::to_string(i)).c_str(), 0);
  EXPECT_EQ(Lines(0), 14);
  const std::vector<std::string> rows = Rows(0);
  EXPECT_NE(rows[4].find("LINE 0"), std::string::npos);
  POS_DrawOSD(0, 2, std::string(41, 'L').c_str(), 0);  // two rows
  EXPECT_EQ(Lines(0), 13);
  EXPECT_EQ(std::string(POS_OsdText(0)).rfind("LINE 2\n", 0), 0u);
  POS_DrawOSD(0, 3, "OTHER CHANNEL", 0);  // not what the monitor shows
  EXPECT_EQ(Lines(0), 13);
  POS_DrawOSD(0, 2, "\x01\x02X", 0);  // control bytes up front become blanks
  EXPECT_NE(std::string(POS_OsdText(0)).find("  X\n"), std::string::npos);
  POS_DrawOSD(0, 0, nullptr, 1);
  EXPECT_EQ(Lines(0), 0);
}

TEST_F(pos_overlay, LiveTextLeavesWhenStaleOrWhenTheMonitorMovesOn) {
  const uint32_t saved_on = sd_->monbits_on;
  sd_->monbits_on = 1;
  Show(0, &StateFunc_Live, 2, 1);
  tPosMonShow* s = POS_MonShow(0);
  const time_t t0 = 1000000;
  auto show = [&] {
    ASSERT_EQ(POS_chk_routine(0, 2), 2);
    POS_DrawOSD(0, 2, "SALE 1.00", 0);
    s->ch = 2, s->shown = true, s->last[2] = t0;
  };
  show();
  POS_CheckMonitors(t0 + 10);
  EXPECT_EQ(Lines(0), 1);
  POS_CheckMonitors(t0 + 11);
  EXPECT_EQ(Lines(0), 0);
  EXPECT_EQ(s->last[2], t0 + 86400);
  POS_DrawOSD(0, 2, "SALE 2.00", 0);
  POS_CheckMonitors(t0 + 12);  // cleared once, not on every pass
  EXPECT_EQ(Lines(0), 1);

  show();
  Show(0, &StateFunc_Live, 5, 4);  // now a split
  POS_CheckMonitors(t0 + 1);
  EXPECT_FALSE(s->shown);
  EXPECT_EQ(s->ch, 5);
  EXPECT_EQ(Lines(0), 0);
  sd_->monbits_on = saved_on;
}

TEST_F(pos_overlay, FrontEndGetsTheTaggedText) {
  FrontEndOwns();
  POS_DrawOSD(0, 2, "TOTAL 12.50", 0);
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_.back().text, "@POS@TOTAL 12.50");
  EXPECT_EQ(sent_.back().colour, 10);
}

TEST_F(pos_overlay, PlayedRecordReachesTheOverlay) {
  Show(0, &StateFunc_Playback, 4, 1);
  uint8_t rec[kTextRecSize] = {};
  memcpy(rec, "CASH 5.00", 9);
  rec[kTextRecKind] = 1;
  rec[kTextRecReg] = 4;
  rec[kTextRecLen] = 9;
  sd_->pos_cfg[kPosSecShow] = 2;
  EXPECT_EQ(DVR_PbTextRecordCallback(rec), 0);
  EXPECT_EQ(std::string(POS_OsdText(0)), "CASH 5.00\n");
}

}  // namespace
