/*
 * Answers the menu's events for the login page, the shutdown page and the dome preset list. Each
 * callback checks the event and usually the item, acts, and returns a code that tells the menu how
 * to go on. The shutdown page keeps the auto-reboot mode and time packed in one configuration
 * word, and its power items hand over to the program's exit routine. The preset list is a single
 * list shared by all monitors: entering fills it, the up and down events settle a Yes or No in a
 * cell, and confirming a Yes sends the dome command.
 */
#include "menu/callback_root.h"

#include <cstdio>
#include <cstring>

#include "board/fpga.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/clock.h"
#include "common/state/core_words.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/config_accessors.h"
#include "core/prog_exit.h"
#include "hal/root_path.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "menu/upnp_announce.h"
#include "ui/menu_draw.h"
#include "ui/menu_tables.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/play_keys.h"
#include "ui/state_table.h"

namespace {

constexpr uint32_t kLogAutoReboot = 0x1100001;
constexpr int kMsgIndex = 105, kMsgSetPreset = 106, kMsgGoPreset = 107;
constexpr int kPresetColSet = 1, kPresetColGo = 2;

// A null item matches nothing, even when MENU_Rec() finds no record and the two pointers would
// compare equal.
bool is(const OptDesc* opt, int id) { return opt && opt == MENU_Rec(id); }

// Falls back to language 0 when there is no configuration or its byte is out of range, since the
// result indexes MsgTable and g_YesNoOpts directly.
int language(const StateDesc* sd) {
  const int lang = sd && sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  return lang < kMsgLanguages ? lang : 0;
}

void set_skipped(int id, bool skipped) {
  if (OptDesc* o = MENU_Rec(id)) o->disabled = skipped ? 1 : 0;
}

// The power items end the program; the exit routine never comes back, so
// this waits for the end, or for the exit flag when a test stood in for it.
int32_t power_item(StateDesc* sd, OptDesc* opt, uint32_t type) {
  COM_DBG("[%s] 0x%X\n", OptName(opt), type);
  fpga_set_leds_all(0);
  if (sd->burn_in >= 0) {
    // A burn-in unit starts again on the defaults with an empty log.
    ROOT_Unlink("/mtd1/burn_in.chk");
    ROOT_Unlink("/mtd0/config_data");
    system_log_clear();
    // The files and the log have to be dealt with first, because nothing after this call runs once
    // the exit routine does its work.
    PEX_CallOps()->ProgExitRoutine(type, 0);
  } else {
    PEX_CallOps()->ProgExitRoutine(type, 1);
  }
  while (ProgExit.load() == 0) {
    COM_PrintTimestamp(nullptr, 0);
    printf("[0x%X][%s]\n", type, OptName(opt));
    CLK_SleepMs(1000);
  }
  return 99;
}

}  // namespace

int32_t Callback_PasswdVerify(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (event != kOptEvEnter || !is(opt, 1) || mon < 0 || mon >= kMaxMonitors) return 2;
  OsdRedrawMenu(mon, sd);
  MonDesc& m = sd->mon[mon];
  m.pw_digits = 0;
  m.pw_stage = 0;
  memset(m.pw_text, 0, sizeof m.pw_text);
  OsdDrawPasswdField(mon, sd);
  return 99;
}

int32_t Callback_Shutdown(int, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  uint8_t* raw = sd->pCfg->raw;
  // The top byte holds the mode and the low 24 bits the time: 0x02001234 is mode 2 with time
  // 0x1234. Two items share the word, so a change to one must keep the bits of the other.
  const uint32_t word = rd_be32(raw, kCfgAutoReboot);
  if (event == kOptEvLoad) {
    if (is(opt, kOptAutoReboot)) opt->v.arg_vec[0] = static_cast<int32_t>(word >> 24);
    if (is(opt, kOptRebootTime)) {
      opt->v.arg_vec[0] = static_cast<int32_t>(word & 0xFFFFFF);
      set_skipped(kOptRebootTime, (word >> 24) == 0);
    }
    return 2;
  }
  if (event != kOptEvApply) return 2;
  UPnP_broadcast_stop();
  COM_DBG("[%s] 0x%X\n", OptName(opt), 0);
  if (is(opt, kOptAutoReboot)) {
    const uint32_t mode = static_cast<uint32_t>(opt->v.arg_vec[0]) & 0xFF;
    const uint32_t now = (word & 0xFFFFFF) | (mode << 24);
    wr_be32(raw, kCfgAutoReboot, now);
    // Keeps the time item in step with the new mode at once, by the same rule as on loading: mode
    // 0 disables it.
    set_skipped(kOptRebootTime, mode == 0);
    system_log_add(kLogAutoReboot, now);
    return 2;
  }
  if (is(opt, kOptRebootTime)) {
    const uint32_t now = (word & 0xFF000000u) | (static_cast<uint32_t>(opt->v.arg_vec[0]) & 0xFFFFFF);
    wr_be32(raw, kCfgAutoReboot, now);
    system_log_add(kLogAutoReboot, now);
    return 2;
  }
  if (is(opt, kOptPowerOff)) return power_item(sd, opt, kExitTypeHalt);
  if (is(opt, kOptReboot)) return power_item(sd, opt, kExitTypeReboot);
  return 1;
}

