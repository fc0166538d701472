/*
 * Turns events from the monitor menu into configuration bytes and output settings.
 * Callback_Monitor sends loading to load, live edits to changed and confirmed ones to apply;
 * picture, transparency and frequency values are stored while being edited, the resolution and
 * output choice on apply. The main output's settings gather in monitor 0's out_cfg and take effect
 * when DVR_SetMain1Output sends it. Rows depend on one another, so several branches also grey or
 * reset other rows. The centring and colour bar screens run as key routines that take over
 * cur_state and hand it back through prev_state. ts_calibrate stands apart and shares no state
 * with the rest.
 */
#include "menu/callback_monitor.h"

#include <cstdio>

#include "board/fpga_display.h"
#include "board/hx320_wrap.h"
#include "board/main_output.h"
#include "board/platform.h"
#include "board/sm502.h"
#include "common/byte_order.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/keymap.h"
#include "common/state/state_desc.h"
#include "common/state/state_ids.h"
#include "core/buzzer.h"
#include "menu/menu_records.h"
#include "ui/ch_info.h"
#include "ui/gui_presence.h"
#include "ui/menu_adjust.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/opt_index.h"
#include "ui/osd_text.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"

using namespace menu_rec;

namespace {

// Both title bits live in the word that word_of picks, so monitor 0 and the others can show and
// place titles differently.
constexpr uint32_t kTitleOn = 0x10;
constexpr uint32_t kTitleFitVga = 0x20;
constexpr uint32_t kFreqBits = kOutFlagFreq75 | kOutFlagFreq85;
// Frequency bits of the second output, 0x400 for 75 Hz and 0x800 for 85 Hz; neither means 60 Hz.
// kAllFreqBits, 0xF00, covers them too.
constexpr uint32_t kFreq2Bits = 0xC00;
constexpr uint32_t kAllFreqBits = 0xF00;
// Largest centring offset in either direction, applied to stored values on loading and to steps on
// the centring page.
constexpr int kCenterLimit = 20;
constexpr int kResSxga = 2, kRes720p = 3;  // 75 Hz is refused at these

// Monitor 0 keeps its picture in the main set, every other in the second.
constexpr size_t kCenterX = 2064, kCenterY = 2066, kTransparency = 2071;
constexpr size_t kMon2CenterX = 2844, kMon2CenterY = 2846, kMon2Picture = 2848, kMon2Transparency = 2851;

// Indexed by monitor, then 0 for x and 1 for y. Moves on the centring page change these and the
// screen at once, but the configuration only on confirm, which is what lets a cancel reload the
// old place. The six rows match the mon < 6 checks in the entry points.
int g_center[6][2];  // offsets shown while the centring page is open

// A mouse drag of the centring cross: the pointer's last place.
struct {
  // True from a press on the centre mark until release or leaving the page. One drag is shared by
  // all monitors.
  bool on;
  float x, y;
} g_drag;

constexpr int kCell = 16;  // text cell pitch in pixels
constexpr uint8_t kCrossAttr = 2;
constexpr uint8_t kGlyphDown = 0x60;
// Values of the six-bit left-button field in the monitor's mouse word, as Routine_ScrCenter
// extracts it.
constexpr int kMouseKindPress = 1, kMouseKindRelease = 63;
constexpr int kModelNoErase = 9;
constexpr int kSeq2Dwell = 327, kSeq2Schedule = 328;  // the second monitor's sequence items

uint8_t* cfg(StateDesc* sd) { return sd->pCfg->raw; }
uint32_t flags(StateDesc* sd) { return rd_be32(cfg(sd), kCfgSysFlags); }
void set_flags(StateDesc* sd, uint32_t v) { wr_be32(cfg(sd), kCfgSysFlags, v); }
size_t word_of(int mon) { return mon == 0 ? kCfgSysFlags : kCfgMon2Flags; }

// Relies on the three picture ids being consecutive, in the order of their bytes. On the second
// monitor an id one above kOptMonBrightness gives 2848 + 1 = 2849; three above would hit 2851, the
// transparency byte.
size_t picture_byte(int mon, int id) {
  const size_t k = static_cast<size_t>(id - kOptMonBrightness);
  return (mon == 0 ? kCfgMainBrightness : kMon2Picture) + k;
}
size_t center_x(int mon) { return mon == 0 ? kCenterX : kMon2CenterX; }
size_t center_y(int mon) { return mon == 0 ? kCenterY : kMon2CenterY; }
int clamp_center(int v) { return v < -kCenterLimit ? -kCenterLimit : v > kCenterLimit ? kCenterLimit : v; }

// The configuration holds two pairs of offsets, so monitors from 1 up read the second pair, though
// each keeps its own row in g_center.
void load_center(StateDesc* sd, int mon) {
  const int m = mon == 0 ? 0 : 1;
  // The int16_t cast restores the sign: a stored 0xFFF6 reads as 65526 and becomes -10. The clamp
  // then stops a damaged or unset field from pushing the picture beyond 20.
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

// Models 104, 112 and 120 keep the transparency fixed unless the front end
// draws the menus.
void fix_transparency(StateDesc* sd, int mon) {
  const uint32_t m = sd->model_id;
  if (m == 104 || m == 112 || m == 120) set_readonly(kOptOsdTransparency, !DVR_IsGuiMode(mon, kGuiConfigured));
}

// The front end lays its pages out for the output's resolution.
void display_update(int mon) {
  if (DVR_IsGuiMode(mon, kGuiOwns)) DVR_SendGuiDisplayUpdate(mon, 0);
}

// Fills a row from the configuration. It is more than a read: branches also update out_cfg, grey
// dependent rows, push values to the hardware and, for simultaneous output, clear stored bits. The
// order in which rows are loaded therefore matters, as a later one can change what an earlier one
// set.
void load(int mon, StateDesc* sd, OptDesc* o) {
  const uint32_t f = flags(sd);
  uint32_t* out = sd->mon[0].out_cfg;
  if (is(o, kOptShowCamTitle)) {
    set_value(kOptShowCamTitle, (rd_be32(cfg(sd), word_of(mon)) & kTitleOn) ? 1 : 0);
  } else if (is(o, kOptTitlePosition)) {
    set_value(kOptTitlePosition, (rd_be32(cfg(sd), word_of(mon)) & kTitleFitVga) ? 1 : 0);
    OsdChInfoInit(sd, sd->vstd ? 1 : 0);
  } else if (is(o, kOptMainOutputSelect)) {
    // If both bits are set, BNC wins; with neither, the row shows option 0.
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
    // Without simultaneous output no frequency may stay stored, so the bits of both outputs are
    // dropped here, and below the two rows go to option 0 to agree.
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
    // Picture values are signed bytes: 0xFF loads as -1, not 255. The value goes straight to the
    // hardware, so loading the row also restores the picture.
    const int v = static_cast<int8_t>(cfg(sd)[picture_byte(mon, picture_id(o))]);
    o->v.arg_vec[0] = v;
    apply_picture(mon, picture_id(o), v);
  } else if (is(o, kOptVgaResolution)) {
    const int v = static_cast<int>(f & kOutFlagResMask);
    set_value(kOptVgaResolution, v);
    // out_cfg counts resolutions from 2, the row from 0: option 1 is sent as 3. mon2_res uses the
    // same shift.
    out[kOutRes] = static_cast<uint32_t>(v + 2);
    set_disabled(kOptVgaFrequency, v > 1);
    display_update(mon);
  } else if (is(o, kOptVga2Resolution) || is(o, kOptHdmiResolution)) {
    const int v = static_cast<int>(rd_be32(cfg(sd), kCfgMon2Flags) & kOutFlagResMask);
    o->v.arg_vec[0] = v;
    sd->mon2_res = static_cast<uint32_t>(v + 2);
    display_update(mon);
  } else if (is(o, kOptOsdTransparency)) {
    o->v.arg_vec[0] = static_cast<int8_t>(cfg(sd)[mon == 0 ? kTransparency : kMon2Transparency]);
  } else if (is(o, kOptScreenCenter)) {
    // Both monitors are handled whichever one asked. Offsets are loaded even for a monitor that is
    // off, but sent just to those whose bit is set in monbits_on.
    for (int m = 0; m < 2; ++m) {
      load_center(sd, m);
      if (sd->monbits_on & (1u << m)) apply_center(m);
    }
  }
}

void reload(int mon, StateDesc* sd, int id) {
  if (OptDesc* o = rec(id)) load(mon, sd, o);
}

// Handles a value while it is being edited or put back. The title, picture, frequency and
// transparency rows write the configuration here; the resolution row only greys its neighbour, and
// its value is stored by apply.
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
    display_update(mon);
  } else if (is(o, kOptVgaFrequency)) {
    f &= ~kFreqBits;
    // The resolution checked is the stored one, which a resolution still being edited has not
    // reached yet.
    const int res = static_cast<int>(f & kOutFlagResMask);
    int freq = v;
    if (v == 1 && (res == kResSxga || res == kRes720p)) freq = 0;  // no 75 Hz there
    if (freq == 1) f |= kOutFlagFreq75;
    if (freq == 2) f |= kOutFlagFreq85;
    // Written back so that the row shows the frequency in force: asking for 75 Hz at resolution 2
    // puts the row back to option 0, and the flags and out_cfg get the same 0.
    set_value(kOptVgaFrequency, freq);
    set_flags(sd, f);
    // This just prepares the value; apply sends out_cfg to the output.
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

// The count moves on each call without a look at the present bit, so call this on a real change
// alone. Turning monitor 1 on twice would leave active_mon_cnt one too high, and the greying of
// the picture rows depends on that count.
void set_monitor1(StateDesc* sd, bool on) {
  if (on) {
    sd->monbits_on |= 0x2u;
    ++sd->active_mon_cnt;
  } else {
    sd->monbits_on &= ~0x2u;
    --sd->active_mon_cnt;
  }
}

// Monitor 1 as a main monitor of its own: monitor 0's layout, its titles and
// its own centring.
void show_monitor1(StateDesc* sd) {
  // The offsets must be loaded before apply_center, which sends whatever g_center holds.
  load_center(sd, 1);
  apply_center(1);
  OsdClearScreen(1, 0, 0, 0, 0, 0);
  MonDesc& m1 = sd->mon[1];
  const int sp = sd->mon[0].sp_mode_idx;
  // The layout number indexes ch_list two lines down, so a value outside 0 to kMaxLayouts - 1
  // falls back to layout 0.
  m1.sp_mode_idx = sp >= 0 && sp < kMaxLayouts ? sp : 0;
  m1.redraw = 3;
  OsdShowChInfo(1, sd, m1.ch_list[m1.sp_mode_idx]);
  m1.disp_cnt = 0;
  platform_split_disp(sd, 1);
}

// A monitor other than 0 backs out of every menu level, as ESC would take it.
void back_out(StateDesc* sd, int mon) {
  // Keys are active low: a pressed key is a cleared bit, so ESC down is all ones except that bit.
  const uint64_t esc = KM_ToU64(Keymap{~kKeyEsc, 0xFFFFFFFFu}), none = KM_ToU64(RELEASE_KEYMAP);
  // Each round plays a press and then a release, so the next round's ESC counts as a new press.
  // Eight rounds bound the loop if some state does not give way to ESC.
  for (int i = 0; i < 8; ++i) {
    const StateRoutine* st = sd->mon[mon].cur_state.load();
    if (st && st->routine) st->routine(esc, none, mon, sd);
    // Read again because the routine just called may have switched the state.
    st = sd->mon[mon].cur_state.load();
    if (st && st->routine) st->routine(none, esc, mon, sd);
  }
  OsdClearScreen(mon, 0, 0, 0, 0, 0);
  sd->cur_mon = 0;
}

int32_t enter_page(int mon, StateDesc* sd);

// Switches between one picture on both outputs and two separate monitors. The flags and monitor
// set change first, then the rows are reloaded from them, which also refills out_cfg, and the
// output is programmed once at the end.
int32_t simultaneous(int mon, StateDesc* sd, int32_t v) {
  uint32_t f = flags(sd);
  const int old = (f & kOutFlagSim) ? 1 : 0;
  COM_DBG("Mon%d Change from [%d] -> [%d]\n", mon, old, v);
  // Besides saving work, this keeps set_monitor1 from counting the same change twice.
  if (old == v) return 2;
  uint32_t* out = sd->mon[0].out_cfg;
  f &= ~kOutFlagSim;
  if (!v) {
    // Two separate main monitors: neither output takes a frequency of its own.
    f &= ~(kOutFlagBnc | kOutFlagVga | kAllFreqBits);
    set_flags(sd, f);
    out[kOutSim] = 0;
    set_disabled(kOptVgaFrequency, true);
    set_disabled(kOptVga2Frequency, true);
    set_monitor1(sd, true);
    show_monitor1(sd);
  } else {
    // One picture on both outputs: monitor 1's menus and screen go first.
    if (mon != 0) {
      // The request came from a monitor that is about to go, so its menus are closed while it
      // still counts as active, and the remaining steps run for monitor 0.
      back_out(sd, mon);
      mon = 0;
    }
    f |= kOutFlagSim | kOutFlagBnc;
    f &= ~kOutFlagVga;
    set_flags(sd, f);
    out[kOutSim] = 1;
    set_monitor1(sd, false);
    set_disabled(kOptVgaFrequency, false);
    set_disabled(kOptVga2Frequency, false);
    OsdUpdateStatusIcons(sd);
  }
  // Both outputs return to resolution option 0 in either direction. The reloads below turn that
  // into 0 + 2 = 2 in out_cfg and in mon2_res.
  set_flags(sd, flags(sd) & ~kOutFlagResMask);
  wr_be32(cfg(sd), kCfgMon2Flags, rd_be32(cfg(sd), kCfgMon2Flags) & ~kOutFlagResMask);
  // Reloading the output row refills mode, choice and frequency, and the resolution row the
  // resolution, so DVR_SetMain1Output below gets a complete set. The reloads also touch the
  // greying: with BNC just set, the first one greys the VGA frequency and the fourth enables it
  // again.
  for (int id : {kOptMainOutputSelect, kOptVgaFrequency, kOptVga2Frequency, kOptVgaResolution, kOptVga2Resolution})
    reload(mon, sd, id);
  // The frequency rows follow the mode, whatever the reloads left.
  set_disabled(kOptVgaFrequency, !v);
  set_disabled(kOptVga2Frequency, !v);
  // The second monitor's sequence items follow the new monitor set.
  if (OptDesc* dwell = rec(kSeq2Dwell)) OptCall(dwell, mon, kOptEvLoad, sd, 0);
  if (OptDesc* sched = rec(kSeq2Schedule)) {
    // The item is rebuilt before InitMenu runs on it, so its menu is set up from the new monitor
    // set.
    OptCall(sched, mon, kOptEvBuild, sd, 0);
    InitMenu(sched, sd, 1);
  }
  DVR_InitMonLayout(0);
  DVR_SetMain1Output(out);
  // Comes last because the picture rows are greyed by active_mon_cnt, which has just changed.
  enter_page(mon, sd);
  return 1;
}

// The title places are laid out again for the new position; monitors in
// live view show their titles there at once, a monitor in the menus when it
// leaves them.
void retitle(StateDesc* sd) {
  // Old titles are wiped before OsdChInfoInit moves the places; afterwards the clearing would work
  // from the new places and could leave old text on screen.
  for (int m = 0; m < kMaxMonitors; ++m)
    if ((sd->monbits_on & (1u << m)) && !sd->mon[m].cur_node) OsdClearChInfo(m, sd);
  OsdChInfoInit(sd, sd->vstd ? 1 : 0);
  for (int m = 0; m < kMaxMonitors; ++m)
    if ((sd->monbits_on & (1u << m)) && !sd->mon[m].cur_node) OsdShowChInfo(m, sd, nullptr);
}

// Handles a confirmed value. Rows without a value array arrive here too, so v falls back to 0
// instead of reading through a null pointer.
int32_t apply(int mon, StateDesc* sd, OptDesc* o) {
  const int32_t v = o->v.arg_vec ? o->v.arg_vec[0] : 0;
  uint32_t f = flags(sd);
  uint32_t* out = sd->mon[0].out_cfg;
  MonDesc& m = sd->mon[mon];
  if (is(o, kOptShowColorBar)) {
    DVR_SetColorBar(mon, 1);
    // The present state is saved before the colour bar's takes over; Routine_ColorBar returns to
    // it.
    m.prev_state = m.cur_state.load();
    m.cur_state = UI_StateRecord(kStateColorBarIdx);
    return 2;
  }
  if (is(o, kOptVgaResolution)) {
    f = (f & ~kOutFlagResMask) | (static_cast<uint32_t>(v) & kOutFlagResMask);
    out[kOutRes] = static_cast<uint32_t>(v + 2);
    if (sd->active_mon_cnt < 2)
      for (int id : {kOptMonBrightness, kOptMonContrast, kOptMonChrominance}) set_disabled(id, v != 0);
    // Options above 1 allow no frequency choice, so the frequency goes to 0 in out_cfg, the row
    // and the flags together. Choosing option 2 sends resolution 4 with frequency 0; missing one
    // of the three would let an old 75 or 85 Hz come back on the next load.
    if (v > 1) {
      out[kOutFreq] = 0;
      set_value(kOptVgaFrequency, 0);
      f &= ~kFreqBits;
    }
    set_flags(sd, f);
    DVR_SetMain1Output(out);
    display_update(mon);
    return 2;
  }
  // changed has already stored the chosen frequency in the flags and in out_cfg; what is left is
  // to send it.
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
    // Both bits are cleared before one is set, so a choice made here cannot leave BNC and VGA set
    // together.
    f &= ~(kOutFlagBnc | kOutFlagVga);
    if (v == 1) f |= kOutFlagBnc;
    if (v == 2) f |= kOutFlagVga;
    out[kOutMode] = v == 0 ? 1 : 0;
    out[kOutChoice] = v == 2 ? 1 : 0;
    set_flags(sd, f);
    DVR_SetMain1Output(out);
    // Chrominance stays usable on monitor 0 when it is the sole active monitor or the choice is
    // not VGA. With two monitors and v = 2 the inner test is false and the row is greyed.
    set_disabled(kOptMonChrominance, !(mon == 0 && (sd->active_mon_cnt < 2 || v != 2)));
    set_disabled(kOptVgaFrequency, v == 1);
    return 2;
  }
  if (is(o, kOptTitlePosition)) {
    const size_t at = word_of(mon);
    const uint32_t w = rd_be32(cfg(sd), at);
    wr_be32(cfg(sd), at, v ? w | kTitleFitVga : w & ~kTitleFitVga);
    retitle(sd);
    return 2;
  }
  // These values were stored during the edit, the picture ones sent as well, so confirming has
  // nothing to add.
  if (is(o, kOptOsdTransparency) || is_picture(o)) return 1;
  if (is(o, kOptSimultaneousOutput)) return simultaneous(mon, sd, v);
  return 2;
}

// Rows that do not apply to this monitor and output are greyed.
int32_t enter_page(int mon, StateDesc* sd) {
  // The reload also sends the stored picture values to the hardware again. It comes before the
  // greying, which it does not touch.
  for (int id : {kOptMonBrightness, kOptMonContrast, kOptMonChrominance}) reload(mon, sd, id);
  const uint32_t f = flags(sd);
  if (sd->active_mon_cnt < 2) {
    // Past 800*600 the encoder's picture controls do not reach the picture.
    for (int id : {kOptMonBrightness, kOptMonContrast, kOptMonChrominance})
      set_disabled(id, (f & kOutFlagResMask) != 0);
  } else {
    // With two monitors active, brightness and contrast can be set from monitor 0 alone.
    set_disabled(kOptMonBrightness, mon != 0);
    set_disabled(kOptMonContrast, mon != 0);
    // Greyed if VGA is the sole output bit set. With both bits set the row stays open, in line
    // with load, which reads that case as BNC.
    set_disabled(kOptMonChrominance, !(mon == 0 && (f & (kOutFlagBnc | kOutFlagVga)) != kOutFlagVga));
  }
  fix_transparency(sd, mon);
  DVR_AdjustMonitorMenus(sd, sd->monbits_on);
  return 2;
}

// The centring cross: arrows at the four edges, the centre mark between them.
void draw_cross(int mon) {
  // The middle row, rounded down: with rows 1 to 28 it is 30 / 2 = 15. on_cross repeats this sum
  // and must stay in step with it.
  const int mid = (gOsdTopRow + gOsdBottomRow + 1) / 2;
  auto put = [mon](int col, int row, uint8_t glyph) {
    const OsdCell c{kCrossAttr, glyph};
    OsdPush(mon, &c, 1, col, row);
  };
  const OsdCell blank[3] = {{kCrossAttr, ' '}, {kCrossAttr, ' '}, {kCrossAttr, ' '}};
  // Columns 3 and 41 lie 19 cells either side of column 22, the middle of the 45-cell grid.
  put(22, gOsdTopRow, '^');
  put(3, mid, '<');
  // Blanks a 3 by 3 block of menu text around the centre before the mark is drawn into it. The
  // block is also the area on_cross accepts.
  for (int r = mid - 1; r <= mid + 1; ++r) OsdPush(mon, blank, 3, 21, r);
  put(22, mid, '+');
  put(41, mid, '>');
  put(22, gOsdBottomRow + 1, kGlyphDown);
}

// Starts from the stored offsets and no drag. The menu is redrawn before the cross, which would
// otherwise be covered by it.
int32_t enter_center(int mon, StateDesc* sd) {
  load_center(sd, mon);
  g_drag.on = false;
  OsdClearScreen(mon, 1, 0, 0, 0, 0);
  OsdRedrawMenu(mon, sd);
  draw_cross(mon);
  return 99;
}

// Tests the 3 by 3 cell block around the mark in pixels, edges included. Columns 21 to 23 give x
// from 336 to 384; with mid at 15, y runs from 224 to 272.
bool on_cross(float x, float y) {
  const int mid = (gOsdTopRow + gOsdBottomRow + 1) / 2;
  return x >= 21 * kCell && x <= 24 * kCell && y >= (mid - 1) * kCell && y <= (mid + 2) * kCell;
}

// Leaves the centring page for the page's parent; offsets stored on confirm.
int32_t leave_center(int mon, StateDesc* sd, bool store) {
  DVR_KeyBeep();
  const char* label = OptName(rec(kOptScreenCenter));
  if (store) {
    printf("[%s() %d] [%s] Confirm movement\n", __func__, __LINE__, label);
    // Negative offsets are stored in two's complement: -5 becomes 0xFFFB, which load_center turns
    // back.
    wr_be16(cfg(sd), center_x(mon), static_cast<uint16_t>(g_center[mon][0]));
    wr_be16(cfg(sd), center_y(mon), static_cast<uint16_t>(g_center[mon][1]));
  } else {
    printf("[%s() %d] [%s] Cancel movement\n", __func__, __LINE__, label);
    // The moves were already on screen, so cancelling reads the stored offsets again and sends
    // them.
    load_center(sd, mon);
    apply_center(mon);
  }
  MonDesc& m = sd->mon[mon];
  m.cur_state = m.prev_state.load();
  if (m.cur_node && m.cur_node->parent) m.cur_node = m.cur_node->parent;
  g_drag.on = false;
  // The cross goes with the rows it was drawn over; the grid is 45 cells wide.
  if (sd->model_id != kModelNoErase) OsdClearScreen(mon, 2, 0, 0, kOsdGridCols, gOsdBottomRow + 2);
  return 1;
}

}  // namespace

