/*
 * Balances days of storage against picture rate and quality for the qoRecord preset, and answers
 * the events of its setup page and of the box that confirms switching off the last period. Events
 * read and write the option records. compute() takes its input there, the days or else the rate
 * and quality, and works out the other side from disk space, recorded minutes and the encoder
 * budget. Its results go back to the records, to RecRatePreset and to the g_abr texts. The config
 * block is written on apply, and the recording-mode word must be updated there before compute()
 * reads it.
 */
#include "menu/qo_record.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/config_accessors.h"
#include "ipcam/rtsp_client.h"
#include "menu/menu_records.h"
#include "menu/menu_web_ops.h"
#include "menu/page_ops.h"
#include "menu/rec_schedule.h"
#include "ui/opt_index.h"
#include "store/disk_totals.h"
#include "store/purge.h"
#include "store/record_writer.h"
#include "ui/msg_box.h"
#include "ui/opt_args.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"

namespace {

constexpr uint32_t kLogDays = 0x700000B, kLogQuality = 0x7000030, kLogPps = 0x7000031;
// One index runs through the log codes, mode bits, switch options, ABR rows and g_abr: 0 is day, 1
// night, 2 weekend. Keep the arrays in step.
constexpr uint32_t kLogPeriod[3] = {0x700000C, 0x700000D, 0x700000E};
constexpr uint32_t kPeriodBits[3] = {kRecModeQoDay, kRecModeQoNight, kRecModeQoWeekend};
constexpr int kPeriodIds[3] = {kOptQoDayRecord, kOptQoNightRecord, kOptWeekendRecord};
constexpr int kAbrIds[3] = {kOptQoDayAbr, kOptQoNightAbr, kOptQoWeekendAbr};
// Applying the days item clears this bit, and applying the rate or the quality sets it, so later
// computations start from the side the user entered last.
constexpr uint32_t kRecModeQoDaysGiven = 0x8000;  // set: days from the chosen rate and quality
constexpr int kMsgStopRecording = 111, kMsgNoCamera = 113;
constexpr const char* kPalPps[5] = {"3.12", "6.25", "9.38", "12.5", "  25"};

char g_abr[3][16] = {"0", "0", "0"};

using namespace menu_rec;
uint32_t rec_bits(const StateDesc* sd) { return rd_be32(sd->pCfg->raw, kCfgRecMode); }
void set_rec_bits(StateDesc* sd, uint32_t v) { wr_be32(sd->pCfg->raw, kCfgRecMode, v); }
// Analog channels come first, so the count is also the number of the first IP camera channel. A
// negative difference gives 0, and kCfgChannels is the upper bound.
int analog_count(const StateDesc* sd) {
  const int a = sd->total_chnr - sd->total_ipcam;
  return a < 0 ? 0 : (a > kCfgChannels ? kCfgChannels : a);
}
bool lost(const StateDesc* sd, int c) { return (sd->ch_state.vloss_mask >> c) & 1; }
int fps(const StateDesc* sd) { return sd->vstd ? 25 : 30; }
bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }
const char* msg(const StateDesc* sd, int id) {
  // A language byte beyond the table falls back to language 0, so the lookup stays inside
  // MsgTable.
  const int l = sd->pCfg->raw[kCfgLanguage];
  return MsgTable[l < kMsgLanguages ? l : 0][id];
}

// Bytes a second the IP cameras deliver, over every IP-camera channel.
float ipcam_rate(const StateDesc* sd) {
  const int analog = analog_count(sd);
  float sum = 0.0f;
  RTSP_ClientContext* clients = RTSP_GetClientBlock();
  // Clients are numbered from the first IP channel: with 16 channels of which 4 are IP, channels
  // 12 to 15 read clients 0 to 3.
  for (int c = analog; c < sd->total_chnr && c - analog < kRtspClients; ++c)
    sum += MENU_IpcamOps()->RTSP_GetStatusReport(&clients[c - analog], nullptr);
  return sum;
}

