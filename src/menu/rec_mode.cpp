/*
 * Turns the menu's choices of record resolution, format, transcoder and DSP code into bits of one
 * big-endian word in the configuration block. Loading a row copies its bits from that word into
 * g_saved and g_pending, and later edits touch only g_pending and the rows on display. Applying
 * "Record Mode" or leaving the setup page with changes puts the monitor into a confirmation state.
 * On yes, that state's routine writes the word, saves the configuration and reboots; on no, it
 * restores the rows and swaps the previous state back. The pending fields, rate table and target
 * resolution exist once and are shared by the monitors.
 */
#include "menu/rec_mode.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/dsp_setup.h"
#include "board/fpga.h"
#include "board/spi_dsp.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/disk_words.h"
#include "common/mnt_info.h"
#include "common/state/core_words.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/buzzer.h"
#include "core/prog_exit.h"
#include "core/rec_mode_limits.h"
#include "hal/root_path.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "menu/rec_schedule.h"
#include "ui/opt_index.h"
#include "store/purge.h"
#include "ui/msg_box.h"
#include "ui/opt_args.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"

// Pictures per second by row, read through budget_at when a change is confirmed. Loading the
// Record Mode item and loading the max rate item each refill it for their own rows, so an index
// only fits the item loaded last.
uint32_t RecModeBudget[20];
float PPS_PerChip = 60.0f;