// The check on mon protects the arrays indexed by it, g_center among them.
int32_t Callback_Monitor(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!opt || !sd || !sd->pCfg || mon < 0 || mon >= 6) return 2;
  switch (event) {
    case kOptEvBuild:
      // Building the centring record already sends the stored offsets to the active monitors,
      // before its page is opened.
      if (is(opt, kOptScreenCenter)) load(mon, sd, opt);
      if (is(opt, kOptMonitorSetup)) fix_transparency(sd, mon);
      return 2;
    case kOptEvEnter:
      if (is(opt, kOptMonitorSetup)) return enter_page(mon, sd);
      if (is(opt, kOptScreenCenter)) return enter_center(mon, sd);
      return 2;
    case kOptEvLoad:
      // load and changed use arg_vec[0] without a test of their own, so the test is made here and
      // in the edit case below.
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

// One pass of the centring page. A press on the mark starts a drag, a press elsewhere or Enter
// confirms, and ESC or a right click cancels; failing those, arrow keys and pointer movement shift
// the picture.
int32_t Routine_ScrCenter(uint64_t k, uint64_t old, int mon, StateDesc* sd) {
  if (!sd || !sd->pCfg || mon < 0 || mon >= 6) return 0;
  MonDesc& m = sd->mon[mon];
  // The left button's kind sits in bits 26 to 31, so a word of 0x04000000 gives 1, a press.
  const int left = static_cast<int>((m.mouse.load() >> 26) & 0x3F);
  const float px = m.ptr_x, py = m.ptr_y;
  // Tested before the confirm line, which takes a press anywhere as consent; the early return
  // keeps a grab of the mark from closing the page.
  if (left == kMouseKindPress && on_cross(px, py)) {
    g_drag = {true, px, py};
    return 0;
  }
  if (left == kMouseKindRelease) g_drag.on = false;
  if (keys::pressed(k, old, kKeyEnter) || left == kMouseKindPress) return leave_center(mon, sd, true);
  if (keys::pressed(k, old, kKeyEsc) || keys::right_click(m)) return leave_center(mon, sd, false);
  bool go[4] = {keys::pressed(k, old, kKeyUp), keys::pressed(k, old, kKeyDown), keys::pressed(k, old, kKeyLeft),
                keys::pressed(k, old, kKeyRight)};
  if (g_drag.on && (px != g_drag.x || py != g_drag.y)) {
    // The pointer moved with the button held: each direction it went is a key.
    go[0] = go[0] || py < g_drag.y;
    go[1] = go[1] || py > g_drag.y;
    go[2] = go[2] || px < g_drag.x;
    go[3] = go[3] || px > g_drag.x;
    // Storing the place makes the next pass measure from here. A drag counts direction, not
    // distance: from (360, 240) to (365, 238) is one step right and one up, however far the
    // pointer went.
    g_drag.x = px;
    g_drag.y = py;
    fpga_set_cursor_pos(mon, static_cast<int>(px), static_cast<int>(py));
  }
  int* c = g_center[mon];
  // In the order of go[]: up, down, left, right. Axis 0 is x and axis 1 is y, as in g_center.
  const struct {
    int axis, step;
  } moves[4] = {{1, -1}, {1, 1}, {0, -1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    if (!go[i]) continue;
    const int next = c[moves[i].axis] + moves[i].step;
    // At the limit the step is dropped without a beep or a call to the hardware, while a step on
    // the other axis still counts.
    if (next < -kCenterLimit || next > kCenterLimit) continue;
    c[moves[i].axis] = next;
    DVR_KeyBeep();
    apply_center(mon);
  }
  return 0;
}


// Waits for a key or click. All ones in k means no key is down, since keys are active low.
int32_t Routine_ColorBar(uint64_t k, uint64_t, int mon, StateDesc* sd) {
  if (!sd || mon < 0 || mon >= 6) return 0;
  MonDesc& m = sd->mon[mon];
  if (k == ~0ull && !keys::left_click(m) && !keys::right_click(m)) return 0;
  DVR_KeyBeep();
  DVR_SetColorBar(mon, 0);
  // If the saved state is the colour bar itself, returning to it would keep the user here, so the
  // menu takes its place.
  if (keys::prev_is(m, kStateColorBarIdx)) m.prev_state = UI_StateRecord(kStateMenuIdx);
  m.cur_state = m.prev_state.load();
  return 1;
}

// ESC or a right click swaps the current and previous states. Enter or a left click is tested
// first and wins if both arrive in one pass.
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

// Fits xfb and yfb as functions of (1, x, y) and stores the coefficients as fixed-point numbers.
// Four of the five array slots are used. On failure it returns 0 before a[] is touched, so an
// earlier calibration stays.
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
  // Determinant of the symmetric matrix, expanded along its first row. The corners (0,0), (10,0),
  // (0,10), (10,10) give sums 4, 20, 20, 200, 200, 100 and a determinant of 40000; four points on
  // one line give 0, as no unique plane fits them.
  double det = n * (x2 * y2 - xy * xy) + x * (xy * y - x * y2) + y * (x * xy - y * x2);
  if (det < 0.1 && det > -0.1) {
    printf("ts_calibrate: determinant is too small -- %f\n", det);
    return 0;
  }
  // The inverse is symmetric as well, so six entries describe all nine.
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
    // The inverse times the right-hand sums: p0 is the constant, p1 the factor of x and p2 that of
    // y.
    const double p0 = a * z + b * zx + c * zy, p1 = b * z + e * zx + f * zy, p2 = c * z + f * zx + i * zy;
    printf("%f %f %f\n", p0, p1, p2);
    // Scaled by 65,536 and cut towards zero: a factor of 0.25 becomes 16384. A user computes (a[0]
    // + a[1]*x + a[2]*y) / a[6] for the first axis, and the same with a[3] to a[5] for the second.
    cal->a[axis * 3 + 0] = static_cast<int32_t>(p0 * 65536);
    cal->a[axis * 3 + 1] = static_cast<int32_t>(p1 * 65536);
    cal->a[axis * 3 + 2] = static_cast<int32_t>(p2 * 65536);
  }
  cal->a[6] = 65536;
  return 1;
}
