// ctest-labels: core
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/board_ops.h"
#include "core/display_ops.h"
#include "core/evt_det.h"
#include "core/evt_display.h"
#include "core/pb_ops.h"
#include "core/pb_state.h"
#include "core/seq_mode.h"
#include "core_ops_reset.h"

namespace {

// Checks how event records change what the monitors, the call monitor, the spot outputs and the
// box output show. Motion derives masks from the current and previous record and passes them to
// EVT_Display; the resulting keys and hardware calls land in g_log in order. The fake state
// routines log each key and also change the monitor state, because later decisions depend on it.
// Everything works on the shared state descriptor, so the fixture saves the monitors, sets known
// values and puts the monitors back. Keys returns and empties the log, so each check covers the
// steps since the last one.
StateDesc* const sd = DVR_GetStateDesc();
std::vector<std::string> g_log;

// Turns a key mask into a short name for the log. Channel keys are found by comparing with the map
// of each of 16 channels, and a mask that fits none gives a question mark, which makes the
// comparison fail visibly.
std::string KeyName(uint64_t keys) {
  if (keys == kKeymapEsc) return "ESC";
  if (keys == kKeymapSeq) return "SEQ";
  if (keys == kKeymapPause) return "PAUSE";
  for (int ch = 0; ch < 16; ++ch)
    if (keys == EVT_ChKeyMap(sd, ch)) return "ch" + std::to_string(ch);
  return "?";
}

// State routines that log the keys they are handed and move between states
// the way live view, sequence and freeze do.
extern const StateRoutine kLive, kSeq, kFreeze, kZoom, kCall;
int32_t Routine(uint64_t keys, uint64_t prev, int mon, StateDesc* s) {
  EXPECT_EQ(prev, kKeymapNone);
  g_log.push_back(std::to_string(mon) + " " + KeyName(keys));
  MonDesc& md = s->mon[mon];
  // ESC ends a sequence only when one is on. Clearing the run bit along with the state keeps the
  // two in step, as the display code may look at either.
  if (keys == kKeymapEsc && md.cur_state == &kSeq) {
    s->seq_run_bits &= ~(1u << mon);
    md.cur_state = &kLive;
  } else if (keys == kKeymapSeq) {
    s->seq_run_bits |= 1u << mon;
    md.cur_state = &kSeq;
  } else if (keys == kKeymapPause) {
    md.cur_state = &kLive;
  } else if (keys != kKeymapNone && md.cur_state != &kCall) {
    // Mode 0 is the single-window list set up by the fixture. The call-monitor state is excluded,
    // so a key sent there leaves the mode alone.
    md.sp_mode_idx = 0;  // a channel key goes full screen
  }
  return 0;
}
const StateRoutine kLive = {kStateLiveIdx, Routine}, kSeq = {kStateSeqIdx, Routine},
                   kFreeze = {kStateFreezeIdx, Routine}, kZoom = {kStateZoomInIdx, Routine},
                   kCall = {kStateCallIdx, Routine};

// The single view shows channel 6, which is why ch6 is the key that brings a saved full screen
// back.
uint8_t g_full[1] = {6};
uint8_t g_quad[4] = {0, 1, 2, 3};

class evt_display : public ::testing::Test {
 protected:
  MonDesc saved_[kMaxMonitors];