namespace {

constexpr uint32_t kLogRecMode = 0x7000001;
constexpr int kMsgRebootMode = 177, kMsgResWarn = 205, kMsgResRemind = 215;
constexpr uint32_t kResFull = 0x100, kResCif = 0x200, kHalfHeight = 0x10000000;
constexpr uint32_t kMjpg = 0x40000, kMp4 = 0x80000;
constexpr uint32_t kTcRes = 0x300000, kTcFormat = 0xC00000, kDspCode = 0xF000000;
// All ones can never equal a resolution field, so it can mark "resolution unchanged".
constexpr uint32_t kNone = 0xFFFFFFFF;

// Pending and saved fields of "Record Mode Setup", in their bit positions.
enum Field { kRes, kHalf, kFormat, kTc, kTcResF, kTcFormatF, kDsp, kFields };
// Indexed by Field and shared by the monitors. Since the slots keep their bits at the final
// position, ORing them rebuilds the configurable part of the word without shifts.
uint32_t g_pending[kFields], g_saved[kFields];
// Carries the choice from apply_record_mode to Routine_ConfirmRecPurge, which runs later as a
// state of its own.
uint32_t g_target_res = kNone;

// "DSP Simulation" value to code and back.
constexpr uint32_t kDspCodes[10] = {0, 1, 2, 3, 4, 5, 6, 0xA, 7, 8};
// The order is not numeric: value 7 is code 0xA, and values 8 and 9 are codes 7 and 8. A value
// outside 0 to 9 gives code 0.
uint32_t dsp_code(int v) { return v >= 0 && v < 10 ? kDspCodes[v] : 0; }
// Codes missing from the table, such as 9, fall back to value 0.
int dsp_value(uint32_t code) {
  for (int v = 0; v < 10; ++v)
    if (kDspCodes[v] == code) return v;
  return 0;
}

using namespace menu_rec;
// Reads the stored word afresh on each call, so it shows what was last written to the
// configuration and not what is pending.
uint32_t bits_of(const StateDesc* sd) { return rd_be32(sd->pCfg->raw, kCfgRecMode); }
// An out-of-range language byte becomes 0, which keeps the index into MsgTable valid.
int lang_of(const StateDesc* sd) {
  const int l = sd->pCfg->raw[kCfgLanguage];
  return l < kMsgLanguages ? l : 0;
}
bool pal(const StateDesc* sd) { return sd->vstd != 0; }
int fps(const StateDesc* sd) { return pal(sd) ? 25 : 30; }
int lines(const StateDesc* sd) { return pal(sd) ? 288 : 240; }
int chips(const StateDesc* sd) { return sd->TotalChips; }
// A count of 0 is taken as 1 so that products of chips and chipsets do not collapse to zero.
int mult(const StateDesc* sd) { return sd->Chipsets ? sd->Chipsets : 1; }
bool single(const StateDesc* sd) { return sd->sec_chip != 0; }
int dsp_boards() { return gSpiPtr ? gSpiPtr->count : 0; }

// Values 0, 1 and 2 stand for the full bit, neither bit and the CIF bit; the middle size has no
// bit of its own.
int res_value(uint32_t res) { return res == kResFull ? 0 : res == kResCif ? 2 : 1; }
// An undefined value is only logged and then yields 0, the same bits as value 1.
uint32_t res_bits(int v) {
  if (v < 0 || v > 2) COM_DBG("Warning! undefined resolution(%d)\n", v);
  return v == 0 ? kResFull : v == 2 ? kResCif : 0;
}
uint32_t format_bits(int v) {
  if (v < 0 || v > 2) COM_DBG("Warning! undefined resolution(%d)\n", v);
  return v == 1 ? kMjpg : v == 2 ? kMp4 : 0;
}

void set_option_text(OptDesc* o, int k, const char* text) { MENU_SetOptionText(o, k, text); }

// Gives all 20 entries a defined figure, 60 or 50 for PAL, before a loader overwrites the first
// few.
void budget_base(const StateDesc* sd) {
  for (uint32_t& w : RecModeBudget) w = static_cast<uint32_t>(2 * fps(sd));
}

// Builds the six row texts and their budgets, then selects the row that matches the stored word.
// Rows 3 to 5 repeat the sizes of rows 0 to 2 with the transcoder or JPG.
int32_t load_record_mode(StateDesc* sd, OptDesc* opt) {
  const int total = single(sd) ? fps(sd) * chips(sd) : fps(sd) * chips(sd) * mult(sd);
  const int L = lines(sd);
  // With two chipsets in use the transcoder rows run at half the rate of the plain ones. For
  // example, NTSC with 4 chips, two chipsets and 16 channels has total 240, so row 0 reads
  // "720*480@240PPS" and row 5 "352*240@480+TC".
  const bool tc = mult(sd) == 2 && !single(sd);
  struct Mode {
    int width, height, pps;
    const char* unit;
  } modes[6] = {
      {720, 2 * L, total, "PPS"},
      {720, L, 2 * total, "PPS"},
      {352, L, (tc && sd->total_chnr == 8) ? 2 * total : 4 * total, "PPS"},
      {720, 2 * L, tc ? total / 2 : total, tc ? "+TC" : "JPG"},
      {720, L, tc ? total : 2 * total, tc ? "+TC" : "JPG"},
      {352, L, tc ? 2 * total : 4 * total, tc ? "+TC" : "JPG"},
  };
  budget_base(sd);
  for (int k = 0; k < 6; ++k) {
    char text[32];
    snprintf(text, sizeof text, "%d*%d@%3d%s", modes[k].width, modes[k].height, modes[k].pps, modes[k].unit);
    set_option_text(opt, k, text);
    // The row number is also the budget index, which is how Routine_ConfirmRecPurge finds the rate
    // of the chosen row.
    RecModeBudget[k] = static_cast<uint32_t>(modes[k].pps);
  }
  const uint32_t bits = bits_of(sd);
  int v = res_value(bits & kRecModeRes);
  g_saved[kRes] = bits & kRecModeRes;
  if ((bits & kRecModeTranscoder) || (bits & kRecModeFormat) == kMjpg) v += 3;
  opt->v.arg_vec[0] = v;
  MENU_SetRatePresets(sd);
  const int per = single(sd) ? chips(sd) : chips(sd) * mult(sd);
  // Shares the frame budget among the chips: 240 over 4 chips gives 60. With no chips the fallback
  // avoids a division by zero.
  PPS_PerChip = per > 0 ? static_cast<float>(sd->frame_budget) / static_cast<float>(per) : 60.0f;
  if (bits & kRecModeTranscoder) PPS_PerChip *= 2;
  // Cannot add to the transcoder doubling above, because a set transcoder bit has already moved v
  // to 3 or more.
  if (v == 2 && mult(sd) == 2 && sd->total_chnr == 8) PPS_PerChip *= 2;
  return 2;
}

// The current state must be kept before it is overwritten, since swap_states uses prev_state to
// get back to the menu when the user declines.
void enter_state(int mon, StateDesc* sd, const StateRoutine* s, int msg_id) {
  MonDesc& m = sd->mon[mon];
  m.prev_state = m.cur_state.load();
  m.cur_state = s;
  OsdShowMessageBox(mon, 1, 14, 10240, 0, "%s", MsgTable[lang_of(sd)][msg_id]);
}

// Decides whether the chosen row differs from the stored word and which question to ask. Returns 2
// when there is nothing to confirm and 99 once a confirmation state has been entered; nothing is
// written to the configuration here.
int32_t apply_record_mode(int mon, StateDesc* sd, OptDesc* opt) {
  const uint32_t bits = bits_of(sd), r = bits & kRecModeRes;
  const bool T = (bits & kRecModeTranscoder) != 0, J = (bits & kRecModeFormat) == kMjpg;
  const int v = opt->v.arg_vec[0];
  static constexpr uint32_t kWanted[3] = {kResFull, 0, kResCif};
  // The remainder folds rows 3 to 5 onto the sizes of rows 0 to 2: row 4 becomes index 1, which is
  // the size without a bit. A negative value counts as row 0.
  const uint32_t wanted = kWanted[(v < 0 ? 0 : v) % 3];
  uint32_t target = wanted;
  // A plain row is unchanged only if the stored format is not MJPG; a row from 3 up needs both the
  // transcoder bit and MJPG to count as unchanged.
  if (v < 3 && r == wanted && !J) target = kNone;
  if (v >= 3 && r == wanted && T && J) target = kNone;
  if (mon < 0 || mon >= kMaxMonitors) return 2;
  // The resolution stays on this path, so g_target_res is not set; away from the setup page, the
  // yes branch of Routine_ConfirmRecMode clears just the transcoder bit.
  if (T && target == kNone) {
    enter_state(mon, sd, &StateFunc_ConfirmRecMode, kMsgRebootMode);
    return 99;
  }
  if (target == kNone) return 2;
  g_target_res = target;
  g_pending[kRes] = target;
  enter_state(mon, sd, &StateFunc_ConfirmRecPurge, sd->brand_id == 6 ? kMsgResRemind : kMsgResWarn);
  return 99;
}

bool model_8_6_128(const StateDesc* sd) { return sd->model_id == 8 || sd->model_id == 6 || sd->model_id == 128; }

// Fills g_saved and g_pending alike from the stored word, so a freshly loaded page compares as
// unchanged. The no branch of Routine_ConfirmRecMode calls it again to bring the rows back.
void load_sub_item(StateDesc* sd, OptDesc* opt) {
  const uint32_t bits = bits_of(sd);
  if (is(opt, kOptRecResolution)) {
    g_saved[kRes] = g_pending[kRes] = bits & kRecModeRes;
    g_saved[kHalf] = g_pending[kHalf] = bits & kHalfHeight;
    const uint32_t res = bits & kRecModeRes;
    // Full size with the half-height bit is shown as value 1, the same row as the middle size.
    opt->v.arg_vec[0] = res == kResFull ? ((bits & kHalfHeight) ? 1 : 0) : res == kResCif ? 2 : 1;
    // The rate doubles as the picture shrinks: at NTSC a chip gets 30, 60 or 120 pictures per
    // second for full, middle and CIF.
    const int base = res == kResFull ? 1 : res == kResCif ? 4 : 2;
    PPS_PerChip = static_cast<float>(base * fps(sd));
    const int analog = sd->total_chnr - sd->total_ipcam;
    if (analog > 0) {
      uint32_t mask = 0;
      // Collects the distinct chips that serve analog cameras, so ids 0, 0, 1, 1 give mask 3 and a
      // count of 2. Masking to five bits keeps the shift below 32.
      for (int c = 0; c < analog && c < kMaxChannels; ++c) mask |= 1u << (sd->rec_chipid[c] & 0x3F & 31);
      const int cnt = __builtin_popcount(mask);
      // Compared as whole numbers. At NTSC CIF a budget of 240 on 2 chips equals the nominal 120
      // and changes nothing, while 3 chips lower the figure to 80.
      if (cnt > 0 && static_cast<int>(sd->frame_budget) / cnt != static_cast<int>(PPS_PerChip)) {
        PPS_PerChip = static_cast<float>(sd->frame_budget) / static_cast<float>(cnt);
        COM_DBG("(rec_chip_cnt, max_pps, PPS_PerChip) = (%d[0x%X], %d, %.02f)\n", cnt, mask, sd->frame_budget,
                static_cast<double>(PPS_PerChip));
      }
    }
    MENU_SetRatePresets(sd);
    if (pal(sd)) {
      const char* const res_pal[3] = {"720*576", "720*288", "352*288"};
      for (int k = 0; k < 3; ++k) {
        if (OptDesc* o = rec(kOptRecResolution)) set_option_text(o, k, res_pal[k]);
        if (OptDesc* o = rec(kOptTcResolution)) set_option_text(o, k, res_pal[k]);
      }
      const char* const pps_pal[5] = {"25", "50", "100", "200", "400"};
      for (int k = 0; k < 5; ++k) {
        if (OptDesc* o = rec(kOptTotalPps)) set_option_text(o, k, pps_pal[k]);
        if (OptDesc* o = rec(kOptMaxRecPps)) set_option_text(o, k, pps_pal[k]);
      }
    }
    // Must follow the PAL texts, since it overwrites the same three resolution rows.
    if (sd->model_id == 120) {
      const char* const hd[3] = {pal(sd) ? "1080p50" : "1080p60", pal(sd) ? "720p50" : "720p60",
                                 pal(sd) ? "720p25" : "720p30"};
      for (int k = 0; k < 3; ++k) set_option_text(opt, k, hd[k]);
    }
  } else if (is(opt, kOptRecFormat)) {
    uint32_t b = bits;
    // Only the local copy loses its format bits, so brand 14 shows value 0 while the stored word
    // stays as it is until a confirmed change.
    if (sd->brand_id == 14) b &= ~kRecModeFormat;
    g_saved[kFormat] = g_pending[kFormat] = b & kRecModeFormat;
    opt->v.arg_vec[0] = g_saved[kFormat] == kMjpg ? 1 : g_saved[kFormat] == kMp4 ? 2 : 0;
    // The DSP code is loaded with the format because Update_RecPpsItems works from both pending
    // fields.
    g_saved[kDsp] = g_pending[kDsp] = bits & kDspCode;
    Update_RecPpsItems(sd);
    if (sd->brand_id == 14) opt->readonly = 1;
  } else if (is(opt, kOptTranscoder)) {
    g_saved[kTc] = g_pending[kTc] = bits & kRecModeTranscoder;
    opt->v.arg_vec[0] = g_saved[kTc] ? 1 : 0;
  } else if (is(opt, kOptTcResolution)) {
    g_saved[kTcResF] = g_pending[kTcResF] = bits & kTcRes;
    opt->v.arg_vec[0] = g_saved[kTcResF] == 0x100000 ? 0 : g_saved[kTcResF] == 0x200000 ? 2 : 1;
  } else if (is(opt, kOptTcFormat)) {
    g_saved[kTcFormatF] = g_pending[kTcFormatF] = bits & kTcFormat;
    opt->v.arg_vec[0] = g_saved[kTcFormatF] == 0x400000 ? 1 : g_saved[kTcFormatF] == 0x800000 ? 2 : 0;
  } else if (is(opt, kOptDspSimulation)) {
    g_saved[kDsp] = g_pending[kDsp] = bits & kDspCode;
    opt->v.arg_vec[0] = dsp_value(g_saved[kDsp] >> 24);
    Update_RecPpsItems(sd);
  } else if (is(opt, kOptMaxRecPps)) {
    budget_base(sd);
    const uint32_t base = pal(sd) ? 25 : 30;
    // Each row doubles the one before, giving 30, 60, 120, 240, 480 or 25 to 400 for PAL, in step
    // with the rate texts. Routine_ConfirmRecMode indexes these entries with the max rate row.
    for (int k = 0; k < 5; ++k) RecModeBudget[k] = base << k;
    const uint32_t code = (bits & kDspCode) >> 24;
    // These are the codes apply_max_pps picks for these models when no pair of rates is on offer;
    // it locks the format row then too.
    if ((sd->model_id == 8 || sd->model_id == 6 || sd->model_id == 128) && (bits & kTcFormat) == 0 &&
        (code == 6 || code == 0xA || code == 8))
      set_readonly(kOptRecFormat, true);
  } else if (is(opt, kOptCbrVbr)) {
    opt->v.arg_vec[0] = sd->pCfg->raw[kCfgCbrVbr];
    // The row is hidden when the DSP boards found match the chip count; otherwise format and
    // resolution are locked instead.
    if (chips(sd) == dsp_boards()) {
      opt->vis_req = 1;
      opt->vis_hidden = 1;
    } else {
      set_readonly(kOptRecFormat, true);
      set_readonly(kOptRecResolution, true);
    }
  }
}

// Moves an edited row into g_pending and refreshes the rate rows that depend on it. Returns 1 when
// the row was handled here and 2 when it was not.
int32_t changed_sub_item(StateDesc* sd, OptDesc* opt, bool changed) {
  const int v = opt->v.arg_vec[0];
  if (is(opt, kOptRecResolution)) {
    g_pending[kRes] = res_bits(v);
    // On model 6 value 1 is stored as full size plus the half-height bit; Update_RecPpsItems below
    // turns the pending resolution to full. A restore event leaves the half-height field alone.
    if (changed && sd->model_id == 6) g_pending[kHalf] = v == 1 ? kHalfHeight : 0;
  } else if (is(opt, kOptRecFormat)) {
    g_pending[kFormat] = format_bits(v);
  } else if (is(opt, kOptDspSimulation)) {
    g_pending[kDsp] = dsp_code(v) << 24;
  } else if (is(opt, kOptTranscoder)) {
    set_disabled(kOptTcFormat, v == 0);
    set_disabled(kOptTcResolution, v == 0);
    g_pending[kTc] = v ? kRecModeTranscoder : 0;
    // The transcoder costs one rate row, the same rule Update_RecPpsItems applies; this branch
    // returns without calling it.
    set_value(kOptMaxRecPps, v ? value(kOptTotalPps) - 1 : value(kOptTotalPps));
    return 1;
  } else {
    return 2;
  }
  Update_RecPpsItems(sd);
  return 1;
}

// Derives the DSP code from the chosen max rate and moves the simulation row to the matching
// value. Models outside the five handled ones print a message and end up with code 0.
int32_t apply_max_pps(StateDesc* sd, OptDesc* opt) {
  const int v = opt->v.arg_vec[0];
  const uint32_t m = sd->model_id;
  // Clear bits in the option mask are the rows offered, so this matches only when v is the lower
  // of two neighbours. On model 96 with rows 1 and 2 offered, choosing 1 gives code 1, and
  // choosing 2 finds no match and gives code 3.
  const uint32_t pair = ~((1u << v) | (1u << (v + 1)));
  const bool pair_offered = sd->brand_idx < kOptBrandWords && opt->brand_optmask[sd->brand_idx] == pair;
  uint32_t code = 0;
  int sim = 0;
  if (pair_offered && (m == 96 || m == 104)) code = 1, sim = 1;
  else if (pair_offered && (m == 128 || m == 6)) code = 7, sim = 8;
  else if (pair_offered && m == 8) code = 5, sim = 5;
  else if (m == 96 || m == 104) code = 3, sim = 3;
  else if (m == 8) code = 6, sim = 6, set_readonly(kOptRecFormat, true);
  else if (m == 6) code = 0xA, sim = 7, set_readonly(kOptRecFormat, true);
  else if (m == 128) code = 8, sim = 9, set_readonly(kOptRecFormat, true);
  else printf("[%s() %d] Unsupported case occurs! Only HX57/HX930 support this change!\n", __func__, __LINE__);
  g_pending[kDsp] = code << 24;
  set_value(kOptDspSimulation, sim);
  return 1;
}

// The fields occupy separate bits, so comparing this OR with saved_or shows whether any field
// differs.
uint32_t pending_or() {
  uint32_t v = 0;
  for (uint32_t p : g_pending) v |= p;
  return v;
}
uint32_t saved_or() {
  uint32_t v = 0;
  for (uint32_t s : g_saved) v |= s;
  return v;
}

// Sets which rows can be edited, working from g_saved and the transcoder row, so the rows must
// have been loaded first. The max rate opens only for format 0 with code 1 or 3, the case where
// Update_RecPpsItems offers two rates.
int32_t enter_setup_page(StateDesc* sd) {
  const bool tc = value(kOptTranscoder) != 0;
  set_disabled(kOptTcFormat, !tc);
  set_disabled(kOptTcResolution, !tc);
  if (sd->brand_id == 14) set_readonly(kOptRecFormat, true);
  set_readonly(kOptTotalPps, true);
  set_readonly(kOptMaxRecPps, true);
  const uint32_t code = g_saved[kDsp] >> 24;
  if (g_saved[kFormat] == 0 && (code == 1 || code == 3)) set_readonly(kOptMaxRecPps, false);
  if (chips(sd) != dsp_boards()) {
    set_readonly(kOptRecFormat, true);
    set_readonly(kOptRecResolution, true);
  } else if (OptDesc* o = rec(kOptCbrVbr)) {
    o->vis_req = 1;
    o->vis_hidden = 1;
  }
  char text[64];
  snprintf(text, sizeof text, "%d", dsp_boards());
  if (OptDesc* o = rec(kOptDspDetected)) UpdateOptRowValue(sd, o, text);
  SPI_PrintStatus();
  return 2;
}

void reboot_with(StateDesc* sd, uint32_t log_value) {
  system_log_add(kLogRecMode, log_value);
  // The save has to come before the exit routine, or the new word would not survive the reboot.
  CFG_SaveCurrentConfig(sd->pCfg);
  fpga_set_leds_all(0);
  PEX_CallOps()->ProgExitRoutine(kExitTypeReboot, 1);
}

// Takes format and resolution from the stored word, so callers must write the new word before
// calling this.
void load_defaults_for(StateDesc* sd, uint32_t budget) {
  const uint32_t bits = bits_of(sd);
  uint8_t step = 0, lowest = 0, best = 0;
  DVR_GetRecModeLimits(bits & kRecModeFormat, bits & kRecModeRes, &step, &lowest, &best);
  LoadDefaultRecConfig(sd->pCfg, static_cast<int>(budget), lowest, step);
}

// A row outside the table falls back to entry 0.
uint32_t budget_at(int v) { return v >= 0 && v < 20 ? RecModeBudget[v] : RecModeBudget[0]; }

void swap_states(MonDesc& m) {
  const StateRoutine* cur = m.cur_state.load();
  m.cur_state = m.prev_state.load();
  m.prev_state = cur;
}

bool yes_key(uint64_t k, uint64_t old, const MonDesc& m) { return keys::pressed(k, old, kKeyEnter) || keys::left_click(m); }
bool no_key(uint64_t k, uint64_t old, const MonDesc& m) { return keys::pressed(k, old, kKeyEsc) || keys::right_click(m); }

}  // namespace

