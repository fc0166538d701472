/*
 * Handles the per-camera and quick recording options: loads them from the config, checks rate
 * edits against the picture budget of each encoder chip, stores and logs applied values, and
 * estimates how many days the disks hold. Loading the normal rates rebuilds g_budget, edits then
 * move it through budget_change(), and applying or restoring clears g_cache. Both budget and cache
 * are guarded by g_budget_mu. Per-camera options hold three columns for each camera, so element 3
 * * camera + column addresses one value throughout.
 */
#include "menu/rec_camcfg.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/config_accessors.h"
#include "menu/menu_records.h"
#include "menu/rec_mode.h"
#include "menu/rec_schedule.h"
#include "ui/opt_index.h"
#include "store/disk_totals.h"
#include "store/purge.h"
#include "store/record_writer.h"
#include "ui/gui_presence.h"
#include "ui/menu_tables.h"
#include "ui/opt_args.h"

namespace {

constexpr uint32_t kLogNormalPps = 0x7000003, kLogNormalQlty = 0x7000004, kLogEventPps = 0x7000005,
                   kLogEventQlty = 0x7000006, kLogEventAct = 0x7000007;
constexpr uint32_t kScaleSeven = 0x70000000u;  // bits 28-31 = 7: the 7-option PPS scale
// kChips also stands for "no chip": chip_of() returns it for a channel out of range, and callers
// skip the budget for it and anything above.
constexpr int kChips = 4, kColumns = 3, kWeekMinutes = 10080;

// Web writes run the callback on web threads: each read-modify-write of
// the budget and its cache holds this.
std::mutex g_budget_mu;
tPpsChipBudget g_budget[kChips][kColumns];
// While a rate is being stepped the config still holds the old one, so this remembers what the
// budget is currently charged for. There is one cache, for one edit at a time.
float g_cache = -1.0f;  // PPS of the value being edited, -1 unset
char g_est_text[32];

using namespace menu_rec;
float pps(const StateDesc* sd, int i) { return MENU_PpsValue(sd, i); }
bool quick_brand(const StateDesc* sd) { return sd->brand_id == 254 || sd->brand_id == 5; }
int analog_count(const StateDesc* sd) {
  const int a = sd->total_chnr - sd->total_ipcam;
  return a < 0 ? 0 : (a > kCfgChannels ? kCfgChannels : a);
}
bool analog_ch(const StateDesc* sd, int c) { return c >= 0 && c < 32 && ((sd->analog_mask >> c) & 1); }
tCamCfg* cam_cfg(int c) { return reinterpret_cast<tCamCfg*>(DVR_GetCamCfg(static_cast<unsigned>(c))); }
tCamRecCfg* cam_rec(int c) { return reinterpret_cast<tCamRecCfg*>(DVR_GetCamRecCfg(static_cast<unsigned>(c))); }
int chip_of(const StateDesc* sd, int c) { return c >= 0 && c < kMaxChannels ? sd->rec_chipid[c] & 0x3F : kChips; }
int lowest(const StateDesc* sd) { return sd->rec_quality_base; }
int step(const StateDesc* sd) { return sd->rec_quality_step; }
int quality_of(const StateDesc* sd, int index) { return lowest(sd) + index * step(sd); }

void log_if(bool changed, uint32_t code, uint32_t value) {
  if (changed) system_log_add(code, value);
}

// PAL rates of options 2-6.
constexpr const char* kPalPps[5] = {"3.12", "6.25", "9.38", "12.5", "  25"};
constexpr const char* kPalFps[5] = {"3.12FPS", "6.25FPS", "9.38FPS", "12.5FPS", "  25FPS"};

// ---- the budget ----

bool is375(const StateDesc* sd, float v) { return v == pps(sd, 2); }
bool is1125(const StateDesc* sd, float v) { return v == pps(sd, 4); }

// A camera at index i enters its chip's column.
void enter_budget(const StateDesc* sd, tPpsChipBudget& b, int i) {
  if (i == 2) {
    ++b.count375;
    if (b.count375 > b.count1125) b.used += pps(sd, 2);
  } else if (i == 4) {
    ++b.count1125;
    b.used += b.count1125 > b.count375 ? pps(sd, 5) : pps(sd, 4);
  } else if (i >= 3 && i <= 6) {
    b.used += pps(sd, i);
  }
}

// The exact reverse of enter_budget(). The charge is judged by the counts before they are lowered;
// lowering them first would give back the wrong amount.
void release(const StateDesc* sd, tPpsChipBudget& b, float old) {
  if (is375(sd, old)) {
    if (b.count375 > b.count1125) b.used -= pps(sd, 2);
    --b.count375;
  } else if (is1125(sd, old)) {
    b.used -= b.count375 < b.count1125 ? pps(sd, 5) : pps(sd, 4);
    --b.count1125;
  } else if (old > 1.0f) {
    b.used -= old;
  }
}

// The asked index when it fits, else the largest that fits coming from
// "0", else "0": stepping up past what fits lands on "0", stepping down
// from "0" on the largest rate that fits.
int budget_change(StateDesc* sd, int e, int asked, bool restore) {
  const int cam = e / 3, col = e % 3;
  const int chip = chip_of(sd, cam);
  const tCamCfg* cfg = cam_cfg(cam);
  // Without a chip or a camera record there is no budget to check, and the asked option is
  // accepted as it is.
  if (chip >= kChips || !cfg) return asked;
  std::lock_guard<std::mutex> lock(g_budget_mu);
  tPpsChipBudget& b = g_budget[chip][col];
  const int stored = cfg->rate[col].pps;
  if (restore) asked = stored;
  // Stepping from a stored 3 to 5 and then to 6 must give back option 5, which the cache knows and
  // the config does not.
  const float old = g_cache >= 0.0f ? g_cache : pps(sd, stored);
  const float want = pps(sd, asked);
  // The old rate is given back before the remainder is taken, so a camera does not compete with
  // its own earlier share.
  release(sd, b, old);
  int result = asked;
  const float rem = PPS_PerChip - b.used;
  // Rates up to one picture a second are free and pass without a check.
  if (want <= 1.0f) {
    g_cache = want;
  } else if (want <= rem) {
    if (asked == 2) {
      enter_budget(sd, b, 2);
    } else if (asked == 4) {
      // An 11.25 needs either room for 15 or an unpaired 3.75 to join. Having 12 left and no
      // partner is not enough, and the option falls to 0.
      if (PPS_PerChip >= b.used + pps(sd, 5) || b.count375 > b.count1125) enter_budget(sd, b, 4);
      else result = 0;
    } else {
      b.used += want;
    }
    g_cache = pps(sd, result);
  } else if (old <= 0.0f) {
    // Tries 15, 11.25, 7.5 and 3.75 in turn. With 12 left and no unpaired 3.75 the result is
    // option 3, as 11.25 would be charged 15. Option 2 also passes without room if an unpaired
    // 11.25 already covers it.
    if (rem >= pps(sd, 5)) {
      result = 5;
      b.used += pps(sd, 5);
    } else if (rem >= pps(sd, 4) && b.count375 > b.count1125) {
      result = 4;
      ++b.count1125;
      b.used += pps(sd, 4);
    } else if (rem >= pps(sd, 3)) {
      result = 3;
      b.used += pps(sd, 3);
    } else if (rem >= pps(sd, 2) || b.count375 < b.count1125) {
      result = 2;
      enter_budget(sd, b, 2);
    } else {
      // Asking for 6 from "0" is the step down past the bottom, so one picture a second remains as
      // the next choice; other requests stay at 0.
      result = asked == 6 ? 1 : 0;
    }
    g_cache = pps(sd, result);
  } else {
    result = 0;
    g_cache = pps(sd, 0);
  }
  // The edit is over and the budget carries the stored rate again, so the next edit starts from
  // the config.
  if (restore) g_cache = -1.0f;
  return result;
}

// Moves a record written on the old 5-option scale (2 = 7.5) to the 7-option one, once.
void convert_scale(tCamCfg* cam) {
  // The mark in the first block speaks for the whole record. Without it a second load would
  // convert again and turn 3 into 5.
  if ((cam->rate[0].flags >> 28) == 7) return;
  for (tCamRateBlock& r : cam->rate) {
    // Old options 2, 3 and 4 become 3, 5 and 6; 0 and 1 mean the same on both scales.
    for (uint8_t* i : {&r.pps, &r.event_pps})
      if (*i == 2) *i = 3;
      else if (*i >= 3) *i = static_cast<uint8_t>(*i + 2);
    r.flags = (static_cast<uint32_t>(r.flags) & 0x0FFFFFFFu) | kScaleSeven;
  }
}

void load_normal_pps(StateDesc* sd, OptDesc* opt) {
  if (sd->vstd)
    for (int k = 0; k < 5; ++k) MENU_SetOptionText(opt, k + 2, kPalPps[k]);
  std::lock_guard<std::mutex> lock(g_budget_mu);
  // Counting starts from zero at each load, otherwise a reload would charge the cameras twice.
  memset(g_budget, 0, sizeof g_budget);
  for (int c = 0; c < analog_count(sd); ++c) {
    tCamCfg* cam = cam_cfg(c);
    if (!cam) continue;
    // Must precede the counting below, which reads the rates on the 7-option scale.
    convert_scale(cam);
    // Channels marked as IP cameras have their rates set to 0 in the config itself, so they take
    // nothing from the chip.
    if ((sd->ipcam_mask >> c) & 1)
      for (tCamRateBlock& r : cam->rate) r.pps = r.event_pps = 0;
    const int chip = chip_of(sd, c);
    for (int k = 0; k < kColumns; ++k) {
      if (3 * c + k < opt->v.count) opt->v.arg_vec[3 * c + k] = cam->rate[k].pps;
      if (chip < kChips) enter_budget(sd, g_budget[chip][k], cam->rate[k].pps);
    }
  }
}

void load_quality(StateDesc* sd, OptDesc* opt, bool event) {
  const int st = step(sd);
  for (int c = 0; c < analog_count(sd); ++c) {
    tCamCfg* cam = cam_cfg(c);
    if (!cam || !cam_rec(c)) continue;
    for (int k = 0; k < kColumns && 3 * c + k < opt->v.count; ++k) {
      uint8_t& q = event ? cam->rate[k].event_quality : cam->rate[k].quality;
      // Rounds down to an option, clamps it and writes the matching quality back to the config.
      // With a lowest quality of 10 and a step of 5, a stored 18 becomes option 1 and is rewritten
      // as 15.
      int i = st > 0 ? (q - lowest(sd)) / st : 0;
      if (i < opt->v.arg_min) i = opt->v.arg_min;
      if (i > opt->v.arg_max) i = opt->v.arg_max;
      q = static_cast<uint8_t>(quality_of(sd, i));
      opt->v.arg_vec[3 * c + k] = i;
    }
  }
}

void load_per_camera(StateDesc* sd, OptDesc* opt) {
  const bool res = is(opt, kOptNormalRes) || is(opt, kOptEventRes);
  if (is(opt, kOptEventPps) && sd->vstd)
    for (int k = 0; k < 5; ++k) MENU_SetOptionText(opt, k + 2, kPalPps[k]);
  for (int c = 0; c < analog_count(sd); ++c) {
    const tCamCfg* cam = cam_cfg(c);
    const tCamRecCfg* rc = cam_rec(c);
    for (int k = 0; k < kColumns && 3 * c + k < opt->v.count; ++k) {
      int32_t& el = opt->v.arg_vec[3 * c + k];
      // The resolution word packs two bits a column, normal recording from bit 0 and event
      // recording from bit 8: column 1 of the event part sits at bit 10.
      if (res && rc) el = (static_cast<uint16_t>(rc->resolution) >> (2 * k + (is(opt, kOptEventRes) ? 8 : 0))) & 3;
      else if (!cam) continue;
      else if (is(opt, kOptEventPps)) el = cam->rate[k].event_pps;
      else if (is(opt, kOptEventAct)) el = static_cast<int32_t>(cam->rate[k].flags & 3);
    }
  }
}

// The first byte holds the normal rate in bits 0-2, its quality in bits 3-5 and the event action
// in bits 6-7. The second holds the event rate and quality in the same places. apply_quick()
// writes this layout back.
void load_quick(StateDesc* sd, OptDesc* opt) {
  const uint8_t q1 = sd->pCfg->raw[kCfgQuickRec1], q2 = sd->pCfg->raw[kCfgQuickRec2];
  int32_t& v = opt->v.arg_vec[0];
  if (is(opt, kOptQuickNormal) || is(opt, kOptQuickEvent)) {
    if (sd->vstd)
      for (int k = 0; k < 5; ++k) MENU_SetOptionText(opt, k + 1, kPalFps[k]);
    v = (is(opt, kOptQuickNormal) ? q1 : q2) & 7;
  } else if (is(opt, kOptQuickNormalQlty)) {
    v = (q1 >> 3) & 7;
  } else if (is(opt, kOptQuickEventQlty)) {
    v = (q2 >> 3) & 7;
  } else if (is(opt, kOptQuickEventAct)) {
    v = q1 >> 6;
  }
}

int32_t load(StateDesc* sd, OptDesc* opt) {
  if (is(opt, kOptPerCameraConfig)) {
    ShowBitrate_PerCamera(sd);
    return 2;
  }
  if (opt->kind != kOptValue || !opt->v.arg_vec) return 2;
  if (is(opt, kOptColumnPick)) {
    opt->v.arg_min = 0;
    opt->v.arg_max = analog_count(sd) - 1;
    COM_DBG("[%s] - (arg_min, arg_max) = (%d, %d)\n", OptName(opt), 0, opt->v.arg_max);
  } else if (is(opt, kOptRecColumns)) {
    for (int k = 0; k < kColumns && k < opt->v.count; ++k) opt->v.arg_vec[k] = k;
  } else if (is(opt, kOptNormalPps)) {
    load_normal_pps(sd, opt);
  } else if (is(opt, kOptNormalQlty) || is(opt, kOptEventQlty)) {
    load_quality(sd, opt, is(opt, kOptEventQlty));
  } else if (is(opt, kOptNormalRes) || is(opt, kOptEventRes) || is(opt, kOptEventPps) || is(opt, kOptEventAct)) {
    load_per_camera(sd, opt);
  } else if (opt->parent == rec(kOptQuickRecordSetup)) {
    load_quick(sd, opt);
  }
  return 2;
}

// Greys out the rate, quality and action rows for a channel that is not in the analog mask.
void camera_rows(StateDesc* sd, int ch) {
  const bool off = !analog_ch(sd, ch);
  for (int id : {kOptEventAct, kOptNormalPps, kOptNormalQlty, kOptAbr, kOptEventPps, kOptEventQlty}) set_disabled(id, off);
}

int32_t enter_page(int mon, StateDesc* sd, OptDesc* opt) {
  Show_EstRecDays(sd, opt);
  int ch = 0;
  // Starts from the first channel the monitor lists, or from channel 0 if the monitor is out of
  // range or has no list.
  if (mon >= 0 && mon < kMaxMonitors && sd->mon[mon].ch_list[0]) ch = *sd->mon[mon].ch_list[0];
  camera_rows(sd, ch);
  if (OptDesc* col = rec(kOptRecColumns)) {
    col->vis_req = 1;
    col->vis_hidden = DVR_IsGuiMode(mon, kGuiConfigured) ? 0 : 1;
  }
  ShowBitrate_PerCamera(sd);
  return 2;
}

// Only the normal rate is held to the chip budget, and only when the DSP boards match. The option
// is corrected in place, so the menu shows what was granted.
int32_t changed(StateDesc* sd, OptDesc* opt, bool restore) {
  if (is(opt, kOptColumnPick)) {
    camera_rows(sd, opt->v.arg_vec[0]);
    ShowBitrate_PerCamera(sd);
    return 2;
  }
  if (!is(opt, kOptNormalPps) || !MENU_DspBoardsMatch(sd)) return 2;
  const int e = opt->v.arg_idx;
  if (e < 0 || e >= opt->v.count) return 2;
  opt->v.arg_vec[e] = budget_change(sd, e, opt->v.arg_vec[e], restore);
  return 2;
}

// Stores a byte and says whether it changed.
bool store8(uint8_t& at, int v) {
  const bool ch = at != static_cast<uint8_t>(v);
  at = static_cast<uint8_t>(v);
  return ch;
}

int32_t apply_quick(StateDesc* sd, OptDesc* opt, int v) {
  uint8_t* raw = sd->pCfg->raw;
  uint8_t& q1 = raw[kCfgQuickRec1];
  uint8_t& q2 = raw[kCfgQuickRec2];
  // The log value carries the camera number plus one from bit 16 upwards; the quick options put
  // 0xFF there, as they belong to no single camera.
  const uint32_t tag = 0xFF0000u;
  const uint32_t q = static_cast<uint32_t>(quality_of(sd, v));
  if (is(opt, kOptQuickNormal)) {
    log_if(store8(q1, (q1 & ~7) | (v & 7)), kLogNormalPps, tag | static_cast<uint32_t>(v));
  } else if (is(opt, kOptQuickNormalQlty)) {
    log_if(store8(q1, (q1 & ~0x38) | ((v & 7) << 3)), kLogNormalQlty, tag | q);
  } else if (is(opt, kOptQuickEvent)) {
    log_if(store8(q2, (q2 & ~7) | (v & 7)), kLogEventPps, tag | static_cast<uint32_t>(v));
  } else if (is(opt, kOptQuickEventQlty)) {
    log_if(store8(q2, (q2 & ~0x38) | ((v & 7) << 3)), kLogEventQlty, tag | q);
  } else if (is(opt, kOptQuickEventAct)) {
    // Keeps the rate and quality bits of the same byte and replaces the top two.
    log_if(store8(q1, (q1 & 0x3F) | ((v & 3) << 6)), kLogEventAct, tag | static_cast<uint32_t>(v));
  } else {
    return 2;
  }
  Show_EstRecDays(sd, opt);
  Update_RecSchedule(sd);
  return quick_brand(sd) ? 1 : 2;
}

int32_t apply(StateDesc* sd, OptDesc* opt, int arg) {
  if (opt->parent == rec(kOptQuickRecordSetup)) return apply_quick(sd, opt, opt->v.arg_vec[0]);
  const int e = opt->v.arg_idx;
  if (e < 0 || e >= opt->v.count) return 2;
  const int cam = e / 3, col = e % 3, v = opt->v.arg_vec[e];
  tCamCfg* cfg = cam_cfg(cam);
  tCamRecCfg* rc = cam_rec(cam);
  const uint32_t tag = static_cast<uint32_t>(cam + 1) << 16;
  const uint32_t q = static_cast<uint32_t>(quality_of(sd, v));
  const bool normal_pps = is(opt, kOptNormalPps), normal_q = is(opt, kOptNormalQlty);
  if (normal_pps || normal_q) {
    if (!cfg) return 2;
    tCamRateBlock& r = cfg->rate[col];
    if (normal_pps) {
      log_if(store8(r.pps, v), kLogNormalPps, tag | static_cast<uint32_t>(v));
      std::lock_guard<std::mutex> lock(g_budget_mu);
      // The stored byte now equals the rate the budget is charged for, so the cache is no longer
      // needed and must not leak into the next edit.
      g_cache = -1.0f;
    } else {
      log_if(store8(r.quality, static_cast<int>(q)), kLogNormalQlty, tag | q);
    }
    ShowBitrate_PerCamera(sd);
    // Other values of arg refresh just the bitrate row here; the leave event of the page updates
    // the schedule later.
    if (arg == 1) {
      Show_EstRecDays(sd, opt);
      Update_RecSchedule(sd);
    }
    return 1;
  }
  if (is(opt, kOptNormalRes) || is(opt, kOptEventRes)) {
    if (!rc) return 2;
    const int shift = 2 * col + (is(opt, kOptEventRes) ? 8 : 0);
    const uint16_t w = rc->resolution;
    // Clears the two bits of this column before setting them, leaving the other columns and the
    // other recording kind alone.
    rc->resolution = static_cast<uint16_t>((w & ~(3u << shift)) | ((static_cast<unsigned>(v) & 3) << shift));
  } else if (!cfg) {
    return 2;
  } else if (is(opt, kOptEventPps)) {
    log_if(store8(cfg->rate[col].event_pps, v), kLogEventPps, tag | static_cast<uint32_t>(v));
  } else if (is(opt, kOptEventQlty)) {
    log_if(store8(cfg->rate[col].event_quality, static_cast<int>(q)), kLogEventQlty, tag | q);
  } else if (is(opt, kOptEventAct)) {
    const uint32_t f = cfg->rate[col].flags;
    // Replaces the action bits alone; the scale mark in the top four bits has to survive, or the
    // next load would convert the rates again.
    const uint32_t nf = (f & ~3u) | (static_cast<uint32_t>(v) & 3);
    cfg->rate[col].flags = nf;
    log_if(nf != f, kLogEventAct, tag | static_cast<uint32_t>(v));
  } else {
    return 2;
  }
  Show_EstRecDays(sd, opt);
  Update_RecSchedule(sd);
  return quick_brand(sd) ? 1 : 2;
}

bool quick_estimate(const OptDesc* opt) {
  for (int id : {kOptQuickRecordSetup, kOptQuickNormal, kOptQuickNormalQlty, kOptQuickEvent, kOptQuickEventQlty})
    if (is(opt, id)) return true;
  return false;
}

int value_of(int id) {
  const OptDesc* o = rec(id);
  return o && o->v.arg_vec ? o->v.arg_vec[0] : 0;
}

int show_days(StateDesc* sd, bool quick, int64_t days) {
  snprintf(g_est_text, sizeof g_est_text, "%lld%s", static_cast<long long>(days),
           g_DaysUnit[sd->pCfg->raw[kCfgLanguage] < kOptNameLanguages ? sd->pCfg->raw[kCfgLanguage] : 0]);
  UpdateOptRowValue(sd, rec(quick ? kOptQuickEstDays : kOptCamEstDays), g_est_text);
  return static_cast<int>(days);
}

}  // namespace

