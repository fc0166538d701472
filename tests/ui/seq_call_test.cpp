// The sequence state and the call-monitor state.
#include <gtest/gtest.h>

#include <string>

#include "live_fixture.h"

namespace {

using livetest::LiveFixture;

// Sends key maps to monitor 0 in the sequence or call-monitor state and checks the resulting
// state, the chosen channel and the calls logged in seq and call_ch. Each test assigns cur_state
// directly, so it depends on no earlier key path.
class seq_call : public LiveFixture {};

TEST_F(seq_call, SeqStopsOnPressOrOnReleaseByBrand) {
  const struct {
    uint32_t brand;
    int after_press;
  } cases[] = {{0x0E, kStateSeqIdx}, {0, kStateLiveIdx}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brand);
    sd_->brand_id = c.brand;
    sd_->mon[0].cur_state = &StateFunc_Seq;
    // Emptied for each case, so the single entry checked below also proves that brand 0, which
    // stops on the press, does not stop again on the release.
    seq.clear();
    Key(Down(kKeySeq));
    EXPECT_EQ(StateId(), c.after_press);
    Key(RELEASE_KEYMAP, Down(kKeySeq));
    EXPECT_EQ(StateId(), kStateLiveIdx);
    EXPECT_EQ(seq, std::vector<int>{-1}) << "monitor 0's sequence stopped once";
  }
}

TEST_F(seq_call, TwoChannelKeysShowTheLaterOne) {
  MonDesc& m = sd_->mon[0];
  m.cur_state = &StateFunc_Seq;
  EXPECT_EQ(Key(Ch(5, Ch(2))), 1);
  EXPECT_EQ(StateId(), kStateLiveIdx);
  EXPECT_EQ(m.sp_mode_idx, 0);
  EXPECT_EQ(*m.ch_list[0], 4);
}

TEST_F(seq_call, LeftFromTheCallMonitorSelectsMatrixViewFour) {
  ext_box = 1;
  sd_->call_sel = 6;
  sd_->mon[0].cur_state = &StateFunc_Call;
  Key(Down(kKeyLeft));
  EXPECT_EQ(UI_CallMatrixIndex(), 4);
  EXPECT_EQ(sd_->call_sel.load(), 11);
  EXPECT_NE(SIM_ScreenText(0, false).find("Matrix View 4"), std::string::npos);
  Key(Down(kKeyEsc));  // leaving resets the output with the audio box
  EXPECT_EQ(UI_CallMatrixIndex(), 0);
}

TEST_F(seq_call, SeqTwiceStartsThenShowsTheHardwareChannel) {
  sd_->call_sel = 6;
  pCfg->raw[kCfgCallMonCh] = 3;
  hw_call_ch = 7;
  sd_->mon[0].cur_state = &StateFunc_Call;
  Key(Down(kKeySeq));
  EXPECT_EQ(seq, std::vector<int>{6});
  EXPECT_EQ(pCfg->raw[kCfgCallMonCh], 255);
  Key(Down(kKeySeq));
  // A stop is logged as -1 minus the sequence number: -1 for sequence 0 in the first test, -7 for
  // sequence 6 here. The hardware channel 7 shows up in call_ch instead.
  EXPECT_EQ(seq, (std::vector<int>{6, -7}));
  EXPECT_EQ(call_ch, std::vector<int>{7});
  EXPECT_EQ(pCfg->raw[kCfgCallMonCh], 7);
}

}  // namespace
