/*
 * Carries the loaded configuration into the state descriptor, the channel template and the board
 * in a series of start-up steps. They share the descriptor and the raw bytes of its pCfg, whose
 * multi-byte words are read and written big-endian. The record step settles the capture rate and
 * the record path, and fills in default settings if DVR_NoteConfigMissing was told beforehand that
 * there were none. The main output is done in two passes: DVR_StartupMainOutput edits the flag
 * word and output record that DVR_StartupApplyMainOutput then works from.
 */
#include "core/startup_setup.h"

#include <cstdio>
#include <cstring>

#include "board/board_up_ops.h"
#include "board/audio_route.h"
#include "board/fpga.h"
#include "board/fpga_display.h"
#include "board/fpga_inputs.h"
#include "board/hx320_wrap.h"
#include "board/main_output.h"
#include "board/platform.h"
#include "board/sm502.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/menu_opt_index.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/board_ops.h"
#include "core/ch_template.h"
#include "core/config_accessors.h"
#include "core/rec_mode_limits.h"
#include "core/seq_mode.h"
#include "core/startup_channels.h"
#include "core/startup_modules.h"
#include "core/ui_ops.h"
#include "store/rec_sched.h"
#include "store/store_state.h"

namespace {

bool g_config_missing = false;

constexpr int kMotionTexts = 8;
// Length of each text without its end; the literals are padded with leading blanks to exactly
// this.
constexpr int kMotionWidth = 15;
constexpr const char* kMotionText[kMotionTexts] = {
    "            OFF", "            Day", "          Night", "    Day & Night",
    "        Weekend", "  Day & Weekend", "Night & Weekend", "            All",
};
// One block per language, each text with its end.
char g_motion_list[kOptNameLanguages][kMotionTexts][kMotionWidth + 1];

constexpr uint32_t kModeBits = 0x300;
constexpr uint32_t kResBits = 3u << 18;
constexpr uint32_t kOptActionReady = 0x10006000;  // the option tables are ready

// The current layout's windows and first channel of a monitor.
int layout_windows(const MonDesc& m) {
  // An index outside the layout table falls back to layout 0, here and in layout_channels, so both
  // describe the same layout.
  const int i = m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0;
  return m.win_cnt[i];
}
const uint8_t* layout_channels(const MonDesc& m) {
  const int i = m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0;
  return m.ch_list[i];
}

// Works on a copy of the audio state, so the box, DSP mode and channel mask keep their values. A
// single window gives route 0 and any other count route 1; the audio channel is the layout's
// first, or 0 when it has no channel list.
void apply_audio(StateDesc* sd, int mon, const char* caller) {
  const MonDesc& m = sd->mon[mon];
  tAudioState a = sd->audio;
  a.route = layout_windows(m) == 1 ? 0 : 1;
  const uint8_t* ch = layout_channels(m);
  a.ach = ch ? ch[0] : 0;
  DVR_SetAudioState(caller, 0, &a);
}

}  // namespace

void DVR_NoteConfigMissing(bool missing) { g_config_missing = missing; }