int32_t Callback_RecCamCfg(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  switch (event) {
    case kOptEvLoad:
      return load(sd, opt);
    case kOptEvEnter:
      return is(opt, kOptPerCameraConfig) ? enter_page(mon, sd, opt) : 2;
    case kOptEvLeave:
      if (is(opt, kOptPerCameraConfig)) Update_RecSchedule(sd);
      return 2;
    case kOptEvChanged:
    case kOptEvRestore:
      return opt->kind == kOptValue && opt->v.arg_vec ? changed(sd, opt, event == kOptEvRestore) : 2;
    case kOptEvApply:
      return opt->kind == kOptValue && opt->v.arg_vec ? apply(sd, opt, arg) : 2;
    default:
      return 2;
  }
}

void ShowBitrate_PerCamera(StateDesc* sd) {
  OptDesc* abr = rec(kOptAbr);
  if (!sd || !abr || !abr->v.arg_vec) return;
  // Each element shows its own column's text.
  for (int e = 0; e < abr->v.count; ++e) abr->v.arg_vec[e] = e % 3;
  const int ch = value_of(kOptColumnPick);
  const tCamCfg* cam = cam_cfg(ch);
  if (!cam) {
    COM_DBG("Can not get CH%d Camera Desc\n", ch);
    return;
  }
  for (int k = 0; k < kColumns; ++k) {
    // Quality times pictures a second, for example 20 x 7.5 = 150. A channel outside the analog
    // mask shows 0.
    const int kb = analog_ch(sd, ch) ? static_cast<int>(cam->rate[k].quality * pps(sd, cam->rate[k].pps)) : 0;
    char text[8];
    snprintf(text, 5, "%d", kb);
    MENU_SetOptionText(abr, k, text);
  }
}