namespace {

ListItem g_preset_items[kDomePresetRows];
ListDesc g_preset_list;

// The table holds two entries of five bytes for each language, No before Yes: language 1 with v 1
// starts at (1 * 2 + 1) * 5 = 15.
const char* yes_no(int lang, int v) { return g_YesNoOpts + (lang * 2 + (v ? 1 : 0)) * 5; }

void preset_columns(int lang) {
  ListDesc& l = g_preset_list;
  l.col_cnt = 3;
  l.items = g_preset_items;
  const int msgs[3] = {kMsgIndex, kMsgSetPreset, kMsgGoPreset};
  const int8_t widths[3] = {10, 12, 12};
  for (int c = 0; c < 3; ++c) {
    l.header[c] = MsgTable[lang][msgs[c]];
    l.width[c] = widths[c];
    l.align[c] = kListAlignCentre;
  }
  l.kind[0] = kListColNumber;
  l.no_select[0] = 1;
}

// Starts a visit with nothing chosen: the set and go cells read No and the cursor is on row 0 in
// the set column. Column 0 shows the preset number, one above the row index.
void preset_fill(int lang) {
  ListDesc& l = g_preset_list;
  const int total = kDomePresetRows;
  l.count = total;
  l.sel = 0;
  l.col_sel = kPresetColSet;
  for (int r = 0; r < total; ++r) {
    ListItem& it = g_preset_items[r];
    it = ListItem{};
    it.value[0] = r + 1;
    for (int c : {kPresetColSet, kPresetColGo}) {
      it.value[c] = 0;
      it.text[c] = yes_no(lang, 0);
      it.range[c] = {0, 1};
    }
  }
}

// Addresses the dome on the first channel of the monitor's layout; without such a channel or its
// camera settings nothing is sent.
void preset_send(StateDesc* sd, int mon, int row, int col, int variant) {
  const int ch = UI_FirstLayoutCh(sd->mon[mon]);
  const uint8_t* cam = ch >= 0 ? DVR_GetCamCfg(static_cast<unsigned>(ch)) : nullptr;
  if (!cam) return;
  tDomeParam param{};
  param.type = cam[kCamDomeProtocol];
  param.id = cam[kCamDomeAddress];
  param.set_point = row + 1;
  tDome_Interface rec{};
  // IP cameras take the last total_ipcam channels: with 16 channels, 4 of them IP, channels 12 to
  // 15 get a pointer to their settings and the others leave ip_cam null.
  if (ch >= sd->total_chnr - sd->total_ipcam) rec.ip_cam = sd->pCfg->raw + CFG_IpCamOff(ch);
  const bool set = col == kPresetColSet;
  MENU_DomeOps()->Dome_Setup_tDome_Interface(&rec, kDomeSourceFrontEnd, ch,
                                             set ? kDomeFuncSetPreset : kDomeFuncGoPreset, &param, 2, variant,
                                             rd_be32(sd->pCfg->raw, kCfgRs485Set));
  COM_DBG(set ? "[%s() %d] Set Dome Preset %d\n" : "[%s() %d] Go Dome Preset %d\n", __func__, __LINE__, row);
  MENU_DomeOps()->Dome_Decipher(&rec);
}

}  // namespace

ListDesc* MENU_DomePresetList() { return &g_preset_list; }

int32_t Callback_DomePreset(int mon, int event, StateDesc* sd, OptDesc*, int, int, int) {
  if (!sd || mon < 0 || mon >= kMaxMonitors) return 2;
  const int lang = language(sd);
  preset_columns(lang);
  const bool big = sd->model_id == 96 || sd->model_id == 104;
  // Variant 1 needs both one of the two models and one of the two brands; any other pairing sends
  // variant 3.
  const int variant = big && (sd->brand_id == 2 || sd->brand_id == 7) ? 1 : 3;
  ListDesc& l = g_preset_list;
  MonDesc& m = sd->mon[mon];
  switch (event) {
    case kOptEvEnter:
      preset_fill(lang);
      UpdateCurrList(sd, &l);
      return 2;
    case kOptEvListUp:
    case kOptEvListDown: {
      // Row and column both index arrays, so they are checked before use; column 0 is only the row
      // number and takes no answer.
      if (l.sel < 0 || l.sel >= l.count || (l.col_sel != kPresetColSet && l.col_sel != kPresetColGo)) return 2;
      ListItem& it = g_preset_items[l.sel];
      int32_t& v = it.value[l.col_sel];
      // A value stepped past either end wraps, 2 to 0 and -1 to 1, so both directions toggle
      // between No and Yes. The text is a separate field and must be set again to match.
      if (v >= 2) v = 0;
      if (v < 0) v = 1;
      it.text[l.col_sel] = yes_no(lang, v);
      return 2;
    }
    case kOptEvListConfirm:
      if (l.sel < 0 || l.sel >= l.count || (l.col_sel != kPresetColSet && l.col_sel != kPresetColGo)) return 2;
      // A cell at No is confirmed without effect. After a Yes the cell is left as it is, so
      // confirming again sends the command again.
      if (g_preset_items[l.sel].value[l.col_sel] == 0) return 2;
      preset_send(sd, mon, l.sel, l.col_sel, variant);
      return 2;
    case kOptEvLeave:
      // Back to steering the dome.
      m.redraw = 3;
      m.cur_node = nullptr;
      m.prev_state = &StateFunc_ListMenu;
      m.cur_state = &StateFunc_Dome;
      return 1;
    default:
      return 2;
  }
}
