/*
 * Works out the disk size, free space and recording time shown in the menu and to web clients. The
 * recording settings give an average rate in KB/s, the disk totals less the reserves give the
 * space, and dividing one by the other gives hours. update_disk_size does all this under one mutex
 * and writes the results to the option rows, the capacity text and, in the web language, the gOpt
 * strings. The text getters return pointers to the shared buffers, whose contents change with the
 * next update.
 */
#include "menu/disk_size.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "ipcam/rtsp_client.h"
#include "menu/page_ops.h"
#include "menu/qo_record.h"
#include "menu/rec_schedule.h"
#include "store/disk_totals.h"
#include "store/file_list.h"
#include "store/purge.h"
#include "store/record_writer.h"
#include "ui/menu_tables.h"
#include "ui/opt_args.h"
#include "ui/optcfg_http.h"

namespace {

constexpr int kTexts = 4;
// The position here is also the index into g_text, and the names are used to find the menu rows,
// so they must match the option names exactly.
constexpr const char* kItems[kTexts] = {"Total Size", "Free Size", "Avail. Rec Time", "Est. Rec Period"};
constexpr int64_t kGiB = int64_t{1} << 30;

// Web threads answer the display-text event too.
std::mutex g_mu;
char g_text[kTexts][32];
char g_capacity[21];

int lang_of(int l) { return l >= 0 && l < kOptNameLanguages ? l : 0; }
bool quick_brand(const StateDesc* sd) { return sd->brand_id == 254 || sd->brand_id == 5; }
// The mask is consulted for channels 0 to 31 only; higher channels are counted regardless.
bool counted(const StateDesc* sd, int c) { return c >= 32 || !((sd->not_rec_mask.load() >> c) & 1); }
float F(const StateDesc* sd, int index) { return MENU_PpsValue(sd, index); }

// Bytes a second the IP cameras deliver, over every IP-camera channel.
float ipcam_rate(const StateDesc* sd, int analog) {
  float sum = 0.0f;
  RTSP_ClientContext* clients = RTSP_GetClientBlock();
  // Client blocks are numbered from the first channel after the analog ones: with 4 analog inputs,
  // channel 6 uses client 2.
  for (int c = analog; c < sd->total_chnr && c - analog < kRtspClients; ++c)
    sum += MENU_IpcamOps()->RTSP_GetStatusReport(&clients[c - analog], nullptr);
  return sum;
}

// Kilobytes a second recorded in the day, night and weekend periods.
void period_rates(StateDesc* sd, float rate[3]) {
  // Preset 0 adds up each camera's own three rates; the other presets give one rate that is used
  // for all three periods.
  const uint32_t bits = rd_be32(sd->pCfg->raw, kCfgRecMode);
  const int preset = static_cast<int>(bits & kRecModePreset);
  const int analog = DVR_GetAnalogChNum() < 0 ? 0 : DVR_GetAnalogChNum();
  const float L = static_cast<float>(sd->frame_budget);
  // The cameras report bytes, the rest is in kilobytes. Preset 9 leaves this share out because its
  // own formula already counts all channels.
  const float B = preset == 9 ? 0.0f : ipcam_rate(sd, analog) / 1024.0f;
  int n = 0;
  for (int c = 0; c < analog; ++c) n += counted(sd, c) ? 1 : 0;
  if (preset == 0) {
    float fr[3] = {}, f[3] = {};
    for (int c = 0; c < analog; ++c) {
      const tCamCfg* cam = reinterpret_cast<const tCamCfg*>(DVR_GetCamCfg(static_cast<unsigned>(c)));
      if (!counted(sd, c) || !cam) continue;
      for (int k = 0; k < 3; ++k) {
        fr[k] += F(sd, cam->rate[k].pps) * static_cast<float>(cam->rate[k].quality);
        f[k] += F(sd, cam->rate[k].pps);
      }
    }
    // Pictures of the frame budget that no camera uses count a quarter KB each: a budget of 120
    // with 100 pictures at quality 16 gives 1600 + 5 = 1605, plus the IP cameras.
    for (int k = 0; k < 3; ++k) rate[k] = fr[k] + (L - f[k]) / 4 + B;
    return;
  }
  float r;
  if (preset == 5) {
    tRecRate qo;
    {
      // The row is copied under the schedule's mutex, so a change made meanwhile cannot mix old
      // and new values in the calculation.
      std::lock_guard<std::mutex> lock(MENU_RecScheduleMutex());
      qo = RecRatePreset[kRateQo];
    }
    // For these models the unused part of the frame budget adds nothing.
    const bool no_spare = sd->model_id == 6 || sd->model_id == 8 || sd->model_id == 96 || sd->model_id == 104 ||
                          sd->model_id == 128;
    r = static_cast<float>(n) * calculate_avg_pps(sd) * qo.normal_quality +
        (no_spare ? 0.0f : (L - static_cast<float>(n * qo.normal_pps)) / 4) + B;
  } else if (preset == 9) {
    int all = 0;
    for (int c = 0; c < sd->total_chnr; ++c) all += counted(sd, c) ? 1 : 0;
    const uint8_t q1 = sd->pCfg->raw[kCfgQuickRec1];
    static constexpr int kQuickPps[5] = {1, 3, 7, 11, 15};
    // Bits 0 to 2 choose the picture rate, with 30 for codes above 4; bits 3 to 5 choose the
    // quality step, capped at 4. A byte of 0x13 gives 11 pictures and step 2.
    const int p = (q1 & 7) < 5 ? kQuickPps[q1 & 7] : 30;
    const int k = ((q1 >> 3) & 7) > 4 ? 4 : (q1 >> 3) & 7;
    r = static_cast<float>(all * p * (sd->rec_quality_base + k * sd->rec_quality_step));
  } else {
    // Presets without a case below, such as 3, use the extended row.
    int slot = kRateExtended;
    if (preset == 1 || preset == 4) slot = kRateBest;
    else if (preset == 2) slot = kRateStandard;
    else if (preset == 6) slot = kRate512K;
    else if (preset == 7) slot = kRate256K;
    else if (preset == 8) slot = kRate128K;
    tRecRate row;
    {
      std::lock_guard<std::mutex> lock(MENU_RecScheduleMutex());
      row = RecRatePreset[slot];
    }
    // Four cameras at 30 pictures and quality 16 give 4 * 30 * 15.75 = 1890 KB/s before the IP
    // cameras are added.
    r = static_cast<float>(n) * F(sd, row.normal_pps) * (static_cast<float>(row.normal_quality) - 0.25f) + B;
  }
  rate[0] = rate[1] = rate[2] = r;
}

float estimate(StateDesc* sd) {
  const uint32_t bits = rd_be32(sd->pCfg->raw, kCfgRecMode);
  float rate[3];
  period_rates(sd, rate);
  int64_t m[3];
  calculate_rec_minutes(sd, m);
  // Weights each period's rate by its minutes and divides by the 10080 minutes of a week, so idle
  // time lowers the average: 100 KB/s for 5040 minutes alone gives 50.
  float est = (rate[0] * static_cast<float>(m[0]) + rate[1] * static_cast<float>(m[1]) +
               rate[2] * static_cast<float>(m[2])) / 10080.0f;
  // A zero estimate makes update_disk_size show dashes for these brands instead of a time.
  if (quick_brand(sd) && (bits & (kRecModeWeekend | kRecModeSchedOff))) est = 0.0f;
  printf("[%s() %d] Normal Rec Avg: %.2fKB/s\n", "update_disk_size", __LINE__, static_cast<double>(est));
  return est;
}

void days_hours(char* out, size_t cap, int64_t hours, int lang) {
  snprintf(out, cap, "%lld%s%lld%s", static_cast<long long>(hours / 24), g_DaysUnit[lang],
           static_cast<long long>(hours % 24), g_HrsWord[lang]);
}
void hours_text(char* out, size_t cap, int64_t hours, int lang) {
  // 24 hours still prints as hours; 25 becomes 1 day and 1 hour.
  if (hours < 25) snprintf(out, cap, "%lld%s", static_cast<long long>(hours), g_HrsWord[lang]);
  else days_hours(out, cap, hours, lang);
}

// Whole hours, rounded down: 3,686,400,000 bytes are 3,600,000 KB, which at 100 KB/s last 10
// hours. The guard also keeps a zero rate out of the division.
int64_t hours_of(int64_t bytes, float kb_per_s) {
  if (bytes <= 0 || kb_per_s <= 0) return 0;
  return static_cast<int64_t>(static_cast<float>(static_cast<double>(bytes / 1024) / (kb_per_s * 3600.0)));
}

}  // namespace