// Divides the usable disk space by the data of one recorded week. Returns -1 with the text
// untouched for other brands, and 0 days when no camera has a signal or the rates come to nothing.
int Show_EstRecDays(StateDesc* sd, OptDesc* opt) {
  if (!sd || !sd->pCfg || !quick_brand(sd)) return -1;
  const bool quick = quick_estimate(opt);
  const int analog = analog_count(sd);
  int active = 0;
  for (int c = 0; c < analog; ++c) active += ((sd->ch_state.vloss_mask >> c) & 1) ? 0 : 1;
  if (active == 0) return show_days(sd, quick, 0);

  const uint32_t bits = rd_be32(sd->pCfg->raw, kCfgRecMode);
  int64_t m[3];
  calculate_rec_minutes(sd, m);
  if (bits & kRecModeNightOff) m[1] = 0;
  // If the first column has no minutes, the whole week of 10080 minutes is charged to it. With the
  // weekend bit set and no weekend minutes, the week goes to the third column instead.
  if (m[0] == 0) {
    m[0] = kWeekMinutes, m[1] = m[2] = 0;
  } else if ((bits & kRecModeWeekend) && m[2] == 0) {
    m[2] = kWeekMinutes, m[0] = m[1] = 0;
  }
  const int64_t all = m[0] + m[1] + m[2];
  int64_t audio = 0;
  for (int c = 0; c < analog; ++c) {
    if ((sd->ch_state.vloss_mask >> c) & 1) continue;
    const tCamCfg* cam = cam_cfg(c);
    if (sd->audio_present && cam && !cam->no_audio) audio += 8;
  }
  // Without audio_present a single 8 KB a second stands for the whole unit, and only while audio
  // recording is on.
  if (!sd->audio_present) audio = (bits & kRecModeAudio) ? 8 : 0;

  int64_t week_kb = 0, pps_figure = 0;
  if (quick) {
    int qi = value_of(kOptQuickNormalQlty);
    if (qi > 4) qi = 4;
    // Quick option 0 is per-camera option 1, hence the + 1. The cast drops the fraction, so 7.5
    // counts as 7.
    const int64_t p = static_cast<int64_t>(pps(sd, value_of(kOptQuickNormal) + 1));
    pps_figure = p;
    week_kb = 60 * (quality_of(sd, qi) * p * active + audio) * all;
  } else {
    int64_t rate[3] = {};
    for (int c = 0; c < analog; ++c) {
      const tCamCfg* cam = cam_cfg(c);
      if (((sd->ch_state.vloss_mask >> c) & 1) || !cam) continue;
      for (int k = 0; k < kColumns; ++k) {
        const float p = pps(sd, cam->rate[k].pps);
        // Summed in quarters to keep fractions until the end: two cameras at 11.25 and quality 15
        // add 675 each, and 1350 / 4 gives 337, where rounding each down first would give 336.
        rate[k] += static_cast<int64_t>(std::floor(4.0f * p * cam->rate[k].quality));
        pps_figure += static_cast<int64_t>(std::floor(p + 0.5f));
      }
    }
    for (int64_t& r : rate) r /= 4;
    week_kb = 60 * (m[0] * rate[0] + m[1] * rate[1] + m[2] * rate[2] + audio * all);
  }
  if (pps_figure == 0) return show_days(sd, quick, 0);

  // The totals are refreshed first so that the estimate does not rest on old disk figures.
  refresh_harddisk_info();
  uint64_t total = 0, free_b = 0;
  const int n = get_total_harddisk_info(&total, &free_b);
  int64_t days = 0;
  if (week_kb != 0) {
    int64_t avail = static_cast<int64_t>(total) - get_record_reserve_size() * n;
    if (bits & kRecModeOverwrite) avail -= static_cast<int64_t>(get_purge_reserve_size());
    // Reserves above the space hold nothing: 0 days, never a negative count.
    if (avail > 0) days = static_cast<int64_t>(std::floor((static_cast<double>(avail) / 1024.0) /
                                                          (static_cast<double>(week_kb) / 7.0)));
    if (days < 0) days = 0;
  }
  return show_days(sd, quick, days);
}

