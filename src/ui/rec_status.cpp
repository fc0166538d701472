/*
 * Composes the recording line of the live screen, with its icons, and redraws the display for a
 * serial command. The line starts as the mode's text, may be replaced when the disk is full, then
 * gets the disk usage and is cut to its cells. Only monitors in the live state receive it. The
 * returned status tells recording, waiting or nothing to show, and is settled before the usage is
 * added.
 */
#include "ui/rec_status.h"

#include <cstdio>
#include <cstring>

#include "board/audio_route.h"
#include "board/hx320_wrap.h"
#include "board/platform.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "store/mount_table.h"
#include "ui/ch_info.h"
#include "ui/gui_shm.h"

namespace {

constexpr tRecStatusOps kRecStatusOps = {get_hd_quantity, DVR_IsDefaultRecSched};
tRecStatusOps g_ops = kRecStatusOps;

// Bits of the record-mode word of the configuration.
constexpr uint32_t kHideWaitText = 0x400;  // no event-only or standby text
constexpr uint32_t kHideUsage = 0x10;      // no disk usage

// The line runs from column 3 up to the clock's cells (column 18 on), so a
// mode and its percentage ("EVENT ONLY(23%)") show whole.
constexpr size_t kLineCells = 15;

constexpr int kIndUsage = 0;
constexpr int kIndRecord = 3;

// A monitor that has no state yet matches none.
bool in_state(const MonDesc& m, int32_t id) { return m.cur_state && m.cur_state->sfidx == id; }

// The usage indicator: the percentage in the block and bit p * 8 / 100.
void show_usage(int mon, int pct, bool hide) {
  if (hide) {
    ClearGuiStatusIcon(mon, kIndUsage);
    return;
  }
  // Whole-number division: 12 % gives bit 0, 13 % gives 1, 55 % gives 4 and only 100 % reaches 8.
  // The clamps keep a percentage outside 0-100 on the scale.
  int bit = pct * 8 / 100;
  if (bit < 0) bit = 0;
  if (bit > 8) bit = 8;
  // Percentage and indicator change under one lock, so a reader that takes it sees them match.
  DVR_LockGuiStatus();
  DVR_SetGuiStatusPercent(pct);
  DVR_SetGuiStatusIndicator(kIndUsage, bit);
  DVR_UnlockGuiStatus();
}

// The text of the record mode; *status gets the line's result.
const char* mode_text(StateDesc* sd, uint32_t cfg, int* status) {
  const int brand = static_cast<int>(sd->brand_id);
  const bool standby_brand = brand == 254 || brand == 5;
  // A manual mode overrides the mode word; only 0 goes on to it. Values other than 0, 2 and 3
  // count as manual recording on.
  switch (sd->manual_rec_mode.load()) {
    case 0: break;
    case 2: *status = kRecStatusRecording; return "MANUAL REC OFF";
    case 3: *status = kRecStatusRecording; return "EVENT ONLY";
    default: *status = kRecStatusRecording; return "MANUAL REC ON";
  }
  const uint32_t mode = sd->rec_mode_word.load();
  *status = kRecStatusRecording;
  // Bit 0x80 wins over the low four bits: 0x83 shows as recording, not as event only.
  if ((mode & 0x80) || (mode & 0xF) == 1) {
    if (brand == 195) return "Schedule Rec";
    if (brand == 243) return g_ops.DVR_IsDefaultRecSched(sd) == -1 ? "S" : "C";
    if (brand == 197) return "KAYIT";
    return "REC";
  }
  switch (mode & 0xF) {
    case 2: return standby_brand ? "REC" : "MREC";
    case 3:
      if (cfg & kHideWaitText) {
        *status = kRecStatusNone;
        return "";
      }
      *status = kRecStatusWaiting;
      if (standby_brand) return "STANDBY";
      if (brand == 243) return "M";
      if (brand == 197) return "SADECE OLAY";
      return "EVENT ONLY";
    // The text is empty here but the status stays at recording, as set above.
    default: return "";
  }
}

}  // namespace

tRecStatusOps* UI_RecStatusOps() { return &g_ops; }
void UI_ResetRecStatusOps() { g_ops = kRecStatusOps; }