  void SetUp() override {
    // The descriptor is shared with other tests in the program, so its monitors are copied here
    // and put back in TearDown.
    for (int i = 0; i < kMaxMonitors; ++i) saved_[i] = sd->mon[i];
    memset(pCfg->raw, 0, kDVRConfigSize);
    ResetCoreOps();
    EVT_ResetDisplay();
    g_log.clear();
    PbStart = 0;
    sd->total_chnr = 8;
    sd->TotalChNum = 8;
    sd->total_ipcam = 0;
    sd->covert_mask = 0;
    sd->seq_run_bits = 0;
    sd->monbits_on = 0;
    sd->cur_mon = 0;
    sd->test_mode = 1;  // no LED bookkeeping unless a case asks
    sd->pb_disp = 0;
    sd->evt_full_mask = 0;
    memset(sd->evt_full_list, 0, sizeof(sd->evt_full_list));
    // Channel keys 0 to 7 take bits 24 to 31 and keys 8 to 15 take bits 16 to 23: key 8 gives 1 <<
    // 16. Each mask is distinct, as KeyName needs.
    for (int k = 0; k < 16; ++k) sd->chkey_mask[k] = {k < 8 ? 1u << (24 + k) : 1u << (8 + k), 0};
    for (int m = 0; m < 6; ++m) {
      MonDesc& md = sd->mon[m];
      md.cur_state = &kLive;
      md.cur_node = nullptr;
      md.ch_list[0] = g_full;
      md.win_cnt[0] = 1;
      md.ch_list[1] = g_quad;
      md.win_cnt[1] = 4;
      // Monitors start in the quad view, so a return to mode 1 shows that the saved view was
      // restored.
      md.sp_mode_idx = 1;
      md.evt_full = md.was_seq = 0;
    }
    // 0x8 in this word switches the event full screen on; tests that want it off write the word
    // anew.
    wr_be32(pCfg->raw, kCfgWord2104, 0x8);
    CORE_PbDevOps()->platform_split_disp = [](int mon) {
      g_log.push_back(std::to_string(mon) + " split");
      return 0;
    };
    CORE_DispDevOps()->fpga_x2zoom_disp = [](int mon, int ch, int, int, uint32_t mask) {
      char b[48];
      snprintf(b, sizeof b, "%d zoom %d %08x", mon, ch, mask);
      g_log.push_back(b);
      return 0;
    };
    CORE_DispDevOps()->fpga_set_call_ch = [](int ch) { g_log.push_back("call " + std::to_string(ch)); };
    CORE_DispDevOps()->fpga_set_spot_ch = [](int n, int ch) {
      g_log.push_back("spot" + std::to_string(n) + " " + std::to_string(ch));
      return 0;
    };
    CORE_DispDevOps()->fpga_set_led_all_ch = [](int, int, int) {};
    CORE_DispDevOps()->fpga_set_led_ch = [](int, int, int, int) {};
    CORE_DispDevOps()->fpga_set_led_seq = [](int, int on) { g_log.push_back("seqled " + std::to_string(on)); };
    CORE_BoardOps()->fpga_ext_audio_box_present = [] { return 0; };
  }
  void TearDown() override {
    ResetCoreOps();
    EVT_ResetDisplay();
    for (int i = 0; i < kMaxMonitors; ++i) sd->mon[i] = saved_[i];
    PbStart = 0;
    sd->seq_run_bits = 0;
    sd->monbits_on = 0;
    sd->covert_mask = 0;
    sd->test_mode = 0;
    sd->evt_full_mask = 0;
    memset(sd->evt_full_list, 0, sizeof(sd->evt_full_list));
    memset(pCfg->raw, 0, kDVRConfigSize);
  }

  // One record after another: motion on the channels given.
  void Motion(uint32_t now, uint32_t vloss = 0) {
    tEvtState cur{};
    cur.motion = now;
    cur.vloss = vloss;
    // New events are those in this record but not in prev_, so prev_ has to be replaced after the
    // masks are derived.
    EVT_DeriveMasks(cur, prev_, prev_.vloss, sd->total_chnr, &m_);
    prev_ = cur;
    EVT_Display(sd, m_);
  }
  // The keys and display calls of the last record, without the title redraws.
  std::vector<std::string> Keys() {
    std::vector<std::string> out;
    for (const std::string& s : g_log)
      if (s.find("split") == std::string::npos) out.push_back(s);
    // Emptied on each read, so a step does not see the keys of the one before.
    g_log.clear();
    return out;
  }

  tEvtState prev_{};
  tEvtMasks m_{};
};

// The search begins at the last channel itself and wraps around. With 2 and 5 new, a start at 4
// finds 5, while a start at 6 passes the end and finds 2. A start of 13 becomes 13 - 8 = 5 and
// takes 5 at once.
TEST_F(evt_display, TheWalkStartsAtTheChannelShownLast) {
  struct Case {
    int last;
    uint32_t fresh;
    const char* want;
    int last_after;
  } cases[] = {
      {4, (1u << 2) | (1u << 5), "0 ch5", 5},
      {0, (1u << 2) | (1u << 5), "0 ch2", 2},
      {6, (1u << 2) | (1u << 5), "0 ch2", 2},
      {13, 1u << 5, "0 ch5", 5},  // 13 modulo 8 channels
  };
  for (const Case& c : cases) {
    g_log.clear();
    sd->mon[0].evt_full = 0;
    memset(sd->evt_full_list, 0, sizeof(sd->evt_full_list));
    int last = c.last;
    EvtMainFullScreen(0, c.fresh, 0, 0, 0, c.fresh, 0, 0, &last, sd);
    EXPECT_EQ(Keys(), std::vector<std::string>{c.want}) << c.last;
    EXPECT_EQ(last, c.last_after);
    // The list stores channel plus one, so 0 can mean an empty entry: channel 5 is kept as 6.
    EXPECT_EQ(sd->evt_full_list[0], c.last_after + 1);
    EXPECT_EQ(sd->mon[0].evt_full, 1);
  }
}

TEST_F(evt_display, SequencingStopsForTheEventAndResumesOnlyIfItWasRunning) {
  sd->monbits_on = 1;
  MonDesc& md = sd->mon[0];
  // The sequence state and its run bit are set together, as they are while a sequence is running.
  // The event then has to send ESC before the channel key, and the end of the event sends SEQ.
  md.cur_state = &kSeq;
  sd->seq_run_bits = 1;
  Motion(1u << 3);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"0 ESC", "0 ch3"}));
  EXPECT_EQ(md.saved_sp_mode, 1);
  EXPECT_EQ(md.was_seq, 1);
  Motion(0);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"0 SEQ"}));
  EXPECT_EQ(md.sp_mode_idx, 1);
  EXPECT_EQ(sd->seq_run_bits.load() & 1u, 1u);

  // Not sequencing this time: the full-screen channel comes back, no SEQ.
  md.cur_state = &kLive;
  sd->seq_run_bits = 0;
  // The view saved this time is the single window, not the quad. Restoring it takes the key of its
  // channel, 6, whereas the quad needs none.
  md.sp_mode_idx = 0;
  Motion(1u << 4);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"0 ch4"}));
  Motion(0);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"0 ch6"}));
  EXPECT_EQ(md.evt_full, 0);
}

