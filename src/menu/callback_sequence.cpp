/*
 * Edits the channel sequence of a monitor output: how long a step stays and which channels follow
 * one another. Callback_Sequence() moves the dwell time between item and settings, and on entering
 * a schedule copies its steps into g_edit. Routine_SetMonSeq() adds and removes steps in that
 * copy, DrawSeqSchedule() shows it, and back_to_page() writes it back on ENTER or drops it on ESC.
 * A tSeqDesc holds pointers, so writing through one changes the settings themselves. There is one
 * edit copy for all monitors.
 */
#include "menu/callback_sequence.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "common/state/keymap.h"
#include "common/state/state_desc.h"
#include "common/state/state_ids.h"
#include "core/buzzer.h"
#include "core/core_accessors.h"
#include "core/seq_mode.h"
#include "board/hx320_wrap.h"
#include "menu/menu_records.h"
#include "ui/gui_presence.h"
#include "ui/menu_draw.h"
#include "ui/mouse_ctl.h"
#include "ui/osd_text.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"

namespace {

constexpr int kDwellMin = 1, kDwellMax = 120, kDwellDefault = 5;
constexpr uint8_t kAttrText = 3, kAttrCursor = 14;
constexpr int kPlacesPerRow = 8;
constexpr int kMaxPlaces = kSeqMaxPositions;

// The steps being edited: loaded on entering a Schedule item, stored on ENTER.
struct {
  // Channels counted from 0. Places at count and beyond are not shown as steps, but they are
  // stored along with the rest.
  uint8_t steps[kSeqMaxPositions];
  int count;
} g_edit;

// The items come in pairs, the dwell time first and its schedule on the next id: 325 with 326 up
// to 331 with 332, then 334 with 335 up to 340 with 341.
bool dwell_item(int id) { return (id == 325 || id == 327 || id == 329 || id == 331 || (id >= 334 && id <= 340 && id % 2 == 0)); }
bool schedule_item(int id) {
  return id == 326 || id == 328 || id == 330 || id == 332 || (id >= 335 && id <= 341 && id % 2 == 1);
}

int enabled_count(const StateDesc* sd) { return std::clamp<int>(sd->total_chnr, 0, kMaxPlaces); }

bool desc_of(const OptDesc* o, tSeqDesc* d) { return o && (dwell_item(o->id) || schedule_item(o->id)) && DVR_GetSeqDesc(o->id, d) == 0; }

// Keeps the leading steps that name an enabled channel; the places after
// them up to the enabled count fall back to the first channel.
void trim_steps(const tSeqDesc& d, int enabled) {
  // The run is measured on the places themselves, not on the stored count. With 4 channels and
  // places 2, 3, 7, 1 it stops at the 7: the count becomes 2 and the last two places 0.
  int valid = 0;
  while (valid < enabled && valid < kMaxPlaces && *d.pos[valid] < enabled) ++valid;
  if (valid == enabled) return;
  *d.count = static_cast<uint8_t>(valid);
  for (int i = valid; i < enabled && i < kMaxPlaces; ++i) *d.pos[i] = 0;
}

int32_t back_to_page(int mon, StateDesc* sd, bool store) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  // A keymap with all bits set stands for no key pressed, so the grid is redrawn with nothing held
  // down.
  Keymap none = KM_FromU64(~0ull);
  OsdDrawChannelGrid(mon, sd, &none, 1);
  OptDesc* item = m.cur_node;
  OptDesc* page = item ? item->parent : nullptr;
  COM_DBG("[%s() %d] [%s] %s: \"%s\"\n", "StateFunc_SetMonSeq", __LINE__, item ? OptName(item) : "",
          store ? "Return to parent menu" : "ESC to parent menu", page ? OptName(page) : "");
  tSeqDesc d{};
  if (store && item && schedule_item(item->id) && DVR_GetSeqDesc(item->id, &d) == 0) {
    *d.count = static_cast<uint8_t>(g_edit.count);
    for (int i = 0; i < kMaxPlaces; ++i) *d.pos[i] = g_edit.steps[i];
  }
  if (page) m.cur_node = page;
  m.prev_state = m.cur_state.load();
  m.cur_state = UI_StateRecord(kStateMenuIdx);
  // Only a store can alter the sequence, so ESC leaves the monitor layouts alone.
  if (store) DVR_InitMonLayout(0);
  return 1;
}

}  // namespace

