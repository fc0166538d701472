// What the alarm outputs and audio paths learn of a monitor from the
// interface: a table of states, and the deterrent audio and the disk line
// that follow from it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board_up_ops.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/alarm_ops.h"
#include "core/alarm_out.h"
#include "core/audio_path.h"
#include "core/pb_ops.h"
#include "core/ui_ops.h"
#include "ui/monitor_class.h"
#include "ui/state_table.h"

namespace {

// Filled by the replacement ops below. They are lambdas without captures, so the log has to live
// outside the fixture.
std::vector<std::string> g_log;

class monitor_class : public ::testing::Test {
 protected:
  void SetUp() override {
    sd = DVR_GetStateDesc();
    for (int m = 0; m < kMaxMonitors; ++m) saved[m] = sd->mon[m];
    saved_bits = sd->monbits_on;
    g_log.clear();
    // Puts the monitor functions into the core's op tables; the tests call them through those
    // tables, as the core does.
    UI_InstallMonitorClassOps();
  }
  void TearDown() override {
    for (int m = 0; m < kMaxMonitors; ++m) sd->mon[m] = saved[m];
    sd->monbits_on = saved_bits;
    // The op tables outlive the test, so they are reset here; otherwise a later test could still
    // run lambdas installed by this one.
    CORE_ResetAlarmUiOps();
    CORE_ResetAlarmDevOps();
    CORE_ResetPbUiOps();
    CORE_ResetPbDevOps();
    CORE_ResetUiOps();
    BOARD_ResetUpOps();
    ALARM_ResetOutputs();
    DeterrentState = 0;
    RecDiskFull = 0;
  }
  // Adds the monitor to those already on and clears none, so a test that depends on the exact set
  // zeroes monbits_on first. Leaving out the node sets it to null.
  void On(int mon, const StateRoutine* st, OptDesc* node = nullptr) {
    sd->monbits_on |= 1u << mon;
    sd->mon[mon].cur_state = st;
    sd->mon[mon].cur_node = node;
  }
  StateDesc* sd = nullptr;
  MonDesc saved[kMaxMonitors];
  uint32_t saved_bits = 0;
};

TEST_F(monitor_class, EachStateCountsAsTheAudioAndClipRulesSay) {
  // The three answers are separate rules. PbZoom, PbPause and Fastburn_Enter_Esc are busy for
  // audio yet do not block clips, and Dome, ZoomIn, Freeze and Seq have live audio without
  // counting as live view.
  struct Case {
    const StateRoutine* st;
    int audio;
    int blocks_clips;
    int live;
  } cases[] = {
      {&StateFunc_Live, kMonAudioLive, 0, 1},
      {&StateFunc_Dome, kMonAudioLive, 0, 0},
      {&StateFunc_ZoomIn, kMonAudioLive, 0, 0},
      {&StateFunc_Freeze, kMonAudioLive, 0, 0},
      {&StateFunc_Seq, kMonAudioLive, 0, 0},
      {&StateFunc_Playback, kMonAudioBusy, 1, 0},
      {&StateFunc_PbZoom, kMonAudioBusy, 0, 0},
      {&StateFunc_PbPause, kMonAudioBusy, 0, 0},
      {&StateFunc_Fastburn_Enter_Esc, kMonAudioBusy, 0, 0},
      {&StateFunc_SendDigitalDeterrent, kMonAudioBusy, 1, 0},
      {&StateFunc_Intercom, kMonAudioBusy, 1, 0},
      {&StateFunc_Menu, kMonAudioBusy, 1, 0},
      {&StateFunc_ListMenu, kMonAudioOther, 0, 0},
      {&StateFunc_Test, kMonAudioOther, 0, 0},
      {nullptr, kMonAudioOther, 0, 0},
  };
  // With monitor 2 the only one on, DVR_EventClipBlocked depends on the state of the current case
  // alone.
  sd->monbits_on = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.st ? c.st->sfidx : -1);
    On(2, c.st);
    EXPECT_EQ(CORE_AlarmUiOps()->monitor_audio_class(2), c.audio);
    EXPECT_EQ(CORE_AlarmUiOps()->is_live_view(2), c.live);
    EXPECT_EQ(CORE_PbUiOps()->clip_blocking_state(c.st), c.blocks_clips);
    // Event clips stay silent while any monitor that is on blocks them.
    EXPECT_EQ(DVR_EventClipBlocked(sd), c.blocks_clips);
  }
  // Numbers just outside the range, -1 and kMaxMonitors, get the neutral answer instead of reading
  // past the monitor array.
  EXPECT_EQ(CORE_AlarmUiOps()->monitor_audio_class(-1), kMonAudioOther);
  EXPECT_EQ(CORE_AlarmUiOps()->is_live_view(kMaxMonitors), 0);
}