// The channels 1, 4 and 6 are stacked as they arrive. When 6 ends, 4 is the newest still active
// and is shown; when 1 ends, 4 is already on screen and no key is sent. The last end restores the
// quad and leaves list and mask empty.
TEST_F(evt_display, TheNewestContinuingChannelIsShownWhenEventsEnd) {
  sd->monbits_on = 1;
  struct Step {
    uint32_t motion;
    std::vector<std::string> want;
  } steps[] = {
      {1u << 1, {"0 ch1"}},
      {(1u << 1) | (1u << 4), {"0 ch4"}},
      {(1u << 1) | (1u << 4) | (1u << 6), {"0 ch6"}},
      {(1u << 1) | (1u << 4), {"0 ch4"}},  // the newest went quiet
      {1u << 4, {}},                       // an older one ended: stay
      {0, {}},                             // all over: the saved quad comes back, no key
  };
  for (const Step& s : steps) {
    Motion(s.motion);
    EXPECT_EQ(Keys(), s.want) << std::hex << s.motion;
  }
  EXPECT_EQ(sd->mon[0].sp_mode_idx, 1);
  EXPECT_EQ(sd->evt_full_list[0], 0);
  EXPECT_EQ(sd->evt_full_mask, 0u);
}

TEST_F(evt_display, FrozenAndCovertAndMenuCases) {
  sd->monbits_on = 1;
  MonDesc& md = sd->mon[0];
  struct Case {
    const char* what;
    const StateRoutine* st;
    uint32_t covert;
    bool menu;
    uint32_t w2104;
    std::vector<std::string> want;
  } cases[] = {
      {"frozen: PAUSE first", &kFreeze, 0, false, 0x8, {"0 PAUSE", "0 ch2"}},
      {"covert channel not shown", &kLive, 1u << 2, false, 0x8, {}},
      {"a menu is open", &kLive, 0, true, 0x8, {}},
      {"event full screen off", &kLive, 0, false, 0, {}},
      {"the call-monitor state is left alone", &kCall, 0, false, 0x8, {}},
  };
  static int node;
  for (const Case& c : cases) {
    EVT_ResetDisplay();
    md.cur_state = c.st;
    md.evt_full = 0;
    // A non-null node marks an open menu; the static int merely lends its address.
    md.cur_node = c.menu ? reinterpret_cast<OptDesc*>(&node) : nullptr;
    sd->covert_mask = c.covert;
    wr_be32(pCfg->raw, kCfgWord2104, c.w2104);
    // Without an empty previous record, channel 2 might not count as new and the case would test
    // nothing.
    prev_ = {};
    Motion(1u << 2);
    EXPECT_EQ(Keys(), c.want) << c.what;
    // Ends the event so that the next case starts from a quiet display; the keys this causes are
    // thrown away.
    Motion(0);
    Keys();
  }
}

