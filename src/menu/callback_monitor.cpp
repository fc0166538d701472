#include "menu/callback_monitor.h"

#include <cstdio>

#include "board/main_output.h"
#include "board/sm502.h"
#include "common/byte_order.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/keymap.h"
#include "common/state/state_desc.h"
#include "common/state/state_ids.h"
#include "core/buzzer.h"
#include "menu/menu_records.h"
#include "ui/opt_index.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"

using namespace menu_rec;

namespace {

constexpr uint32_t kTitleOn = 0x10;
constexpr uint32_t kTitleFitVga = 0x20;
constexpr uint32_t kFreqBits = kOutFlagFreq75 | kOutFlagFreq85;
constexpr uint32_t kFreq2Bits = 0xC00;
constexpr uint32_t kAllFreqBits = 0xF00;
constexpr int kCenterLimit = 20;
constexpr int kResSxga = 2, kRes720p = 3;  // 75 Hz is refused at these

// Monitor 0 keeps its picture in the main set, every other in the second.
constexpr size_t kCenterX = 2064, kCenterY = 2066, kTransparency = 2071;
constexpr size_t kMon2CenterX = 2844, kMon2CenterY = 2846, kMon2Picture = 2848, kMon2Transparency = 2851;

int g_center[6][2];  // offsets shown while the centring page is open

uint8_t* cfg(StateDesc* sd) { return sd->pCfg->raw; }
uint32_t flags(StateDesc* sd) { return rd_be32(cfg(sd), kCfgSysFlags); }
void set_flags(StateDesc* sd, uint32_t v) { wr_be32(cfg(sd), kCfgSysFlags, v); }
size_t word_of(int mon) { return mon == 0 ? kCfgSysFlags : kCfgMon2Flags; }

size_t picture_byte(int mon, int id) {
  const size_t k = static_cast<size_t>(id - kOptMonBrightness);
  return (mon == 0 ? kCfgMainBrightness : kMon2Picture) + k;
}
size_t center_x(int mon) { return mon == 0 ? kCenterX : kMon2CenterX; }
size_t center_y(int mon) { return mon == 0 ? kCenterY : kMon2CenterY; }
int clamp_center(int v) { return v < -kCenterLimit ? -kCenterLimit : v > kCenterLimit ? kCenterLimit : v; }

void load_center(StateDesc* sd, int mon) {
  const int m = mon == 0 ? 0 : 1;
  g_center[mon][0] = clamp_center(static_cast<int16_t>(rd_be16(cfg(sd), center_x(m))));
  g_center[mon][1] = clamp_center(static_cast<int16_t>(rd_be16(cfg(sd), center_y(m))));
}
void apply_center(int mon) { DVR_SetMainScrCenter(g_center[mon][0], g_center[mon][1], mon); }

void apply_picture(int mon, int id, int v) {
  if (id == kOptMonBrightness) DVR_SetMainBrightness(mon, v, 0);
  if (id == kOptMonContrast) DVR_SetMainContrast(mon, v, 0);
  if (id == kOptMonChrominance) DVR_SetMainSaturate(mon, v, 0);
}

// The picture-control id of a record, 0 for any other.
int picture_id(const OptDesc* o) {
  for (int id : {kOptMonBrightness, kOptMonContrast, kOptMonChrominance})
    if (is(o, id)) return id;
  return 0;
}
bool is_picture(const OptDesc* o) { return picture_id(o) != 0; }

void load(int mon, StateDesc* sd, OptDesc* o) {
  const uint32_t f = flags(sd);
  uint32_t* out = sd->mon[0].out_cfg;
  if (is(o, kOptShowCamTitle)) {
    set_value(kOptShowCamTitle, (rd_be32(cfg(sd), word_of(mon)) & kTitleOn) ? 1 : 0);
  } else if (is(o, kOptTitlePosition)) {
    set_value(kOptTitlePosition, (rd_be32(cfg(sd), word_of(mon)) & kTitleFitVga) ? 1 : 0);
  } else if (is(o, kOptMainOutputSelect)) {
    const int sel = (f & kOutFlagBnc) ? 1 : (f & kOutFlagVga) ? 2 : 0;
    set_value(kOptMainOutputSelect, sel);
    out[kOutMode] = sel == 0 ? 2 : 0;
    out[kOutChoice] = sel == 2 ? 1 : 0;
    out[kOutFreq] = (f & kOutFlagFreq75) ? 1 : (f & kOutFlagFreq85) ? 2 : 0;
    set_disabled(kOptMonChrominance, sel == 2);
    set_disabled(kOptVgaFrequency, sel == 1);
  } else if (is(o, kOptSimultaneousOutput)) {
    const bool sim = (f & kOutFlagSim) != 0;
    set_value(kOptSimultaneousOutput, sim ? 1 : 0);
    if (!sim) set_flags(sd, f & ~kAllFreqBits);
    set_disabled(kOptVgaFrequency, !sim);
    set_disabled(kOptVga2Frequency, !sim);
    if (!sim) {
      set_value(kOptVgaFrequency, 0);
      set_value(kOptVga2Frequency, 0);
    }
  } else if (is(o, kOptVgaFrequency)) {
    set_value(kOptVgaFrequency, (f & kOutFlagFreq75) ? 1 : (f & kOutFlagFreq85) ? 2 : 0);
  } else if (is(o, kOptVga2Frequency)) {
    const int v = (f & 0x400) ? 1 : (f & 0x800) ? 2 : 0;
    set_value(kOptVga2Frequency, v);
    DVR_SetMainFreq(1, v == 1 ? 75 : v == 2 ? 85 : 60);
  } else if (is_picture(o)) {
    const int v = static_cast<int8_t>(cfg(sd)[picture_byte(mon, picture_id(o))]);
    o->v.arg_vec[0] = v;
    apply_picture(mon, picture_id(o), v);
  } else if (is(o, kOptVgaResolution)) {
    const int v = static_cast<int>(f & kOutFlagResMask);
    set_value(kOptVgaResolution, v);
    out[kOutRes] = static_cast<uint32_t>(v + 2);
    set_disabled(kOptVgaFrequency, v > 1);
  } else if (is(o, kOptVga2Resolution) || is(o, kOptHdmiResolution)) {
    o->v.arg_vec[0] = static_cast<int32_t>(rd_be32(cfg(sd), kCfgMon2Flags) & kOutFlagResMask);
  } else if (is(o, kOptOsdTransparency)) {
    o->v.arg_vec[0] = static_cast<int8_t>(cfg(sd)[mon == 0 ? kTransparency : kMon2Transparency]);
  } else if (is(o, kOptScreenCenter)) {
    for (int m = 0; m < 2; ++m) {
      load_center(sd, m);
      if (sd->monbits_on & (1u << m)) apply_center(m);
    }
  }
}

void reload(int mon, StateDesc* sd, int id) {
  if (OptDesc* o = rec(id)) load(mon, sd, o);
}

int32_t changed(int mon, StateDesc* sd, OptDesc* o, bool restore) {
  const int32_t v = o->v.arg_vec[0];
  uint32_t f = flags(sd);
  if (is(o, kOptShowCamTitle)) {
    const size_t at = word_of(mon);
    const uint32_t w = rd_be32(cfg(sd), at);
    wr_be32(cfg(sd), at, v ? w | kTitleOn : w & ~kTitleOn);
  } else if (is_picture(o)) {
    cfg(sd)[picture_byte(mon, picture_id(o))] = static_cast<uint8_t>(v);
    apply_picture(mon, picture_id(o), v);
    return restore ? 1 : 2;
  } else if (is(o, kOptVgaResolution)) {
    set_disabled(kOptVgaFrequency, v > 1);
  } else if (is(o, kOptVgaFrequency)) {
    f &= ~kFreqBits;
    const int res = static_cast<int>(f & kOutFlagResMask);
    int freq = v;
    if (v == 1 && (res == kResSxga || res == kRes720p)) freq = 0;  // no 75 Hz there
    if (freq == 1) f |= kOutFlagFreq75;
    if (freq == 2) f |= kOutFlagFreq85;
    set_value(kOptVgaFrequency, freq);
    set_flags(sd, f);
    sd->mon[0].out_cfg[kOutFreq] = static_cast<uint32_t>(freq);
  } else if (is(o, kOptVga2Frequency)) {
    f &= ~kFreq2Bits;
    if (v == 1) f |= 0x400;
    if (v == 2) f |= 0x800;
    set_flags(sd, f);
  } else if (is(o, kOptOsdTransparency)) {
    cfg(sd)[mon == 0 ? kTransparency : kMon2Transparency] = static_cast<uint8_t>(v);
    return restore ? 1 : 2;
  }
  return 2;
}

void set_monitor1(StateDesc* sd, bool on) {
  if (on) {
    sd->monbits_on |= 0x2u;
    ++sd->active_mon_cnt;
  } else {
    sd->monbits_on &= ~0x2u;
    --sd->active_mon_cnt;
  }
}

int32_t simultaneous(int mon, StateDesc* sd, int32_t v) {
  uint32_t f = flags(sd);
  const int old = (f & kOutFlagSim) ? 1 : 0;
  COM_DBG("Mon%d Change from [%d] -> [%d]\n", mon, old, v);
  if (old == v) return 2;
  uint32_t* out = sd->mon[0].out_cfg;
  f &= ~kOutFlagSim;
  if (!v) {
    // Two separate main monitors: neither output takes a frequency of its own.
    f &= ~(kOutFlagBnc | kOutFlagVga | kAllFreqBits);
    out[kOutSim] = 0;
    set_monitor1(sd, true);
    load_center(sd, 1);
    apply_center(1);
  } else {
    // One picture on both outputs.
    f |= kOutFlagSim | kOutFlagBnc;
    f &= ~kOutFlagVga;
    out[kOutSim] = 1;
    set_monitor1(sd, false);
  }
  set_flags(sd, f & ~kOutFlagResMask);
  wr_be32(cfg(sd), kCfgMon2Flags, rd_be32(cfg(sd), kCfgMon2Flags) & ~kOutFlagResMask);
  for (int id : {kOptMainOutputSelect, kOptVgaFrequency, kOptVga2Frequency, kOptVgaResolution, kOptVga2Resolution})
    reload(mon, sd, id);
  // The frequency rows follow the mode, whatever the reloads left.
  set_disabled(kOptVgaFrequency, !v);
  set_disabled(kOptVga2Frequency, !v);
  DVR_SetMain1Output(out);
  return 1;
}

int32_t apply(int mon, StateDesc* sd, OptDesc* o) {
  const int32_t v = o->v.arg_vec ? o->v.arg_vec[0] : 0;
  uint32_t f = flags(sd);
  uint32_t* out = sd->mon[0].out_cfg;
  MonDesc& m = sd->mon[mon];
  if (is(o, kOptShowColorBar)) {
    DVR_SetColorBar(mon, 1);
    m.prev_state = m.cur_state.load();
    m.cur_state = UI_StateRecord(kStateColorBarIdx);
    return 2;
  }
  if (is(o, kOptVgaResolution)) {
    f = (f & ~kOutFlagResMask) | (static_cast<uint32_t>(v) & kOutFlagResMask);
    out[kOutRes] = static_cast<uint32_t>(v + 2);
    if (sd->active_mon_cnt < 2)
      for (int id : {kOptMonBrightness, kOptMonContrast, kOptMonChrominance}) set_disabled(id, v != 0);
    if (v > 1) {
      out[kOutFreq] = 0;
      set_value(kOptVgaFrequency, 0);
      f &= ~kFreqBits;
    }
    set_flags(sd, f);
    DVR_SetMain1Output(out);
    return 2;
  }
  if (is(o, kOptVgaFrequency)) {
    if (out[kOutMode] == 1) out[kOutMode] = 2;
    DVR_SetMain1Output(out);
    return 2;
  }
  if (is(o, kOptVga2Frequency)) {
    DVR_SetMainFreq(1, v == 1 ? 75 : v == 2 ? 85 : 60);
    return 2;
  }
  if (is(o, kOptMainOutputSelect)) {
    f &= ~(kOutFlagBnc | kOutFlagVga);
    if (v == 1) f |= kOutFlagBnc;
    if (v == 2) f |= kOutFlagVga;
    out[kOutMode] = v == 0 ? 1 : 0;
    out[kOutChoice] = v == 2 ? 1 : 0;
    set_flags(sd, f);
    DVR_SetMain1Output(out);
    set_disabled(kOptMonChrominance, !(mon == 0 && (sd->active_mon_cnt < 2 || v != 2)));
    set_disabled(kOptVgaFrequency, v == 1);
    return 2;
  }
  if (is(o, kOptTitlePosition)) {
    const size_t at = word_of(mon);
    const uint32_t w = rd_be32(cfg(sd), at);
    wr_be32(cfg(sd), at, v ? w | kTitleFitVga : w & ~kTitleFitVga);
    return 2;
  }
  if (is(o, kOptOsdTransparency) || is_picture(o)) return 1;
  if (is(o, kOptSimultaneousOutput)) return simultaneous(mon, sd, v);
  return 2;
}

// Leaves the centring page for the page's parent; offsets stored on confirm.
int32_t leave_center(int mon, StateDesc* sd, bool store) {
  DVR_KeyBeep();
  const char* label = OptName(rec(kOptScreenCenter));
  if (store) {
    printf("[%s() %d] [%s] Confirm movement\n", __func__, __LINE__, label);
    wr_be16(cfg(sd), center_x(mon), static_cast<uint16_t>(g_center[mon][0]));
    wr_be16(cfg(sd), center_y(mon), static_cast<uint16_t>(g_center[mon][1]));
  } else {
    printf("[%s() %d] [%s] Cancel movement\n", __func__, __LINE__, label);
    load_center(sd, mon);
    apply_center(mon);
  }
  MonDesc& m = sd->mon[mon];
  m.cur_state = m.prev_state.load();
  return 1;
}

}  // namespace