TEST_F(monitor_class, TheOpenNodesKindOrNoMenu) {
  OptDesc page{}, value{};
  page.kind = kOptListPage;
  value.kind = kOptValue;
  On(0, &StateFunc_Live);
  On(1, &StateFunc_Menu, &page);
  On(3, &StateFunc_ValueChange, &value);
  // Monitor 0 has no node, which gives -1, the same answer as a monitor number out of range.
  EXPECT_EQ(CORE_AlarmUiOps()->menu_node_type(0), -1);
  EXPECT_EQ(CORE_AlarmUiOps()->menu_node_type(1), 3);
  EXPECT_EQ(CORE_AlarmUiOps()->menu_node_type(3), 0x10000);
  EXPECT_EQ(CORE_AlarmUiOps()->menu_node_type(kMaxMonitors), -1);
}

// An alarm's deterrent clip goes to the output while every monitor shows
// live pictures, and waits while one is busy.
TEST_F(monitor_class, AnAlarmsDeterrentReachesTheOutputFromLiveView) {
  CORE_PbUiOps()->DVR_SetAudioState = [](const tAudioState* a) {
    g_log.push_back("audio route " + std::to_string(a->route) + " dsp " + std::to_string(a->dsp_mode));
    return 0;
  };
  CORE_PbDevOps()->SPI_SetDecodeModeAll = [](int mode) {
    g_log.push_back("decode " + std::to_string(mode));
    return 0;
  };
  sd->monbits_on = 0;
  sd->cur_mon = 0;
  On(0, &StateFunc_Live);
  // Seq belongs to the live audio class, so the second monitor does not hold the clip back.
  On(1, &StateFunc_Seq);
  DeterrentState = 1;
  EXPECT_EQ(DVR_DigitalDeterrentControl(sd), 0);
  // The order counts: the audio route is set before the decoders switch mode.
  EXPECT_EQ(g_log, (std::vector<std::string>{"audio route 5 dsp 1", "decode 1"}));

  g_log.clear();
  On(1, &StateFunc_Playback);
  // The wait is not an error: the call still returns 0, and the empty log shows that neither op
  // ran.
  EXPECT_EQ(DVR_DigitalDeterrentControl(sd), 0);
  EXPECT_TRUE(g_log.empty());
}

// The disk line stays off a monitor with a menu open and is drawn on the
// one in live view, whose record-status slot it takes.
TEST_F(monitor_class, DiskTextsAreNotDrawnOverOpenMenus) {
  BOARD_UpOps()->OsdShowStateInfo = [](int mon, const char* t, int, int) {
    g_log.push_back(std::to_string(mon) + " " + t);
    return 0;
  };
  CORE_UiOps()->OsdClearStatusSlot = [](int mon, int slot) {
    g_log.push_back(std::to_string(mon) + " clear " + std::to_string(slot));
    return 0;
  };
  // An empty function keeps the relay out of the test and out of the log.
  CORE_AlarmDevOps()->fpga_set_relay = [](int, int, int) {};
  memset(pCfg->raw + kCfgRecMode, 0, 4);
  sd->disk_cnt = 0;
  sd->system_ready = 0;
  OptDesc page{};
  page.kind = kOptSubmenu;
  sd->monbits_on = 0;
  On(0, &StateFunc_Live);
  On(1, &StateFunc_Menu, &page);
  RecDiskFull = 1;
  EXPECT_EQ(DVR_ShowDiskStatusOsd(0), 1);
  // The text comes first, then slot 0 is cleared on the same monitor. Monitor 1 is on as well, but
  // its open menu keeps it out of the log.
  EXPECT_EQ(g_log, (std::vector<std::string>{"0 DISK FULL", "0 clear 0"}));
  EXPECT_EQ(DVR_GetShownDiskState(1), 0);
}

}  // namespace