int OsdShowRecStatus() {
  StateDesc* sd = DVR_GetStateDesc();
  // Without a configuration the word is 0, so nothing is hidden.
  const uint32_t cfg = sd->pCfg ? rd_be32(sd->pCfg->raw, kCfgRecMode) : 0;
  const bool hide_usage = (cfg & kHideUsage) != 0;
  const int pct = sd->disk_usage;
  // Without a disk no line is drawn; live monitors only get their record icon set to 0 and the
  // usage updated.
  if (g_ops.get_hd_quantity() <= 0) {
    // Stops at the first monitor that is off: with bits 0 and 2 set, only monitor 0 is served.
    for (int m = 0; m < 6 && (sd->monbits_on & (1u << m)); ++m) {
      if (!in_state(sd->mon[m], kStateLiveIdx)) continue;
      SetGuiStatusIcon(m, kIndRecord, 0);
      show_usage(m, pct, hide_usage);
    }
    return kRecStatusNone;
  }
  const int brand = static_cast<int>(sd->brand_id);
  const bool full = DVR_GetDiskFullState() != 0;
  // With a full disk only brands 254 and 5 go on; for the others the screen is left as it is.
  if (full && brand != 254 && brand != 5) return kRecStatusNone;

  int status = kRecStatusRecording;
  char text[64];
  snprintf(text, sizeof text, "%s", mode_text(sd, cfg, &status));
  if (full) {
    if (cfg & kHideWaitText) {
      // Ten spaces rather than an empty text, so that cells drawn earlier are overwritten.
      snprintf(text, sizeof text, "%10s", "");
      status = kRecStatusNone;
    } else {
      snprintf(text, sizeof text, "STANDBY");
      status = kRecStatusWaiting;
    }
  }
  // Colour 0 goes only with the blanked line of a full disk.
  const int colour = full && status == kRecStatusNone ? 0 : 3;
  if (!hide_usage) {
    const size_t n = strlen(text);
    // Appended behind the mode: "REC" at 7 % becomes "REC(07%)", at 100 % "REC(100%)".
    if (brand == 243) snprintf(text + n, sizeof text - n, pct <= 99 ? "(HDD%02d%% used)" : "(HDD%03d%% used)", pct);
    else snprintf(text + n, sizeof text - n, pct <= 99 ? "(%02d%%)" : "(%03d%%)", pct);
  }
  // "EVENT ONLY(100%)" has 16 characters and loses its closing bracket here, which keeps it off
  // the clock.
  if (strlen(text) > kLineCells) text[kLineCells] = '\0';
  for (int m = 0; m < 6 && (sd->monbits_on & (1u << m)); ++m) {
    if (!in_state(sd->mon[m], kStateLiveIdx)) continue;
    OsdShowWholeStateInfo(m, text, colour, 0);
    SetGuiStatusIcon(m, kIndRecord, strcmp(text, "EVENT ONLY") == 0 ? 1 : 0);
    show_usage(m, pct, hide_usage);
  }
  return status;
}

// Applies the current monitor's layout again and sets live audio to match. While the display is
// frozen both are skipped and just the play state is drawn.
int RS485Cmd_to_RedrawDisp(StateDesc* sd) {
  const int mon = sd->cur_mon;
  if (mon < 0 || mon >= kMaxMonitors) return 0;
  MonDesc& m = sd->mon[mon];
  if (sd->disp_freeze == 0) {
    m.disp_cnt = 0;
    platform_split_disp(sd, mon);
    const int sp = m.sp_mode_idx;
    const bool ok = sp >= 0 && sp < kMaxLayouts;
    sd->audio.dsp_mode = 0;
    // Route 0 is for a layout with one window; several windows or an index out of range give 1.
    sd->audio.route = ok && m.win_cnt[sp] == 1 ? 0 : 1;
    sd->audio.ach = ok && m.ch_list[sp] ? m.ch_list[sp][0] : 0;
    DVR_SetAudioState("RS485Cmd_to_RedrawDisp", 0, &sd->audio);
    // Outside the playback, pause and zoom states there is no play state to draw, so the work ends
    // here.
    if (!in_state(m, kStatePlaybackIdx) && !in_state(m, kStatePbPauseIdx) && !in_state(m, kStatePbZoomIdx)) return 0;
  }
  OsdShowPlayState(mon, nullptr);
  return 0;
}