int update_disk_size(StateDesc* sd, OptDesc* item) {
  if (!sd || !sd->pCfg) return 0;
  std::lock_guard<std::mutex> lock(g_mu);
  const uint32_t bits = rd_be32(sd->pCfg->raw, kCfgRecMode);
  const bool circular = (bits & kRecModeOverwrite) != 0;
  const bool purged = sd->disk_full_state.load() == 3;
  const int lang = lang_of(sd->pCfg->raw[kCfgLanguage]), web = lang_of(gOptWebLang);

  int32_t first = 0, last = 0;
  playback_get_time_range(&first, &last);
  // A reversed range counts as no recorded time, which keeps the period below from shrinking.
  if (last < first) last = first;
  const float est = estimate(sd);

  refresh_harddisk_info();
  uint64_t total_b = 0, free_b = 0;
  const int n = get_total_harddisk_info(&total_b, &free_b);
  // The reserve applies to each disk, so it is multiplied by the disk count. Converting to signed
  // first lets a shortfall go negative, where the clamp below can catch it.
  int64_t total = static_cast<int64_t>(total_b) - get_record_reserve_size() * n;
  int64_t free_s = static_cast<int64_t>(free_b) - get_record_reserve_size() * n;
  if (circular) {
    const int64_t purge = static_cast<int64_t>(get_purge_reserve_size());
    // With overwriting on, the space kept free for purging is taken off once for all disks
    // together.
    total -= purge;
    free_s -= purge;
  }
  // Reserves above the space leave none, never a negative size.
  if (total < 0) total = 0;
  if (free_s < 0) free_s = 0;

  char (&t)[kTexts][32] = g_text;
  snprintf(t[0], sizeof t[0], "%lldGB", static_cast<long long>(total / kGiB));
  if (circular) snprintf(t[1], sizeof t[1], "%lldGB %s", static_cast<long long>(free_s / kGiB), g_CircularSizeWord[lang]);
  else if (purged && sd->purge_mark.load() != 0) snprintf(t[1], sizeof t[1], "---GB");
  else snprintf(t[1], sizeof t[1], "%lldGB", static_cast<long long>(free_s / kGiB));
  printf("[%s() %d] Free Space: [%s]\n", __func__, __LINE__, t[1]);

  int64_t free_h = 0;
  if (est <= 0) {
    for (int i : {2, 3})
      if (quick_brand(sd)) snprintf(t[i], sizeof t[i], "---%s", g_DaysUnit[lang]);
      else snprintf(t[i], sizeof t[i], "%s", g_InfiniteWord[lang]);
  } else {
    // Audio is added only when video has a rate, so a zero estimate shows as endless and not as a
    // time based on audio alone.
    const float kb = est + static_cast<float>(calculate_audio_size(sd));
    free_h = hours_of(free_s, kb);
    const int64_t total_h = hours_of(total, kb);
    printf("[%s() %d] Available Hours: %lld hrs\n", __func__, __LINE__, static_cast<long long>(free_h));
    // Hours already on disk plus hours still free: files spanning 172800 seconds and 10 free hours
    // give 58, shown as 2 days and 10 hours.
    const int64_t H = (last - first) / 3600 + free_h;
    if (circular) {
      snprintf(t[2], sizeof t[2], "%s", g_CircularTimeWord[lang]);
      // When old files are overwritten, the period depends on the whole disk and not on what is
      // free now.
      days_hours(t[3], sizeof t[3], total_h, lang);
    } else if (purged) {
      snprintf(t[2], sizeof t[2], "---%s", g_DaysUnit[lang]);
      days_hours(t[3], sizeof t[3], H, lang);
    } else {
      hours_text(t[2], sizeof t[2], free_h, lang);
      if (H < 24) snprintf(t[3], sizeof t[3], "%lld%s", static_cast<long long>(H), g_HrsWord[lang]);
      else days_hours(t[3], sizeof t[3], H, lang);
    }
  }

  for (int i = 0; i < kTexts; ++i) UpdateOptRowValue(sd, FindOptByName(kItems[i]), t[i]);
  char joined[2 * sizeof t[0] + 2];
  // Free size comes before total size. The buffer holds two full texts, and the copy below then
  // cuts the result to the 20 characters that g_capacity takes.
  snprintf(joined, sizeof joined, "%.*s/%.*s", static_cast<int>(sizeof t[1] - 1), t[1], static_cast<int>(sizeof t[0] - 1), t[0]);
  snprintf(g_capacity, sizeof g_capacity, "%.20s", joined);

  // Formatted again because the web language can differ from the menu's.
  if (circular) snprintf(gOptFreeSizeText, sizeof gOptFreeSizeText, "%s", g_CircularSizeWord[web]);
  else if (purged && sd->purge_mark.load() != 0) snprintf(gOptFreeSizeText, sizeof gOptFreeSizeText, "---GB");
  else snprintf(gOptFreeSizeText, sizeof gOptFreeSizeText, "%lldGB", static_cast<long long>(free_s / kGiB));
  if (est <= 0) snprintf(gOptAvailRecTimeText, sizeof gOptAvailRecTimeText, "%s", g_InfiniteWord[web]);
  else if (circular) snprintf(gOptAvailRecTimeText, sizeof gOptAvailRecTimeText, "%s", g_CircularTimeWord[web]);
  else if (!purged) hours_text(gOptAvailRecTimeText, sizeof gOptAvailRecTimeText, free_h, web);

  // Only the text of the item asked for goes into the shared text buffer; a null item skips this
  // and just refreshes the rest.
  for (int i = 0; item && i < kTexts; ++i)
    if (!strcmp(OptName(item), kItems[i])) snprintf(sd->text_buf, sizeof sd->text_buf, "%s", t[i]);
  return 0;
}

// An index out of range gives an empty string, so the result is never null.
const char* MENU_DiskSizeText(int which) { return which >= 0 && which < kTexts ? g_text[which] : ""; }
const char* MENU_DiskCapacityText() { return g_capacity; }