// Space the recordings may fill: the disks less the per-disk record
// reserve, and less the overwrite reserve when overwriting. May be negative.
int64_t record_space(const StateDesc* sd) {
  uint64_t total = 0, free_b = 0;
  const int n = get_total_harddisk_info(&total, &free_b);
  int64_t avail = static_cast<int64_t>(total) - get_record_reserve_size() * n;
  if (rec_bits(sd) & kRecModeOverwrite) avail -= static_cast<int64_t>(get_purge_reserve_size());
  return avail;
}

// Pictures each channel may record: the budget shared by the channels of
// an encoder chip. The chip limit and the channels it serves come along for
// the rate level.
struct Share {
  float share;
  float limit;
  int channels;
};
// When no camera is active, active is rewritten to the analog channel count through the reference,
// and the caller goes on computing with that figure. The divisors are kept at 1 or more.
Share channel_share(const StateDesc* sd, int& active) {
  const float max_pps = static_cast<float>(sd->frame_budget);
  if (active == 0) {
    active = analog_count(sd);
    return {max_pps / static_cast<float>(active > 0 ? active : 1), max_pps, active};
  }
  switch (sd->TotalChips) {
    case 1:
      return {max_pps / static_cast<float>(active), max_pps, active};
    case 2: {
      // The fuller chip sets the share: 7 active cameras split 4 and 3, so g is 4.
      const int g = (active + 1) / 2;
      return {(max_pps / 2) / static_cast<float>(g), max_pps / 2, g};
    }
    case 4: {
      // Halves the cameras twice and keeps the largest quarter: 7 splits into 3 and 4, then into
      // 2, 1, 2 and 2, so g is 2.
      const int a = active / 2, b = active - a;
      int g = a - a / 2;
      for (int x : {a / 2, b - b / 2, b / 2}) g = x > g ? x : g;
      return {(max_pps / 4) / static_cast<float>(g > 0 ? g : 1), max_pps / 4, g};
    }
    default:
      // Here the share is a fixed sixteenth of the budget, however many cameras are active.
      return {(max_pps / 4) * 0.25f, max_pps / 4, active};
  }
}

// Rate level in eighths of the full rate: 8, 4, 3, 2, 1 or 0 (one picture).
int rate_level(const StateDesc* sd, const Share& s) {
  const float r = s.share > 0 ? static_cast<float>(fps(sd)) / s.share : 1e9f;
  if (r <= 1) return 8;
  if (r <= 2) return 4;
  // Three eighths needs a chip limit of at least half the full rate of its channels. With 9
  // cameras on a limit of 120 the ratio is 2.25, but 120 is below 135, so the level drops to 2.
  if (r <= 8.0f / 3) return s.limit < static_cast<float>(s.channels * fps(sd)) / 2 ? 2 : 3;
  if (r <= 4) return 2;
  if (r <= 8) return 1;
  return 0;
}
// Turns a level into its option number, the inverse of MENU_AvgPpsOf(): level 0 is option 1, level
// 4 option 5, level 8 option 6.
int level_index(int level) { return level == 8 ? 6 : level + 1; }
float level_rate(const StateDesc* sd, int level) {
  return level == 0 ? 1.0f : static_cast<float>(level * fps(sd)) / 8.0f;
}

// Offers "Average Normal PPS" up to index, never "0".
void offer_pps(StateDesc* sd, int index) {
  OptDesc* o = rec(kOptQoPps);
  if (!o || !o->v.arg_vec) return;
  // Set bits withhold options. For index 5 the mask has bit 0 and bits 6 to 31 set, which leaves
  // options 1 to 5.
  if (sd->brand_idx < static_cast<uint32_t>(kOptBrandWords))
    o->brand_optmask[sd->brand_idx] = 1u | (index >= 31 ? 0u : ~((2u << index) - 1u));
  int32_t& v = o->v.arg_vec[0];
  // The upper bound is applied first, so arg_min wins if the two conflict.
  if (v > index) v = index;
  if (v < o->v.arg_min) v = o->v.arg_min;
  MENU_WebOps()->RMT_SetValidOptMask(index);
}