// Recomputes the total and max rate rows from the pending fields. V is a row number, and one row
// up means twice the rate. Returns 1 only when it has asked for a reboot, otherwise 0.
int Update_RecPpsItems(StateDesc* sd) {
  OptDesc* max_pps = rec(kOptMaxRecPps);
  OptDesc* total = rec(kOptTotalPps);
  if (!max_pps || !total) return 0;
  max_pps->readonly = 1;
  uint32_t r = g_pending[kRes], c = g_pending[kDsp] >> 24;
  const uint32_t f = g_pending[kFormat], t = g_pending[kTc];
  const int vmax = total->v.arg_max;
  int V;
  if (r == kResFull) {
    V = 0;
  } else if (r == kResCif) {
    V = 2;
  } else if (sd->model_id == 6) {
    // Model 6 expresses the middle size as full size with half height, so the pending fields are
    // rewritten here and the rate starts from row 0.
    V = 0;
    g_pending[kHalf] = kHalfHeight;
    r = g_pending[kRes] = kResFull;
  } else {
    V = 1;
  }
  const int n = sd->total_chnr;
  if (f == 0) {
    if (c == 3 || c == 6) ++V;
    else if (c == 8) {
      if (n == 4) {
        // Four channels at CIF switch to code 7 without a rate step. The local c changes along
        // with the pending field, so the reboot test further down sees 7 and not 8.
        if (r == kResCif) g_pending[kDsp] = 7u << 24, c = 7;
        else ++V;
      } else {
        // With 16 channels at full size this goes from row 0 to row 2, from 30 to 120 pictures per
        // second at NTSC.
        V += n == 16 ? 2 : 1;
      }
    } else if (c == 7 && n == 16) {
      ++V;
    } else if (c == 0xA) {
      V += 2;
    }
  } else if (chips(sd) > 1 && c == 0xA) {
    V += 2;
  } else if (chips(sd) == 1 && c >= 1 && c <= 4) {
    ++V;
  }
  if (V > vmax) V = vmax;
  if (c == 2 || c == 4) ++V;
  if (sd->model_id == 96 || sd->model_id == 104) {
    // Two chips add one row up to the top. Three or four chips fix the row just below the top and
    // five or six the top itself, whatever the resolution gave; one chip keeps V.
    if (chips(sd) == 2) V = V + 1 > vmax ? vmax : V + 1;
    else if (chips(sd) == 3 || chips(sd) == 4) V = vmax - 1;
    else if (chips(sd) == 5 || chips(sd) == 6) V = vmax;
  }
  total->v.arg_vec[0] = V;
  const int M = t ? V - 1 : V;
  max_pps->v.arg_vec[0] = M;
  const bool h264_sel = f == 0 && (c == 1 || c == 3);
  if (!model_8_6_128(sd)) {
    // Two neighbouring rates offered: M and the one above for code 1, else M and the one below.
    const int lo = c == 1 ? M : M - 1;
    // Rows outside 0 to 31 contribute no bit. With M at 0 and a code other than 1, lo is -1 and
    // only row 0 stays offered.
    auto bit = [](int k) { return k >= 0 && k < 32 ? 1u << k : 0u; };
    if (sd->brand_idx < kOptBrandWords) max_pps->brand_optmask[sd->brand_idx] = ~(bit(lo) | bit(lo + 1));
    if (h264_sel) max_pps->readonly = 0;
    return 0;
  }
  // These models get the single row M; if M is out of range, no row is offered.
  if (sd->brand_idx < kOptBrandWords) max_pps->brand_optmask[sd->brand_idx] = M >= 0 && M < 32 ? ~(1u << M) : ~0u;
  if (c == 6 || c == 8) {
    ROOT_Unlink("/mtd1/run_240cif.chk");
    PEX_CallOps()->ProgExitRoutine(kExitTypeReboot, 1);
    return 1;
  }
  if (h264_sel) max_pps->readonly = 0;
  return 0;
}