// Limits the quick rate to an even share of the frame budget before the estimate is shown. With 30
// pictures a second, a budget of 120 and 16 channels, the share is 7.5, the ratio 4 and the
// highest option 2.
void MENU_QuickRecordEnter(StateDesc* sd) {
  const int analog = analog_count(sd);
  const float fps = sd->vstd ? 25.0f : 30.0f;
  const float per = static_cast<float>(sd->frame_budget) / static_cast<float>(analog > 0 ? analog : 1);
  const float r = per > 0 ? fps / per : 1e9f;
  const int level = r <= 1 ? 5 : r <= 2 ? 4 : r <= 8.0f / 3 ? 3 : r <= 4 ? 2 : r <= 8 ? 1 : 0;
  if (OptDesc* o = rec(kOptQuickNormal); o && o->v.arg_vec) {
    o->v.arg_max = level;
    if (o->v.arg_vec[0] > level) o->v.arg_vec[0] = level;
  }
  Show_EstRecDays(sd, rec(kOptQuickRecordSetup));
}

// Hands out a copy taken under the lock, so the caller can read it without holding the mutex. An
// index out of range gives an empty budget.
tPpsChipBudget MENU_PpsChipBudget(int chip, int column) {
  std::lock_guard<std::mutex> lock(g_budget_mu);
  if (chip < 0 || chip >= kChips || column < 0 || column >= kColumns) return {};
  return g_budget[chip][column];
}

const char* MENU_EstRecDaysText() { return g_est_text; }