// The index is an option number, while quality is the quality value itself; compute() converts it
// to an option later.
struct Result {
  int index;
  float rate;
  int quality;
};

// Days given: the best rate and quality the days fit in.
Result rate_for_days(StateDesc* sd, int level, int64_t W, int64_t avail, int active, int64_t audio, int64_t k,
                     int64_t ip) {
  const int lowest = sd->rec_quality_base, step = sd->rec_quality_step, best = sd->rec_mode_limits[0];
  const int64_t max_pps = sd->frame_budget;
  OptDesc* days_item = rec(kOptQoDays);
  // The leanest load there is: one picture a second for each active camera at the lowest quality.
  // It sets the longest span that can be asked for.
  const int64_t unit = ip + k * (max_pps - active) / 1024 + audio + int64_t{lowest} * active;
  const int64_t den = W * unit * 61440;
  // 61440 is 1024 bytes times 60 seconds. With W = 10080 and a unit of 100 KB a week takes
  // 61,931,520,000 bytes, so ten times that much space gives 70 days. No space gives 0, and a load
  // of zero gives 365.
  int64_t max_days = avail <= 0 ? 0 : den > 0 ? (7 * avail) / den : 365;
  if (max_days < 0) max_days = 0;
  int32_t days = value(kOptQoDays);
  if (days_item) days_item->v.arg_max = static_cast<int32_t>(max_days);
  if (days > max_days) days = static_cast<int32_t>(max_days);

  const float rate = level_rate(sd, level);
  const double per_minute =
      (lowest * rate * active + static_cast<double>(audio) +
       static_cast<double>(static_cast<int64_t>((static_cast<float>(max_pps) - rate * active) * k / 1024)) +
       static_cast<double>(ip)) * 1024 * 60;
  // The most whole days that fit at this rate, found by division: counting
  // them one by one takes millions of steps on a large disk.
  int64_t min_days = max_days;
  if (W > 0 && per_minute > 0) min_days = avail <= 0 ? 0 : static_cast<int64_t>(7.0 * avail / (W * per_minute));
  // The item's own range is narrowed to what the disks allow, then the entered days are pulled
  // into it and written back, so the menu shows the days really used.
  if (days_item) days_item->v.arg_min = static_cast<int32_t>(min_days);
  if (days < min_days) days = static_cast<int32_t>(min_days);
  set_value(kOptQoDays, days);

  // Recorded minutes within the span: 14 days at W = 10080 make 20160.
  const double span = static_cast<double>(days) / 7.0 * static_cast<double>(W);
  if (max_days == 0) return {1, 1.0f, lowest};
  if (span * per_minute <= static_cast<double>(avail)) return {level_index(level), rate, best};

  static constexpr int kLevels[6] = {8, 4, 3, 2, 1, 0};
  // Weights parallel to kLevels. They decide between a faster rate and a better quality when both
  // would fit.
  static constexpr int kWeights[6] = {9, 8, 6, 5, 3, 1};
  // Stays the answer if no combination below fits: one picture a second at the lowest quality.
  Result r{1, 1.0f, lowest};
  int best_score = -1;
  // Begins at the level the encoder budget allows; faster ones are not tried.
  int start = 0;
  while (start < 5 && kLevels[start] != level) ++start;
  for (int i = start; i < 6; ++i) {
    const int L = kLevels[i];
    // Goes from the best quality down and stops at the first that fits. A step of zero or less
    // would not end the loop, so it is replaced by the whole range and the best quality alone is
    // tried.
    for (int q = best; q >= lowest; q -= (step > 0 ? step : best - lowest + 1)) {
      double size;
      if (L > 0)
        size = span * (static_cast<double>(L) * fps(sd) * active / 8 * q + static_cast<double>(audio) +
                       static_cast<double>((max_pps - int64_t{active} * fps(sd)) * k / 1024) + static_cast<double>(ip)) *
               1024 * 60;
      else
        size = span * static_cast<double>((ip + k * (max_pps - active) / 1024 + int64_t{q} * active + audio) * 61440);
      if (size >= static_cast<double>(avail)) continue;
      // Quality 20 at full rate scores 180 and quality 25 at half rate 200, so the second wins. On
      // a tie the faster rate stays, being tried first.
      const int score = q * kWeights[i];
      if (score > best_score) {
        best_score = score;
        r = {L > 0 ? level_index(L) : 1, L > 0 ? level_rate(sd, L) : 1.0f, q};
      }
      break;
    }
  }
  return r;
}

