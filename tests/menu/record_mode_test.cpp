// The record mode: option texts from the encoders, and the questions that
// save a new mode and reboot, or put the old one back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config_accessors.h"
#include "menu/rec_mode.h"
#include "rec_page_fixture.h"

namespace {

// Exercises the record-mode item by sending it load and apply events, then answering the question
// it opens with simulated key presses. Outcomes are read from the stored mode word, the monitor's
// current state, the recorded exits and the log. The fixture sets the shared unit to four chips
// and one chipset and puts the old values back afterwards. A test must set the monitor's state
// before it applies a value, because the callback changes that state and Key runs whatever state
// is current.
class record_mode : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    saved_chips_[0] = sd_->TotalChips, saved_chips_[1] = sd_->Chipsets, saved_chips_[2] = sd_->sec_chip;
    sd_->TotalChips = 4;
    sd_->Chipsets = 1;
    sd_->sec_chip = 0;
    MENU_InstallOps();
  }
  void TearDown() override {
    sd_->TotalChips = saved_chips_[0];
    sd_->Chipsets = saved_chips_[1];
    sd_->sec_chip = saved_chips_[2];
    RecPage::TearDown();
  }
  // Texts lie back to back in one buffer, each taking width + 1 bytes, so option 2 starts at 2 *
  // (width + 1). A text needs one non-blank character, or substr throws.
  std::string Option(int k) {
    const OptValueFields& v = GetOptPtr(kOptRecordMode)->v;
    std::string s(v.optlist + static_cast<size_t>(k) * (v.width + 1));
    return s.substr(s.find_first_not_of(' '));
  }
  // Key words are active low with the keys in the upper 32 bits. A press is a bit cleared in the
  // first word and still set in the second.
  int32_t Key(uint32_t bit) {
    MonDesc& m = sd_->mon[0];
    const uint64_t up = ~0ull, down = ~(static_cast<uint64_t>(bit) << 32);
    return m.cur_state.load()->routine(down, up, 0, sd_);
  }
  uint8_t saved_chips_[3] = {};
};

TEST_F(record_mode, OptionTextsAndBudgetsFollowStandardAndChips) {
  struct Case {
    uint8_t vstd;
    const char* texts[6];
    uint32_t budget[6];
  } cases[] = {
      {0,
       {"720*480@120PPS", "720*240@240PPS", "352*240@480PPS", "720*480@120JPG", "720*240@240JPG", "352*240@480JPG"},
       {120, 240, 480, 120, 240, 480}},
      {1,
       {"720*576@100PPS", "720*288@200PPS", "352*288@400PPS", "720*576@100JPG", "720*288@200JPG", "352*288@400JPG"},
       {100, 200, 400, 100, 200, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts[0]);
    sd_->vstd = c.vstd;
    Load(kOptRecordMode);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(Option(k), c.texts[k]) << k;
      EXPECT_EQ(RecModeBudget[k], c.budget[k]) << k;
    }
    // Entry 6 has no option text, so it is checked apart from the loop.
    EXPECT_EQ(RecModeBudget[6], c.vstd ? 50u : 60u);
  }
}

TEST_F(record_mode, EnterSavesTheNewResolutionAndReboots) {
  MonDesc& m = sd_->mon[0];
  m.cur_state = &StateFunc_Menu;
  SetBits(1);  // 720x240
  // Zeroing the four channels' blocks proves that the 6 found at the end was written by the
  // confirmation.
  for (int ch = 0; ch < 4; ++ch) memset(DVR_GetCamCfg(static_cast<unsigned>(ch)) + 16, 0, 24);
  Load(kOptRecordMode);
  EXPECT_EQ(Value(kOptRecordMode), 1);
  // The stored mode loads as item 1, so applying 0 is a change and opens the purge question.
  EXPECT_EQ(Apply(kOptRecordMode, 0), 99);
  ASSERT_EQ(m.cur_state.load(), &StateFunc_ConfirmRecPurge);
  EXPECT_NE(SIM_ScreenText(0, false).find("LOAD DEFAULT REC CONFIG"), std::string::npos);
  EXPECT_EQ(Key(kKeyEnter), 1);
  // Bits 0x300 hold the resolution: 0x100 loads as item 0, 0 as item 1 and 0x200 as item 2.
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgRecMode) & 0x300, 0x100u);
  ASSERT_EQ(exits().size(), 1u);
  EXPECT_EQ(exits()[0].type, kExitTypeReboot);
  EXPECT_EQ(exits()[0].flags, 1);
  EXPECT_EQ(LogCount(0x7000001), 1);
  // The rate blocks are the defaults of the new budget.
  EXPECT_EQ(DVR_GetCamCfg(0)[16 + 5], 6);
}

TEST_F(record_mode, EscPutsTheStoredModeBack) {
  MonDesc& m = sd_->mon[0];
  m.cur_state = &StateFunc_Menu;
  SetBits(1 | 0x200);  // CIF
  Load(kOptRecordMode);
  EXPECT_EQ(Apply(kOptRecordMode, 0), 99);
  EXPECT_EQ(Key(kKeyEsc), 1);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Menu);
  // Applying put 0 in the item; Esc brings back 2, and the stored word was never touched.
  EXPECT_EQ(Value(kOptRecordMode), 2);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgRecMode), 1u | 0x200);
  EXPECT_TRUE(exits().empty());
}

TEST_F(record_mode, CurrentModeWithTranscoderAsksAndEnterSwitchesItOff) {
  MonDesc& m = sd_->mon[0];
  m.cur_state = &StateFunc_Menu;
  m.cur_node = GetOptPtr(kOptRecordMode);
  SetBits(1 | 0x100 | 0x20000);
  Load(kOptRecordMode);
  // Resolution bits 0x100 alone give item 0, and 0x20000 moves it on by three to item 3.
  EXPECT_EQ(Value(kOptRecordMode), 3);
  EXPECT_EQ(Apply(kOptRecordMode, 0), 99);
  ASSERT_EQ(m.cur_state.load(), &StateFunc_ConfirmRecMode);
  EXPECT_NE(SIM_ScreenText(0, false).find("because of different record mode"), std::string::npos);
  EXPECT_EQ(Key(kKeyEnter), 1);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgRecMode) & 0x20000, 0u);
  ASSERT_EQ(exits().size(), 1u);
  EXPECT_EQ(exits()[0].type, kExitTypeReboot);
}

TEST_F(record_mode, LeavingTheSetupPageUnchangedAsksNothing) {
  MonDesc& m = sd_->mon[0];
  m.cur_state = &StateFunc_Menu;
  // The loop needs the ids between these two to be consecutive.
  for (int id = kOptRecResolution; id <= kOptCbrVbr; ++id) Load(id);
  EXPECT_EQ(OptCall(GetOptPtr(kOptRecModeSetup), 0, kOptEvLeave, sd_, 0), 2);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Menu);
  // A changed resolution asks before leaving.
  Event(kOptRecResolution, kOptEvChanged, 2);
  // Leaving now returns 1 instead of 2, and the question takes over the monitor.
  EXPECT_EQ(OptCall(GetOptPtr(kOptRecModeSetup), 0, kOptEvLeave, sd_, 0), 1);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_ConfirmRecMode);
}

}  // namespace