int32_t Callback_Monitor(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!opt || !sd || !sd->pCfg || mon < 0 || mon >= 6) return 2;
  switch (event) {
    case kOptEvBuild:
      if (is(opt, kOptScreenCenter)) load(mon, sd, opt);
      return 2;
    case kOptEvEnter:
      if (is(opt, kOptMonitorSetup)) {
        for (int id : {kOptMonBrightness, kOptMonContrast, kOptMonChrominance}) reload(mon, sd, id);
        return 2;
      }
      if (is(opt, kOptScreenCenter)) {
        load_center(sd, mon);
        return 99;
      }
      return 2;
    case kOptEvLoad:
      if (opt->kind == kOptValue && opt->v.arg_vec) load(mon, sd, opt);
      return 2;
    case kOptEvChanged:
    case kOptEvRestore:
      if (opt->kind != kOptValue || !opt->v.arg_vec) return 2;
      return changed(mon, sd, opt, event == kOptEvRestore);
    case kOptEvApply:
      return apply(mon, sd, opt);
    default:
      return 2;
  }
}

int32_t Routine_ScrCenter(uint64_t k, uint64_t old, int mon, StateDesc* sd) {
  if (!sd || !sd->pCfg || mon < 0 || mon >= 6) return 0;
  MonDesc& m = sd->mon[mon];
  if (keys::pressed(k, old, kKeyEnter) || keys::left_click(m)) return leave_center(mon, sd, true);
  if (keys::pressed(k, old, kKeyEsc) || keys::right_click(m)) return leave_center(mon, sd, false);
  int* c = g_center[mon];
  const struct {
    uint32_t key;
    int axis, step;
  } moves[] = {{kKeyUp, 1, -1}, {kKeyDown, 1, 1}, {kKeyLeft, 0, -1}, {kKeyRight, 0, 1}};
  for (const auto& mv : moves) {
    if (!keys::pressed(k, old, mv.key)) continue;
    const int next = c[mv.axis] + mv.step;
    if (next < -kCenterLimit || next > kCenterLimit) continue;
    c[mv.axis] = next;
    DVR_KeyBeep();
    apply_center(mon);
  }
  return 0;
}