// The quality option nearest above a quality value.
int quality_option(const StateDesc* sd, int q) {
  const int lowest = sd->rec_quality_base, step = sd->rec_quality_step;
  if (q <= lowest + step / 2) return 0;
  const OptDesc* o = rec(kOptQoQuality);
  const int last = o ? o->v.arg_max : 4;
  for (int i = 1; i <= last; ++i)
    if (lowest + i * step + step / 2 >= q) return i;
  return last;
}

// days_given: -1 as the record-settings word says, else forced for the call.
int compute(StateDesc* sd, int days_given) {
  const uint32_t bits = rec_bits(sd);
  if ((bits & kRecModePreset) != 5) return -1;
  const int analog = analog_count(sd);
  int active = 0, unlost = 0;
  for (int c = 0; c < analog; ++c) {
    if (lost(sd, c)) continue;
    ++unlost;
    if (DVR_GetCamCfg(static_cast<unsigned>(c))) ++active;
  }
  const Share share = channel_share(sd, active);
  const int level = rate_level(sd, share);
  // Has to run before the rate option is read below, because it pulls a choice above the level
  // back into range.
  offer_pps(sd, level_index(level));

  // k is the charge in bytes for an unused picture of the budget; the listed models have none.
  const int64_t k = (sd->model_id == 96 || sd->model_id == 104 || sd->model_id == 8 || sd->model_id == 6 ||
                     sd->model_id == 128) ? 0 : 256;
  const int64_t audio = calculate_audio_size(sd);
  const int64_t ip = static_cast<int64_t>(ipcam_rate(sd) / 1024);
  const int64_t W = calculate_rec_minutes(sd, nullptr);
  const int lowest = sd->rec_quality_base, step = sd->rec_quality_step;
  const bool by_days = days_given < 0 ? !(bits & kRecModeQoDaysGiven) : days_given == 0;

  Result r{1, 1.0f, lowest};
  // With no recorded minutes there is nothing to balance, so the three inputs are greyed out. The
  // branch below also keeps W from being a zero divisor.
  for (int id : {kOptQoDays, kOptQoPps, kOptQoQuality}) set_disabled(id, W == 0);
  if (W == 0) {
    set_value(kOptQoDays, 0);
  } else if (by_days) {
    r = rate_for_days(sd, level, W, record_space(sd), active, audio, k, ip);
  } else {
    r.index = value(kOptQoPps);
    r.rate = MENU_AvgPpsOf(sd, r.index);
    r.quality = lowest + step * value(kOptQoQuality);
    // Bytes a minute at the chosen rate and quality, made up of the same parts as in
    // rate_for_days().
    const double per_minute = (static_cast<double>(r.rate) * active * r.quality + static_cast<double>(audio) +
                               static_cast<double>((sd->frame_budget - r.rate * active) * k / 1024) +
                               static_cast<double>(ip)) * 1024 * 60;
    const int64_t avail = record_space(sd);
    // Whole recordable minutes come first, then days: 20160 minutes at W = 10080 give 14 days. The
    // fraction of a day is dropped.
    if (per_minute > 0) set_value(kOptQoDays, avail <= 0 ? 0 : static_cast<int32_t>(
                                                             static_cast<int64_t>(avail / per_minute) * 7 / W));
  }
  set_value(kOptQoPps, r.index);
  set_value(kOptQoQuality, quality_option(sd, r.quality));

  const int normal_pps = static_cast<int>(std::floor(r.rate + 0.5f));
  {
    // The four fields change under the schedule's mutex, so a reader holding it does not see a
    // half-written preset.
    std::lock_guard<std::mutex> lock(MENU_RecScheduleMutex());
    tRecRate& qo = RecRatePreset[kRateQo];
    qo.normal_pps = static_cast<uint8_t>(normal_pps);
    qo.event_pps = static_cast<uint8_t>(fps(sd));
    qo.normal_quality = static_cast<uint8_t>(r.quality);
    qo.event_quality = sd->rec_mode_limits[0];
  }
  // Uses the cameras that have a signal, not active, which channel_share() may have replaced.
  // Without a signal the text is therefore 0.
  const int abr = normal_pps * r.quality * unlost;
  COM_DBG("KBR=%d PPS=%d ActiveCH=%d\n", r.quality, normal_pps, unlost);
  for (int p = 0; p < 3; ++p) {
    snprintf(g_abr[p], sizeof g_abr[p], "%d", (bits & kPeriodBits[p]) ? abr : 0);
    UpdateOptRowValue(sd, rec(kAbrIds[p]), g_abr[p]);
  }
  return 0;
}