bool MENU_DspBoardsMatch(const StateDesc* sd) { return chips(sd) == dsp_boards(); }

// Routes menu events to the handlers above. Returns -1 for items that do not belong here and for
// applies left to the page, so the caller can tell them from handled events.
int32_t MENU_RecModeEvent(int mon, int event, StateDesc* sd, OptDesc* opt) {
  if (is(opt, kOptRecordMode)) {
    if (event == kOptEvLoad) return load_record_mode(sd, opt);
    if (event == kOptEvApply) return apply_record_mode(mon, sd, opt);
    return 2;
  }
  if (is(opt, kOptRecModeSetup)) {
    if (event == kOptEvEnter) return enter_setup_page(sd);
    // Only a real difference between pending and saved fields asks for the reboot; otherwise the
    // page closes without a question.
    if (event == kOptEvLeave && pending_or() != saved_or() && mon >= 0 && mon < kMaxMonitors) {
      enter_state(mon, sd, &StateFunc_ConfirmRecMode, kMsgRebootMode);
      return 1;
    }
    return 2;
  }
  // The id range alone is not enough: the pointer must also be the very record that rec finds for
  // that id.
  if (!opt || opt->id < kOptRecResolution || opt->id > kOptDspDetected || opt != rec(opt->id)) return -1;
  if (!opt->v.arg_vec) return 2;
  switch (event) {
    case kOptEvLoad:
      load_sub_item(sd, opt);
      return 2;
    case kOptEvChanged:
    case kOptEvRestore:
      return changed_sub_item(sd, opt, event == kOptEvChanged);
    case kOptEvApply:
      if (is(opt, kOptTcResolution)) {
        const int v = opt->v.arg_vec[0];
        g_pending[kTcResF] = v == 0 ? 0x100000 : v == 2 ? 0x200000 : 0;
        return 2;
      }
      if (is(opt, kOptTcFormat)) {
        // The transcoder format uses the record format's codes four bits higher: value 1 gives
        // 0x40000, shifted to 0x400000.
        g_pending[kTcFormatF] = format_bits(opt->v.arg_vec[0]) << 4;
        return 2;
      }
      if (is(opt, kOptMaxRecPps)) return apply_max_pps(sd, opt);
      return -1;  // CBR/VBR and DSP Debug Mode: the page's own apply
    default:
      return 2;
  }
}