// With 4 units, channel 5 goes to unit 1; a unit count of zero puts all channels on unit 0 rather
// than dividing by it.
int DVR_StartupLayouts(StateDesc* sd) {
  // Each channel's playback unit: the channel modulo the unit count.
  for (int ch = 0; ch < kMaxChannels; ++ch)
    sd->ch_unit[ch] = static_cast<uint8_t>(sd->unit_cnt ? ch % sd->unit_cnt : 0);
  DVR_InitMonLayout(1);
  for (int m = 0; m < 2; ++m)
    printf("Mon%d - Mode[%d/%d] ch_cnt = %d%s\n", m, sd->mon[m].sp_mode_idx, sd->mon[m].layout_cnt,
           sd->mon[m].ch_cnt, "");
  for (int m = 0; m < kMaxMonitors; ++m) {
    if (!(sd->monbits_on & (1u << m))) continue;
    printf("Mon%02d : (monbits_on, sp_mode_idx) = (0x%X, %d)\n", m, sd->monbits_on, sd->mon[m].sp_mode_idx);
    CORE_UiOps()->OsdClearScreen(m, 0, 0, 0, 0, 0);
    // The split is laid out while the mode reads 3, all hidden; the live mode 0 is stored once
    // that call is back.
    sd->mon[m].disp_mode = 3;
    platform_split_disp(sd, m);
    sd->mon[m].disp_mode = 0;
    if (m == 0) apply_audio(sd, 0, __func__);
  }
  // Playback mask of monitor 0: four windows showing channels 0 to 3 give 0xF. Channels from 32 up
  // are left out because the shift would be undefined.
  uint32_t bits = 0;
  const uint8_t* ch = layout_channels(sd->mon[0]);
  for (int w = 0; ch && w < layout_windows(sd->mon[0]); ++w)
    if (ch[w] < sd->total_chnr && ch[w] < 32) bits |= 1u << ch[w];
  sd->mon[0].chbits_pb = bits;
  printf("pMon[0]->chbits_pb = 0x%X\n", bits);
  return 0;
}

// Returns -1 without touching anything when the option is missing or is not a value option. The
// texts are static because the option keeps a pointer to them: one flat block of 16-byte entries,
// 8 per language, with the same wording in each language.
int DVR_SetMotionScheduleOption() {
  OptDesc* o = GetOptPtr(kOptMotionDetect);
  if (!o || o->kind != kOptValue) return -1;
  for (auto& lang : g_motion_list)
    for (int i = 0; i < kMotionTexts; ++i) snprintf(lang[i], sizeof lang[i], "%s", kMotionText[i]);
  o->v.argtype = ARGTYPE_STR;
  o->v.arg_min = 0;
  o->v.arg_max = kMotionTexts - 1;
  o->v.opt_last = kMotionTexts - 1;
  o->v.width = kMotionWidth;
  o->v.optlist = &g_motion_list[0][0][0];
  return 0;
}