TEST_F(evt_display, VideoLossRedrawsEveryMonitorButFrozenOrPlayingBack) {
  // Event full screen is off, so the log holds nothing but the redraws caused by the loss.
  wr_be32(pCfg->raw, kCfgWord2104, 0);
  sd->monbits_on = 0xF;
  sd->mon[1].cur_state = &kFreeze;
  sd->mon[3].cur_state = &kZoom;
  // Monitor 3 is zoomed and redraws through the zoom call instead of the split. Its mask 0x81
  // joins the lost channel 0 with the covert channel 7.
  sd->covert_mask = 1u << 7;
  struct Case {
    int pb;
    std::vector<std::string> want;
  } cases[] = {
      {0, {"0 split", "2 split", "3 zoom 6 00000081"}},
      {1, {"2 split", "3 zoom 6 00000081"}},
      {7, {"0 split", "2 split", "3 zoom 6 00000081"}},  // two-way audio keeps live pictures
      {8, {"0 split", "2 split", "3 zoom 6 00000081"}},
  };
  for (const Case& c : cases) {
    // Value 1 takes monitor 0 out of the redraw, while 7 and 8 leave it in. Monitor 1 is frozen
    // and stays out in all cases.
    PbStart = c.pb;
    prev_ = {};
    g_log.clear();
    Motion(0, 1u);
    // Compared with the raw log, since Keys would filter out the split redraws that matter here.
    EXPECT_EQ(g_log, c.want) << c.pb;
  }
}

// New motion arrives while playback holds monitor 0. The full-screen flag is dropped without a
// key, so the event neither switches the picture nor restores an old view.
TEST_F(evt_display, PlaybackOnMonitorZeroDropsItsEventFullScreen) {
  sd->monbits_on = 1;
  sd->mon[0].evt_full = 1;
  PbStart = 1;
  sd->pb_disp = 1u << 16;
  Motion(1u << 2);
  EXPECT_EQ(Keys(), std::vector<std::string>{});
  EXPECT_EQ(sd->mon[0].evt_full, 0);
}

// During an event the channel shown is written over the configured one, and the old value comes
// back afterwards. 255 stands for sequencing: run bit 6 is cleared for the event and set again at
// the end, with no channel call. A fixed channel such as 5 is called again instead.
TEST_F(evt_display, CallMonitorFollowsEventsAndGoesBackToItsSequence) {
  wr_be32(pCfg->raw, kCfgWord2104, 0x10);
  sd->covert_mask = 1u << 1;
  struct Case {
    uint8_t configured;
    uint32_t run_after;
    std::vector<std::string> back;
  } cases[] = {
      {255, 1u << 6, {}},
      {5, 0, {"call 5"}},
  };
  for (const Case& c : cases) {
    EVT_ResetDisplay();
    prev_ = {};
    pCfg->raw[kCfgCallMonCh] = c.configured;
    sd->seq_run_bits = c.configured == 255 ? 1u << 6 : 0;
    Motion((1u << 1) | (1u << 3));  // 1 is covert: skipped
    EXPECT_EQ(Keys(), std::vector<std::string>{"call 3"});
    EXPECT_EQ(pCfg->raw[kCfgCallMonCh], 3);
    EXPECT_EQ(sd->seq_run_bits.load(), 0u);
    Motion(0);
    EXPECT_EQ(Keys(), c.back);
    EXPECT_EQ(pCfg->raw[kCfgCallMonCh], c.configured);
    EXPECT_EQ(sd->seq_run_bits.load(), c.run_after);
  }
}

// Spot 1 uses the second switch word and the second spot record, and its sequence is run bit 9.
// The event clears that bit and shows channel 2; the end restores 255 and the bit without a spot
// call. The box output receives 1 when the event begins and 0 when it ends.
TEST_F(evt_display, SpotOutputsAndTheBoxOutputFollowEvents) {
  static std::vector<uint8_t> outputs;
  outputs.clear();
  CORE_BoardOps()->fpga_ext_audio_box_present = [] { return 1; };
  CORE_BoardOps()->fpga_set_ext_output = [](uint8_t bits) { outputs.push_back(bits); };
  wr_be32(pCfg->raw, kCfgExtIOEvent, 3);
  wr_be32(pCfg->raw, kCfgSpotSwitch + 4, 1);  // spot 1 switches
  pCfg->raw[kCfgSpotRec + kCfgSpotRecSize + kCfgSpotCh] = 255;
  sd->covert_mask = 1u << 2;  // spots show covert channels
  sd->seq_run_bits = 1u << 9;
  Motion(1u << 2);
  EXPECT_EQ(Keys(), std::vector<std::string>{"spot1 2"});
  EXPECT_EQ(sd->seq_run_bits.load(), 0u);
  Motion(0);
  EXPECT_EQ(Keys(), std::vector<std::string>{});
  EXPECT_EQ(pCfg->raw[kCfgSpotRec + kCfgSpotRecSize + kCfgSpotCh], 255);
  EXPECT_EQ(sd->seq_run_bits.load(), 1u << 9);
  EXPECT_EQ(outputs, (std::vector<uint8_t>{1, 0}));
}

}  // namespace