// Goes back to the state saved when the box was opened, which then becomes the current one again.
void swap_states(MonDesc& m) {
  const StateRoutine* cur = m.cur_state.load();
  m.cur_state = m.prev_state.load();
  m.prev_state = cur;
}

int32_t load(StateDesc* sd, OptDesc* opt) {
  const uint8_t* raw = sd->pCfg->raw;
  const uint32_t bits = rec_bits(sd);
  if (is(opt, kOptQoDays)) {
    opt->v.arg_vec[0] = rd_be16(raw, kCfgQoDays);
  } else if (is(opt, kOptQoPps)) {
    if (sd->vstd)
      for (int k = 0; k < 5; ++k) MENU_SetOptionText(opt, k + 2, kPalPps[k]);
    opt->v.arg_vec[0] = raw[kCfgQoPps];
  } else if (is(opt, kOptQoQuality)) {
    opt->v.arg_vec[0] = raw[kCfgQoQuality];
  } else {
    for (int p = 0; p < 3; ++p)
      if (is(opt, kPeriodIds[p])) opt->v.arg_vec[0] = (bits & kPeriodBits[p]) ? 1 : 0;
  }
  return 2;
}

// One analog channel with a signal is enough to open the page. Otherwise a message replaces the
// menu, provided the monitor has an open node and is in the menu state, so another state is not
// overwritten.
int32_t enter(int mon, StateDesc* sd) {
  for (int c = 0; c < analog_count(sd); ++c)
    if (!lost(sd, c)) {
      ShowBitrate_QORecord(sd);
      return 2;
    }
  if (!valid_mon(mon)) return 2;
  MonDesc& m = sd->mon[mon];
  if (!m.cur_node || m.cur_state.load() != &StateFunc_Menu) return 2;
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
  OsdShowMessageBox(mon, 1, 2, 16, 0, "%s", msg(sd, kMsgNoCamera));
  return 99;
}

void store_choices(StateDesc* sd, bool days) {
  uint8_t* raw = sd->pCfg->raw;
  raw[kCfgQoPps] = static_cast<uint8_t>(value(kOptQoPps));
  raw[kCfgQoQuality] = static_cast<uint8_t>(value(kOptQoQuality));
  if (days) wr_be16(raw, kCfgQoDays, static_cast<uint16_t>(value(kOptQoDays)));
}