int32_t Routine_ColorBar(uint64_t k, uint64_t, int mon, StateDesc* sd) {
  if (!sd || mon < 0 || mon >= 6) return 0;
  MonDesc& m = sd->mon[mon];
  if (k == ~0ull && !keys::left_click(m) && !keys::right_click(m)) return 0;
  DVR_KeyBeep();
  DVR_SetColorBar(mon, 0);
  if (keys::prev_is(m, kStateColorBarIdx)) m.prev_state = UI_StateRecord(kStateMenuIdx);
  m.cur_state = m.prev_state.load();
  return 1;
}

int32_t Routine_EscReturn(uint64_t k, uint64_t old, int mon, StateDesc* sd) {
  if (!sd || mon < 0 || mon >= 6) return 0;
  MonDesc& m = sd->mon[mon];
  if (keys::pressed(k, old, kKeyEnter) || keys::left_click(m)) return 0;
  if (!keys::pressed(k, old, kKeyEsc) && !keys::right_click(m)) return 0;
  DVR_KeyBeep();
  const StateRoutine* cur = m.cur_state.load();
  m.cur_state = m.prev_state.load();
  m.prev_state = cur;
  return 1;
}

int ts_calibrate(calibration* cal) {
  if (!cal) return 0;
  // Least squares over the four points: normal matrix of (1, x, y).
  double n = 0, x = 0, y = 0, x2 = 0, y2 = 0, xy = 0;
  for (int j = 0; j < 4; ++j) {
    n += 1.0;
    x += cal->x[j];
    y += cal->y[j];
    x2 += static_cast<double>(cal->x[j]) * cal->x[j];
    y2 += static_cast<double>(cal->y[j]) * cal->y[j];
    xy += static_cast<double>(cal->x[j]) * cal->y[j];
  }
  double det = n * (x2 * y2 - xy * xy) + x * (xy * y - x * y2) + y * (x * xy - y * x2);
  if (det < 0.1 && det > -0.1) {
    printf("ts_calibrate: determinant is too small -- %f\n", det);
    return 0;
  }
  const double a = (x2 * y2 - xy * xy) / det, b = (xy * y - x * y2) / det, c = (x * xy - y * x2) / det;
  const double e = (n * y2 - y * y) / det, f = (x * y - n * xy) / det, i = (n * x2 - x * x) / det;
  const int32_t* fb[2] = {cal->xfb, cal->yfb};
  for (int axis = 0; axis < 2; ++axis) {
    double z = 0, zx = 0, zy = 0;
    for (int j = 0; j < 4; ++j) {
      z += fb[axis][j];
      zx += static_cast<double>(fb[axis][j]) * cal->x[j];
      zy += static_cast<double>(fb[axis][j]) * cal->y[j];
    }
    const double p0 = a * z + b * zx + c * zy, p1 = b * z + e * zx + f * zy, p2 = c * z + f * zx + i * zy;
    printf("%f %f %f\n", p0, p1, p2);
    cal->a[axis * 3 + 0] = static_cast<int32_t>(p0 * 65536);
    cal->a[axis * 3 + 1] = static_cast<int32_t>(p1 * 65536);
    cal->a[axis * 3 + 2] = static_cast<int32_t>(p2 * 65536);
  }
  cal->a[6] = 65536;
  return 1;
}