int DrawSeqSchedule(int mon, StateDesc*, int count, const uint8_t* steps, int enabled) {
  if (DVR_IsGuiMode(mon, kGuiOwns)) return 0;
  enabled = std::clamp(enabled, 0, kMaxPlaces);
  count = std::clamp(count, 0, enabled);
  if (enabled == 0) return 0;
  // A place takes three cells, two digits and a '>', and the extra cell leaves room for the cursor
  // behind a full list.
  OsdCell cells[3 * kMaxPlaces + 1];
  for (OsdCell& c : cells) c = {kAttrText, ' '};
  for (int i = 0; i < count; ++i) {
    char num[4];
    snprintf(num, sizeof(num), "%2d", steps[i] + 1);
    cells[3 * i] = {kAttrText, static_cast<uint8_t>(num[0])};
    cells[3 * i + 1] = {kAttrText, static_cast<uint8_t>(num[1])};
    cells[3 * i + 2] = {kAttrText, '>'};
  }
  // With 4 places and channels 1 and 5 entered, the line reads " 1> 5>__>__", the first "__" in
  // the cursor's colour.
  if (count < enabled) {
    cells[3 * count] = cells[3 * count + 1] = {kAttrCursor, '_'};
    for (int j = count + 1; j < enabled; ++j) {
      cells[3 * j - 1] = {kAttrText, '>'};
      cells[3 * j] = cells[3 * j + 1] = {kAttrText, '_'};
    }
    cells[3 * enabled - 1] = cells[3 * enabled] = {kAttrText, ' '};
  } else {
    // A full list has no free place, so its last '>' and the cell behind it become a blank cursor.
    cells[3 * count - 1] = cells[3 * count] = {kAttrCursor, ' '};
  }
  const int row = gOsdTopRow + 1;
  if (enabled <= kPlacesPerRow) {
    const int n = 3 * enabled + 1;
    // Centres the line in 38 columns that begin at column 4: 8 places make 25 cells and start at 6
    // + 4 = 10.
    OsdPush(mon, cells, n, (38 - n) / 2 + 4, row);
    return 0;
  }
  const int total = 3 * enabled + 1;
  // A row holds 8 places, or 24 cells. 16 places make 49 cells, drawn as 24, 24 and 1, the last
  // being the cell behind the list.
  for (int r = 0; r * 3 * kPlacesPerRow < total; ++r) {
    const int from = r * 3 * kPlacesPerRow;
    OsdPush(mon, cells + from, std::min(3 * kPlacesPerRow, total - from), 11, row + r);
  }
  return 0;
}

int32_t Callback_Sequence(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!opt || !sd || !sd->pCfg) return 2;
  tSeqDesc d{};
  const bool has = desc_of(opt, &d);
  const int enabled = enabled_count(sd);
  COM_DBG("[%d][%s] => Mon%d (enabled_chnr, dwell, seq_nr) = (%d, %d, %d)\n", opt->id, OptName(opt),
          has ? d.output : -1, enabled, has ? *d.dwell : 0, has ? *d.count : 0);
  if (!has) return 2;  // the page and "Matrix View" are drawn as any page
  switch (event) {
    case kOptEvLoad:
      if (!dwell_item(opt->id) || !opt->v.arg_vec) return 2;
      // Values out of range are corrected in the settings, not just on the page: a dwell time of 0
      // or 121 becomes 5.
      if (*d.count > enabled) *d.count = static_cast<uint8_t>(enabled);
      if (*d.dwell < kDwellMin || *d.dwell > kDwellMax) *d.dwell = kDwellDefault;
      opt->v.arg_vec[0] = *d.dwell;
      return 2;
    case kOptEvChanged:
    case kOptEvRestore:
      if (dwell_item(opt->id) && opt->v.arg_vec) *d.dwell = static_cast<uint8_t>(opt->v.arg_vec[0]);
      return 2;
    case kOptEvBuild:
      if (schedule_item(opt->id) && enabled >= 1) trim_steps(d, enabled);
      return 2;
    case kOptEvEnter:
      if (!schedule_item(opt->id)) return 2;
      g_edit.count = std::min<int>(*d.count, kMaxPlaces);
      for (int i = 0; i < kMaxPlaces; ++i) g_edit.steps[i] = *d.pos[i];
      OsdRedrawMenu(mon, sd);
      DrawSeqSchedule(mon, sd, g_edit.count, g_edit.steps, enabled);
      return 99;
    default:
      return 2;
  }
}

int32_t Routine_SetMonSeq(uint64_t k, uint64_t old, int mon, StateDesc* sd) {
  if (!sd || mon < 0 || mon >= kMaxMonitors) return 0;
  MonDesc& m = sd->mon[mon];
  bool esc = keys::pressed(k, old, kKeyEsc), enter = keys::pressed(k, old, kKeyEnter);
  if (m.ptr_evt.load()) {
    if (keys::right_click(m)) {
      esc = true;
    } else {
      Keymap map = KM_FromU64(k);
      // A click the grid accepts comes back as a keymap and runs through the key tests below like
      // a real key; a left click it does not accept counts as ENTER.
      if (OsdDrawChannelGrid(mon, sd, &map, 1) == 1) k = KM_ToU64(map);
      else if (keys::left_click(m)) enter = true;
    }
    m.ptr_evt = 0;
  }
  if (esc) return back_to_page(mon, sd, false);
  if (enter) return back_to_page(mon, sd, true);
  const int enabled = enabled_count(sd);
  // Looks at the present keys alone, so holding LEFT removes a step on each call until none is
  // left.
  if (keys::down(k, kKeyLeft)) {
    if (g_edit.count > 0) {
      DVR_KeyBeep();
      --g_edit.count;
      DrawSeqSchedule(mon, sd, g_edit.count, g_edit.steps, enabled);
    }
    return 99;
  }
  if (keys::pressed(k, old, kKeyCopy)) DVR_ChKeyNop(&m, mon);
  const int keys_n = std::min(enabled, 16);
  for (int n = 1; n <= keys_n; ++n) {
    if (!keys::ch_pressed(sd, k, old, n)) continue;
    // Besides limiting the schedule to one step per enabled channel, this keeps the write below
    // inside g_edit.steps.
    if (g_edit.count >= enabled) return 99;
    uint8_t ch = static_cast<uint8_t>(n - 1);
    // The mapping can replace ch with an IP camera's channel, so the range is checked after it. A
    // refused key adds nothing and gives no beep here.
    if (DVR_MapChKeyToIPCam(&m, &ch) < 0) return 0;
    if (ch >= enabled) return 0;
    DVR_KeyBeep();
    g_edit.steps[g_edit.count++] = ch;
    DrawSeqSchedule(mon, sd, g_edit.count, g_edit.steps, enabled);
    return 99;
  }
  return 0;
}