// Each branch updates the mode word first, then computes, then refreshes the schedule, as the
// later steps depend on the earlier ones.
int32_t apply(int mon, StateDesc* sd, OptDesc* opt) {
  uint8_t* raw = sd->pCfg->raw;
  const uint32_t bits = rec_bits(sd);
  const int32_t v = opt->v.arg_vec[0];
  if (is(opt, kOptQoDays)) {
    if (rd_be16(raw, kCfgQoDays) != static_cast<uint16_t>(v)) system_log_add(kLogDays, static_cast<uint32_t>(v));
    wr_be16(raw, kCfgQoDays, static_cast<uint16_t>(v));
    set_rec_bits(sd, bits & ~kRecModeQoDaysGiven);
    ShowBitrate_QORecord(sd);
    // The days were stored above, so this adds just the rate and quality derived from them.
    store_choices(sd, false);
    Update_RecSchedule(sd);
    return 1;
  }
  if (is(opt, kOptQoPps) || is(opt, kOptQoQuality)) {
    set_rec_bits(sd, bits | kRecModeQoDaysGiven);
    ShowBitrate_QORecord(sd);
    Update_RecSchedule(sd);
    // The stored byte still holds the old choice here, which is how a change is recognised.
    // store_choices() must therefore come after both log checks.
    if (is(opt, kOptQoPps) && raw[kCfgQoPps] != value(kOptQoPps))
      system_log_add(kLogPps, static_cast<uint32_t>(value(kOptQoPps)));
    if (is(opt, kOptQoQuality) && raw[kCfgQoQuality] != value(kOptQoQuality))
      system_log_add(kLogQuality,
                     static_cast<uint32_t>(sd->rec_quality_base + value(kOptQoQuality) * sd->rec_quality_step));
    store_choices(sd, true);
    return 1;
  }
  for (int p = 0; p < 3; ++p) {
    if (!is(opt, kPeriodIds[p])) continue;
    int on = 0;
    // The weekend period counts as recorded only while kRecModeWeekend is set as well.
    for (int q = 0; q < 3; ++q)
      if ((bits & kPeriodBits[q]) && (q < 2 || (bits & kRecModeWeekend))) ++on;
    // Switching off the one remaining period is held back. The word stays unchanged and the
    // confirm state takes over, to be finished in Routine_ConfirmQoRecord().
    if (on == 1 && v == 0 && valid_mon(mon) && sd->mon[mon].cur_node) {
      MonDesc& m = sd->mon[mon];
      m.prev_state = m.cur_state.load();
      m.cur_state = &StateFunc_ConfirmQoRecord;
      OsdShowMessageBox(mon, 1, 14, 10240, 0, "%s", msg(sd, kMsgStopRecording));
      return 0;
    }
    const uint32_t now = v ? bits | kPeriodBits[p] : bits & ~kPeriodBits[p];
    set_rec_bits(sd, now);
    if (now != bits) system_log_add(kLogPeriod[p], v ? 1u : 0u);
    ShowBitrate_QORecord(sd);
    Update_RecSchedule(sd);
    return 1;
  }
  return 2;
}

}  // namespace

int calculate_audio_size(StateDesc* sd) {
  if (!sd || !sd->pCfg || !(rec_bits(sd) & kRecModeAudio)) return 0;
  switch (sd->model_id) {
    case 96: case 97: case 100: case 104: case 105: case 107: {
      int kb = 0;
      // 8 KB a second for each analog camera that has a record and whose no_audio is clear.
      for (int c = 0; c < analog_count(sd); ++c) {
        const tCamCfg* cam = reinterpret_cast<const tCamCfg*>(DVR_GetCamCfg(static_cast<unsigned>(c)));
        if (cam && !cam->no_audio) kb += 8;
      }
      return kb;
    }
    case 6: case 8: case 128:
      // These models count 8 KB for every channel, IP cameras included, without looking at the
      // camera records.
      return 8 * sd->total_chnr;
    default:
      COM_DBG("Can not get audio size.\n");
      return 0;
  }
}

