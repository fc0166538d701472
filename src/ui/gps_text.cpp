#include "ui/gps_text.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_ops.h"
#include "common/state/state_desc.h"
#include "ui/ch_info.h"

namespace {

int no_dispatch(tGPSInfo*, void*, const char*, int) { return 1; }
int no_draw(int, int, const char*, int) { return 0; }
int no_check(int, int) { return -1; }
constexpr tUiSerialOps kSerialOps = {no_dispatch, no_draw, no_check};
tUiSerialOps g_serial = kSerialOps;

// Mark glyphs of the on-screen font.
constexpr char kDegree = static_cast<char>(0xBA);
constexpr char kMinute = static_cast<char>(0xB7);
constexpr char kSecond = '"';

constexpr int kSlotLat = 3, kSlotLon = 4, kSlotCourse = 5;
constexpr int kLanguages = 26;
// Per language the speed units (miles, kilometres per hour), four
// characters each; languages without their own show the English ones.
constexpr char kSpeedUnits[kLanguages][2][5] = {
    {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"},
    {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"},
    {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"},
    {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"},
    {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"}, {" MPH", " KPH"},
    {" MPH", " KPH"},
};

std::mutex g_gps_mu;
tGPSInfo g_gps{};

// The POS overlay of playback: the register of the last text and when each
// register last showed one.
struct PosOverlay {
  std::mutex mu;
  int reg = -1;
  bool text_came = false;
  time_t last[256] = {};
};
PosOverlay g_pos;

constexpr int kPbMon = 0;  // local playback shows on monitor 0
constexpr uint8_t kPosOverlayBit = 0x02;

// Tenths of a value that came out of a sentence: a wild figure (or NaN)
// must not reach the float-to-int conversion.
int tenths_of(float v) {
  const float t = v * 10.0f;
  if (!(t > -1e8f && t < 1e8f)) return 0;
  return static_cast<int>(t);
}

void position_line(char* out, size_t cap, char hemi, int deg, int min, float sec) {
  const int tenths = tenths_of(sec);
  snprintf(out, cap, "%c%03d%c%02d%c%02d.%01d%c", hemi, deg, kDegree, min, kMinute, tenths / 10, tenths % 10,
           kSecond);
}

}  // namespace

tUiSerialOps* UI_SerialOps() { return &g_serial; }
void UI_ResetSerialOps() { g_serial = kSerialOps; }

int DVR_ShowGpsText(const tGPSInfo* info, void*, int colour) {
  if (!info) return 0;
  StateDesc* sd = DVR_GetStateDesc();
  if (info->status == 'V') colour = (colour & ~3) + 1;
  int lang = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  if (lang >= kLanguages) lang = 0;
  const int unit = sd->pCfg && sd->pCfg->raw[kCfgSpeedUnit] ? 1 : 0;
  char lat[32], lon[32], course[48];
  position_line(lat, sizeof lat, info->ns, info->lat_deg, info->lat_min, info->lat_sec);
  position_line(lon, sizeof lon, info->ew, info->lon_deg, info->lon_min, info->lon_sec);
  const int speed10 = tenths_of(info->speed);
  snprintf(course, sizeof course, "%03d%c %03d.%01d%.4s", tenths_of(info->course) / 10, kDegree, speed10 / 10,
           speed10 % 10, kSpeedUnits[lang][unit]);
  for (int m = 0; m < kMaxMonitors; ++m) {
    if (!(sd->monbits_on & (1u << m))) continue;
    OsdShowStateInfo(m, lat, colour, kSlotLat);
    OsdShowStateInfo(m, lon, colour, kSlotLon);
    OsdShowStateInfo(m, course, colour, kSlotCourse);
  }
  return 0;
}

int DVR_GpsUpdateCallback(const tGPSInfo* info, void* ctx) {
  if (!info) return 0;
  StateDesc* sd = DVR_GetStateDesc();
  {
    std::lock_guard<std::mutex> hold(g_gps_mu);
    g_gps = *info;
    tGpsState& kept = sd->gps;
    kept.latitude = info->lat_deg_dec;
    kept.longitude = info->lon_deg_dec;
    kept.speed = info->speed;
    kept.heading = info->course;
    kept.valid = info->status == 'A' ? 1 : 0;
    kept.ns = static_cast<uint8_t>(info->ns);
    kept.ew = static_cast<uint8_t>(info->ew);
  }
  const StateRoutine* st = sd->mon[0].cur_state;
  if (sd->cur_mon == 0 && st && st->sfidx == kStateLiveIdx) DVR_ShowGpsText(info, ctx, 3);
  return 0;
}

int DVR_GpsGetConfigCallback(void* settings) {
  if (!settings) return -1;
  const StateDesc* sd = DVR_GetStateDesc();
  tGpsSettings out{};
  {
    std::lock_guard<std::mutex> hold(g_gps_mu);
    const tGpsState& kept = sd->gps;
    out = {kept.latitude, kept.longitude, kept.speed, kept.heading, kept.valid, kept.ns, kept.ew, 0};
  }
  out.speed_unit = sd->pCfg && sd->pCfg->raw[kCfgSpeedUnit] ? 1 : 0;
  memcpy(settings, &out, sizeof out);
  return 0;
}

tGPSInfo DVR_GetGpsInfo() {
  std::lock_guard<std::mutex> hold(g_gps_mu);
  return g_gps;
}

int DVR_PbTextRecordCallback(const uint8_t* rec) {
  if (!rec) return 0;
  StateDesc* sd = DVR_GetStateDesc();
  // The record comes off a disk: its length is only trusted up to the
  // text's room, and the text is always terminated.
  char text[kTextRecKind + 1];
  const int len = rec[kTextRecLen] < kTextRecKind ? rec[kTextRecLen] : kTextRecKind;
  memcpy(text, rec, static_cast<size_t>(len));
  text[len] = 0;
  const uint8_t kind = rec[kTextRecKind];
  if (kind == 0) {
    if (!sd->pCfg || !sd->pCfg->raw[kCfgGpsEnable]) return 0;
    tGPSInfo info{};
    // A NUL inside the stated length ends the sentence: the parser gets the
    // length of the text it can see.
    const int rc = g_serial.GPS_DispatchSentence(&info, nullptr, text, static_cast<int>(strlen(text)));
    if (rc != 0) return rc;
    return DVR_ShowGpsText(&info, nullptr, 11);
  }
  if (kind == 1) {
    if (!CFG_SerialOps()->POS_SetReloadFlag(0)) return 0;
    const uint8_t display = sd->pos_cfg ? sd->pos_cfg[1] : sd->pCfg ? sd->pCfg->raw[kCfgPos + 1] : 0;
    if (!(display & kPosOverlayBit)) return 0;
    const int reg = rec[kTextRecReg];
    if (g_serial.POS_chk_routine(kPbMon, reg) != 0) return 0;
    std::unique_lock<std::mutex> busy(g_pos.mu, std::try_to_lock);
    if (!busy.owns_lock()) return 0;
    g_pos.reg = reg;
    g_pos.text_came = true;
    g_pos.last[reg] = CLK_Time(nullptr);
    g_serial.POS_chk_routine(kPbMon, reg);
    g_serial.POS_DrawOSD(kPbMon, reg, text, 0);
  }
  return 0;
}