int DVR_StartupRecordLimits(StateDesc* sd) {
  if (!sd->pCfg) return -1;
  uint8_t* raw = sd->pCfg->raw;
  DVR_SetMotionScheduleOption();
  for (unsigned ch = 0; ch < 32; ++ch)
    if (uint8_t* cam = DVR_GetCamCfg(ch)) {
      const uint32_t w = rd_be32(cam, 0);
      // Trades bit 3 for bits 20 to 22: 0x00000008 becomes 0x00700000. Once bit 3 is clear,
      // another run leaves the word alone.
      if (w & 8) wr_be32(cam, 0, (w & ~8u) | (7u << 20));
    }
  // Brand 12 has its mode forced before the word is read again below, so the mode index, rate and
  // limits all follow the forced value.
  if (sd->brand_id == 12) wr_be32(raw, kCfgRecMode, (rd_be32(raw, kCfgRecMode) & ~kModeBits) | 0x100);
  const uint32_t w = rd_be32(raw, kCfgRecMode);
  const int m = DVR_RecordModeIndex(w);
  const bool pal = sd->vstd != 0;
  // Base rate for the mode; the board branches further down multiply it or replace it.
  sd->capture_rate = m == 1 ? (pal ? 25 : 30) : m == 2 ? (pal ? 100 : 120) : (pal ? 50 : 60);
  const bool two_sets = sd->Chipsets == 2 && !sd->sec_chip;
  // The version's upper half is kept, the mode index goes in the low bits and 4 marks two chip
  // sets: version 0x00030000 with mode 1 and two sets gives 0x00030005.
  set_system_type((rd_be32(raw, kCfgVersion) & 0xFFFF0000u) | static_cast<uint32_t>(m) | (two_sets ? 4u : 0u));
  uint8_t* lim = sd->rec_mode_limits;  // {most, least, step}
  DVR_GetRecModeLimits(w & kResBits, w & kModeBits, &lim[2], &lim[1], &lim[0]);
  // The window the schedule check applies: the record threads read it per
  // frame and the board is sent it. It must exist before the first schedule
  // is laid, or that window is marked applied with nowhere to go.
  static rec_sched_entry current_window;
  if (!sd->curr_sched) sd->curr_sched = &current_window;
  rec_sched_init(sd, DVR_SchedFillWord(), DVR_SchedFillFixed());

  uint8_t* tpl = DVR_ChannelTemplate();
  const int chips = tpl[kTplChips];
  const int mult = tpl[kTplMultiplier] ? tpl[kTplMultiplier] : 1;
  const bool old_rev = sd->board_ident[2] <= 246;
  // Stays -1 when no branch picks a record path; register 0xB0 is then not written. Boards up to
  // revision 246 get 0 to 2, later ones 4 to 6, and from 4 up the template's two path bytes become
  // 1.
  int variant = -1;
  if (sd->subsys == 2) {
    // Fixed at 120 whatever the video standard, replacing the base rate.
    sd->capture_rate = 120;
    tpl[kTplRecPath] = tpl[kTplRecPath + 1] = 1;
  } else if (chips == 1) {
    sd->capture_rate *= static_cast<uint32_t>(mult);
    // With one chip, any resolution bit selects path 0 even on a later board.
    variant = (w & kResBits) || old_rev ? 0 : 4;
  } else if (chips == 2) {
    sd->capture_rate *= static_cast<uint32_t>(mult);
    variant = old_rev ? 1 : 5;
  } else if (sd->enc_kind == 3 || sd->enc_kind == 4) {
    // Counts chips instead of using the mode's rate: two chips on PAL give 200.
    sd->capture_rate = static_cast<uint32_t>((pal ? 100 : 120) * sd->TotalChips);
    variant = old_rev ? 2 : 6;
  }
  if (variant >= 0) {
    fpga_write_reg(0xB0, 2, variant);
    tpl[kTplRecPath] = tpl[kTplRecPath + 1] = variant >= 4 ? 1 : 0;
  }
  // Has to follow the branches above, since the defaults are built from the final capture rate and
  // the limits.
  if (g_config_missing) {
    LoadDefaultRecConfig(sd->pCfg, static_cast<int>(sd->capture_rate), lim[1], lim[2]);
    CFG_SaveCurrentConfig(sd->pCfg);
  }
  fpga_set_rec_mode(m);
  tpl[kTplFixed] = 2;
  tpl[kTplFixed + 1] = 0;
  fpga_set_rec_mode3(2);
  fpga_set_rec_fps_total(pal ? 100 : 120);
  return 0;
}

// Channel 255 means none is chosen: output bit 6 is set and the FPGA gets no call channel.
int DVR_StartupCallMonitor(StateDesc* sd) {
  if (!sd->pCfg) return 0;
  uint8_t* raw = sd->pCfg->raw;
  int ch = raw[kCfgCallMonCh];
  if (ch == 255) {
    sd->outbits |= 1u << 6;
  } else if (ch < 32 && (sd->absent_mask[1] & (1u << ch)) && sd->TotalChNum > 0) {
    int tried = ch;
    // Looks upward from the absent channel and wraps: with 16 channels, 15 is followed by 0. The
    // step count ends the search even if every channel is absent. The result replaces the
    // configured channel in memory; this step does not save it.
    for (int step = 0; step < sd->TotalChNum; ++step) {
      tried = (tried + 1) % sd->TotalChNum;
      if (!(sd->absent_mask[1] & (1u << tried))) break;
    }
    raw[kCfgCallMonCh] = static_cast<uint8_t>(tried);
    ch = tried;
  }
  if (ch != 255) fpga_set_call_ch(ch);
  if (CORE_BoardOps()->fpga_ext_audio_box_present())
    for (int n = 0; n < 4; ++n) {
      // The four spot records count from 0 but the FPGA outputs from 1. A 255 in record 2 sets
      // output bit 10 instead of choosing a channel.
      const int spot = raw[kCfgSpotRec + kCfgSpotRecSize * static_cast<size_t>(n) + kCfgSpotCh];
      if (spot == 255) sd->outbits |= 1u << (8 + n);
      else fpga_set_spot_ch(n + 1, spot);
    }
  return 0;
}