float MENU_AvgPpsOf(const StateDesc* sd, int option) {
  const float f = static_cast<float>(fps(sd));
  if (option == 1) return 1.0f;
  if (option == 6) return f;
  // Option "0" records no pictures.
  if (option <= 0) return 0.0f;
  // Options 2 to 5 are eighths of the full rate: option 4 at 30 pictures a second gives 30 x 3 / 8
  // = 11.25.
  return f * static_cast<float>(option - 1) / 8.0f;
}

float calculate_avg_pps(StateDesc* sd) {
  return sd && sd->pCfg ? MENU_AvgPpsOf(sd, sd->pCfg->raw[kCfgQoPps]) : 0.0f;
}

int ShowBitrate_QORecord(StateDesc* sd) { return sd && sd->pCfg ? compute(sd, -1) : -1; }
int MENU_ShowBitrateQoRecord() { return ShowBitrate_QORecord(DVR_GetStateDesc()); }
int MENU_QoRecordState() {
  const OptDesc* o = rec(kOptQoRecordSetup);
  return o ? o->disabled : 1;
}

int32_t MENU_QoRecordEvent(int mon, int event, StateDesc* sd, OptDesc* opt) {
  if (is(opt, kOptQoRecordSetup)) return event == kOptEvEnter ? enter(mon, sd) : 2;
  // Checking kind and arg_vec here is what lets load() and apply() use arg_vec[0] unchecked.
  if (!opt || opt->parent != rec(kOptQoRecordSetup) || opt->kind != kOptValue || !opt->v.arg_vec) return -1;
  const bool input = is(opt, kOptQoDays) || is(opt, kOptQoPps) || is(opt, kOptQoQuality);
  switch (event) {
    case kOptEvLoad:
      return load(sd, opt);
    case kOptEvChanged:
      if (!input) return 2;
      // The item being edited decides the direction, whatever the stored bit says, because that
      // bit changes only on apply.
      compute(sd, is(opt, kOptQoDays) ? 0 : 1);
      return 1;
    case kOptEvRestore:
      if (!input) return 2;
      // The three stored values go back first, so that the computation starts from them and not
      // from the abandoned edit.
      set_value(kOptQoDays, rd_be16(sd->pCfg->raw, kCfgQoDays));
      set_value(kOptQoPps, sd->pCfg->raw[kCfgQoPps]);
      set_value(kOptQoQuality, sd->pCfg->raw[kCfgQoQuality]);
      ShowBitrate_QORecord(sd);
      return 1;
    case kOptEvApply:
      return apply(mon, sd, opt);
    default:
      return 2;
  }
}

int32_t Routine_ConfirmQoRecord(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  if (!sd || !sd->pCfg || !valid_mon(mon)) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  const bool yes = keys::pressed(keymap, prev_keymap, kKeyEnter) || keys::left_click(m);
  const bool no = keys::pressed(keymap, prev_keymap, kKeyEsc) || keys::right_click(m);
  if (!yes && !no) return kStateRedrawNone;
  const uint32_t bits = rec_bits(sd);
  // Takes the first period still set in the order day, night, weekend.
  int first = -1;
  for (int p = 0; p < 3 && first < 0; ++p)
    if (bits & kPeriodBits[p]) first = p;
  if (yes) {
    if (first >= 0) {
      set_rec_bits(sd, bits & ~kPeriodBits[first]);
      system_log_add(kLogPeriod[first], 0);
    }
    ShowBitrate_QORecord(sd);
    Update_RecSchedule(sd);
  } else if (first >= 0) {
    // The switch was already turned off on screen while its bit stayed set, so the item is put
    // back to 1.
    set_value(kPeriodIds[first], 1);
  }
  swap_states(m);
  return kStateRedrawAll;
}

const char* MENU_QoAbrText(int period) { return period >= 0 && period < 3 ? g_abr[period] : ""; }