// Runs while the resolution warning is on screen. No puts the Record Mode row back to the stored
// mode, yes writes the new mode and reboots, and with neither key the state simply stays.
int32_t Routine_ConfirmRecPurge(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  if (!sd || !sd->pCfg || mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  const uint32_t bits = bits_of(sd);
  if (no_key(keymap, prev_keymap, m)) {
    int v = res_value(g_saved[kRes]);
    if ((bits & kRecModeTranscoder) || (bits & kRecModeFormat) == kMjpg) v += 3;
    set_value(kOptRecordMode, v);
    DVR_KeyBeep();
    swap_states(m);
    return kStateRedrawAll;
  }
  if (!yes_key(keymap, prev_keymap, m)) return kStateRedrawNone;
  const int v = value(kOptRecordMode);
  // Rows 3 to 5 mean the transcoder on units with two chipsets in use and MJPG on the others, so
  // the same row sets a different bit.
  const uint32_t bit = (mult(sd) != 2 || single(sd)) ? kMjpg : kRecModeTranscoder;
  uint32_t now = v > 2 ? bits | bit : bits & ~bit;
  close_ext_fds();
  set_hd_changing();
  purge_suspend();
  const uint32_t res = g_target_res == kNone ? (now & kRecModeRes) : g_target_res;
  system_log_add(kLogRecMode, res);
  now = (now & ~kRecModeRes) | res;
  // Written before load_defaults_for, which reads format and resolution back from this word.
  wr_be32(sd->pCfg->raw, kCfgRecMode, now);
  load_defaults_for(sd, budget_at(v));
  CFG_SaveCurrentConfig(sd->pCfg);
  fpga_set_leds_all(0);
  PEX_CallOps()->ProgExitRoutine(kExitTypeReboot, 1);
  return kStateRedrawAll;
}

// Serves two callers, told apart by the monitor's current node: the setup page, where all pending
// fields are stored, and the Record Mode item, where only the transcoder bit is cleared.
int32_t Routine_ConfirmRecMode(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  if (!sd || !sd->pCfg || mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  const bool on_setup = m.cur_node == rec(kOptRecModeSetup);
  uint8_t* raw = sd->pCfg->raw;
  if (yes_key(keymap, prev_keymap, m)) {
    uint32_t log_value;
    if (on_setup) {
      DVR_SetEncode(0);
      COM_Sleep(timespec{0, 33 * 1000 * 1000}, 100);
      // The mask clears 0x1FFE0300, which covers the bits of the pending fields, and keeps the
      // rest of the word. Without clearing first, the OR could not switch a bit off.
      const uint32_t bits = (bits_of(sd) & 0xE001FCFFu) | pending_or();
      wr_be32(raw, kCfgRecMode, bits);
      COM_DBG("record.bits_cfg = 0x%X\n", bits);
      COM_DBG("(0x%X, 0x%X, 0x%X, 0x%X, 0x%X, 0x%X)\n", g_pending[kRes], g_pending[kFormat], g_pending[kTc],
              g_pending[kTcResF], g_pending[kTcFormatF], g_pending[kDsp]);
      load_defaults_for(sd, budget_at(value(kOptMaxRecPps)));
      log_value = g_pending[kRes] | g_pending[kFormat] | g_pending[kTc] | g_pending[kTcResF] |
                  g_pending[kTcFormatF] | g_pending[kDsp];
    } else {
      wr_be32(raw, kCfgRecMode, bits_of(sd) & ~kRecModeTranscoder);
      log_value = g_pending[kRes];
    }
    reboot_with(sd, log_value);
    return kStateRedrawAll;
  }
  if (!no_key(keymap, prev_keymap, m)) return kStateRedrawNone;
  if (on_setup) {
    DVR_KeyBeep();
    memcpy(g_pending, g_saved, sizeof g_pending);
    // The two rate rows are skipped because they are derived; Update_RecPpsItems sets them once
    // the other fields are back.
    for (int id = kOptRecResolution; id <= kOptCbrVbr; ++id)
      if (OptDesc* o = rec(id); o && o->v.arg_vec && id != kOptTotalPps && id != kOptMaxRecPps) load_sub_item(sd, o);
    Update_RecPpsItems(sd);
    const uint32_t code = g_saved[kDsp] >> 24;
    // The edits may have changed the format row's lock, so it is set again to suit the saved
    // format and code.
    if (g_saved[kFormat] == 0 && (code == 6 || code == 8)) set_readonly(kOptRecFormat, true);
    if (g_saved[kFormat] == kMjpg && model_8_6_128(sd)) set_readonly(kOptRecFormat, false);
  } else {
    int v = res_value(g_saved[kRes]);
    if (bits_of(sd) & kRecModeTranscoder) v += 3;
    set_value(kOptRecordMode, v);
  }
  // Returns the monitor to the state that enter_state had put aside.
  swap_states(m);
  return kStateRedrawAll;
}