int DVR_StartupMainOutput(StateDesc* sd) {
  for (int m = 0; m < kMaxMonitors; ++m) {
    if (!(sd->monbits_on & (1u << m))) continue;
    CORE_UiOps()->OsdClearScreen(m, 0, 0, 0, 0, 0);
    fpga_hide_cursor(m);
  }
  // Clearing the monitors and switching off the colour bar come before the configuration check, so
  // they happen without one too.
  DVR_SetColorBar(2, 0);
  if (!sd->pCfg) return 0;
  uint8_t* raw = sd->pCfg->raw;
  const uint32_t flags = rd_be32(raw, kCfgSysFlags);
  uint32_t* out = sd->mon[0].out_cfg;
  if (sd->active_mon_cnt > 1) {
    // The second monitor has an output of its own: the main one drops its
    // resolution choice and does not feed both.
    wr_be32(raw, kCfgSysFlags, flags & ~kOutFlagResMask);
    out[kOutSim] = 0;
  } else {
    // With a single monitor the VGA bit gives way to the BNC bit, the other flags stay as
    // configured, and the output feeds both.
    wr_be32(raw, kCfgSysFlags, (flags & ~kOutFlagVga) | kOutFlagBnc);
    out[kOutSim] = 1;
  }
  return 0;
}

int DVR_StartupApplyMainOutput(StateDesc* sd) {
  if (!sd->pCfg) return 0;
  uint8_t* raw = sd->pCfg->raw;
  if (sd->test_mode) {
    const uint32_t freq = rd_be32(raw, kCfgSysFlags) & (kOutFlagFreq75 | kOutFlagFreq85);
    uint32_t* out = sd->mon[0].out_cfg;
    out[kOutMode] = 1;
    out[kOutPal] = sd->vstd ? 1 : 0;
    // 75 gives 1 and 85 gives 2; neither bit, or both at once, gives 0.
    out[kOutFreq] = freq == kOutFlagFreq75 ? 1 : freq == kOutFlagFreq85 ? 2 : 0;
    out[kOutRes] = 0;
    DVR_SetMain1Output(out);
    wr_be32(raw, kCfgWord2104, rd_be32(raw, kCfgWord2104) | 1);
  }
  // Runs in test mode as well, after the fixed output has been set.
  DVR_ApplyMain1OutCfg(sd);
  // The front end learns the options are ready; quick recording held back
  // from the menus leaves the record schedule to be laid again.
  if (tIPC* link = sd->mon[sd->cur_mon].ipc) CORE_UiOps()->IPC_SendOptAction(link, nullptr, kOptActionReady, 1);
  if (const OptDesc* qo = FindOptByName("qoRecord Setup"); qo && qo->disabled) BOARD_UpOps()->Update_RecSchedule();
  return 0;
}

int DVR_StartupFinishTouches(StateDesc* sd) {
  DVR_UpdateChKeyLed(sd);
  tStartupUpOps* up = CORE_StartupUpOps();
  up->AlarmHub_UpdateAliveTime();
  // Without a configuration there is no remote id or RS-485 setting to query with, so inputs 1 and
  // 2 are skipped.
  if (sd->pCfg)
    for (int input = 1; input <= 2; ++input)
      up->AlarmHub_QueryInput(sd->pCfg->raw[kCfgRemoteId], sd->pCfg->raw + kCfgRs485Set, input, 1);
  sd->start_time = CLK_Time(nullptr);
  // Each IP-camera channel starts with its link state at 0.
  for (int ch = 0; ch < 32; ++ch)
    if (sd->ipcam_mask & (1u << ch)) DVR_SetIpcamLink(ch, 0);
  return 0;
}
