/*
 * Moves the settings of one menu page between its option items and the POS section of the
 * configuration block, which is edited in place. The entry callback checks its arguments and hands
 * an event to one of four handlers: loading fills an item from the section, applying stores it
 * back, changing moves dependent items along, and entering prepares a page or shows a notice.
 * Loading and applying also grey or hide items that depend on the value. The POS_ function table
 * is handed the section itself, so the bytes are stored before it is called to take them up.
 */
#include "menu/callback_pos.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/osd_text_rec.h"
#include "common/byte_order.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/state/state_ids.h"
#include "common/state/unit_facts.h"
#include "core/port_assign.h"
#include "menu/callback_event.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "ui/gui_presence.h"
#include "ui/msg_box.h"
#include "ui/play_keys.h"
#include "ui/state_keys.h"

using namespace menu_rec;

namespace {

// Two id ranges must stay consecutive: changed() walks kTrigger to kEventRecord, and port_item()
// accepts kSerialPort to kUsbRearBottom.
constexpr int kPosSetup = 434, kPosFunction = 435, kPosOverlay = 436, kExceptionSetup = 437, kExceptionNo = 438,
              kTrigger = 439, kExceptionString = 440, kByNumerals = 441, kValue = 442, kUpperLimit = 443,
              kEventRecord = 444, kPortSelection = 446, kSerialPort = 447, kUsbRearBottom = 450, kInputSource = 451,
              kCameraSelection = 452, kTextFilter = 453, kManualFilter = 454, kSeekHeader = 455, kHeader1 = 456,
              kHeader2 = 457, kDelimiter = 458, kTimeout = 459, kInputProcess = 460, kBaudRate = 461, kTextBits = 462,
              kTextStop = 463, kTextParity = 464;

// The section's fields (common/config_layout.h) as the page names them.
constexpr size_t kOn = 0, kOverlay = kPosSecShow, kSource = kPosSecProtocol, kCamera = kPosSecChannel,
                 kFilter = kPosSecCmdSet, kSeek = kPosSecManualMore, kHead1 = kPosSecManual2, kHead2 = kPosSecManual3,
                 kDelim = kPosSecManual1, kLine = kPosSecLine, kProcess = kPosSecGather, kTimeoutMs = kPosSecTimeoutMs;
// Size of a stored text with its terminator, and also the stride between the slots of a text item.
constexpr size_t kText = kPosExTextLen;
// One exception rule: trigger, string, numerals mode, value, upper limit.
constexpr size_t kExTrigger = 0, kExString = kPosExKeyword, kExMode = kPosExCond, kExValue = kPosExValue1,
                 kExUpper = kPosExValue2;
constexpr int kExceptions = kPosExEntries;

// Fields of the line word. 0x1B7, for example, holds baud code 7, 8 data bits (0x30), parity
// option 2 (0x80) and two stop bits (0x100).
constexpr uint32_t kBaudMask = 0xF, kBitsMask = 0x30, kParityMask = 0xC0, kTwoStop = 0x100;
constexpr int kBaud9600 = 6;  // option index; code 7
constexpr int kSourceDirect = 0, kFilterManual = 1;
constexpr int kMsgLoading = 156, kMsgHexDigits = 163;
constexpr int kModeOff = 0, kModeInside = 4;

// Points into the live configuration, so a write through it changes the setting at once.
uint8_t* sec(StateDesc* sd) { return sd->pCfg->raw + kCfgPos; }
// Rules lie back to back, kPosGroupSize bytes apart. The index must be within 0 and kExceptions -
// 1; callers clamp it or loop inside that range.
uint8_t* rule(StateDesc* sd, int i) { return sec(sd) + kPosGroupOn + kPosGroupSize * static_cast<size_t>(i); }
char* text_slot(OptDesc* o, int i) { return o->v.optlist + kText * static_cast<size_t>(i); }

// A stored text may fill its field without a terminator, so the last byte is forced to zero. The
// target needs room for kText bytes.
void copy_text(char* dst, const uint8_t* src) {
  memcpy(dst, src, kText);
  dst[kText - 1] = '\0';
}
// Clearing the field first removes the tail of a longer old text: "AB" stored over "HELLO" leaves
// no "LLO" behind. The copy stops at kText - 1 characters, so a zero ends the field.
void store_text(uint8_t* dst, const char* src) {
  memset(dst, 0, kText);
  memcpy(dst, src, strnlen(src, kText - 1));
}

// Zero-based number of the selected rule, clamped so that it can index rule() directly.
int exception_no() { return std::clamp(value(kExceptionNo), 0, kExceptions - 1); }

// Mode 0 compares no number and greys both limits, modes 1 to 3 open the first one, and modes from
// 4 up open both.
void show_values(int mode) {
  set_disabled(kValue, mode == kModeOff);
  set_disabled(kUpperLimit, mode < kModeInside);
}

tMenuPosOps* pos() { return MENU_PosOps(); }

// The configuration goes in before the descriptor is opened and the module created. In test mode
// the start ends after the configuration.
void start_module(StateDesc* sd) {
  pos()->POS_ConfigState(1, sec(sd));
  if (sd->test_mode) return;
  pos()->POS_OpenFd();
  pos()->POS_Create();
}

bool port_item(const OptDesc* o) { return o && o->id >= kSerialPort && o->id <= kUsbRearBottom && is(o, o->id); }

// Baud option n is code n + 1; "9600" is code 7, as is any code out of range.
int baud_option(uint32_t line) {
  // Codes 1 to 10 map to options 0 to 9; 0 and 11 to 15 fall back to option 6.
  const int code = static_cast<int>(line & kBaudMask);
  return code >= 1 && code <= 10 ? code - 1 : kBaud9600;
}
// Returns the number of data bits itself, not an option index as the baud and parity helpers do.
// Patterns 0x00 and 0x30 both read as 8.
int bits_value(uint32_t line) {
  const uint32_t b = line & kBitsMask;
  return b == 0x10 ? 6 : b == 0x20 ? 7 : 8;
}
int parity_option(uint32_t line) {
  const uint32_t p = line & kParityMask;
  return p == 0x40 ? 1 : p == 0x80 ? 2 : 0;
}

uint32_t line_word(StateDesc* sd) { return rd_be32(sec(sd), kLine); }
// Replaces the bits under mask, keeps the rest and then sends the section to the line. The new
// bits must lie inside mask: 0x37 with parity 0x80 becomes 0xB7.
void set_line(StateDesc* sd, uint32_t mask, uint32_t bits) {
  wr_be32(sec(sd), kLine, (line_word(sd) & ~mask) | bits);
  pos()->POS_ApplyTermios(sec(sd));
}

bool in_state(const MonDesc& m, std::initializer_list<int32_t> ids) {
  for (int32_t id : ids)
    if (keys::in_state(m, id)) return true;
  return false;
}

// Besides the item's own value, this sets the state of the items that depend on it, so a freshly
// loaded page is already greyed and hidden correctly.
int32_t load(StateDesc* sd, OptDesc* o) {
  uint8_t* s = sec(sd);
  const int id = o->id;
  int32_t* v = o->v.arg_vec;
  if (!v) return 2;
  if (id == kPosFunction) {
    // Loading the switch also brings the module in line with the stored setting: a full start when
    // on, just the configuration when off.
    v[0] = s[kOn] ? 1 : 0;
    if (v[0]) start_module(sd);
    else pos()->POS_ConfigState(1, s);
  } else if (id == kPosOverlay) {
    v[0] = s[kOverlay];
  } else if (id == kInputProcess) {
    v[0] = s[kProcess];
  } else if (id == kTimeout) {
    v[0] = static_cast<int32_t>(rd_be32(s, kTimeoutMs));
  } else if (id == kCameraSelection) {
    // A channel count of 0 is treated as 1, which keeps the range from going negative. With 16
    // channels a stored camera 20 is shown as 15, while the stored byte stays as it is.
    o->v.arg_max = std::max(DVR_GetChannelCount(), 1) - 1;
    v[0] = std::min<int32_t>(s[kCamera], o->v.arg_max);
  } else if (id == kInputSource) {
    v[0] = s[kSource];
    set_disabled(kCameraSelection, v[0] != kSourceDirect);
  } else if (id == kTextFilter) {
    v[0] = s[kFilter];
    set_shown(kManualFilter, v[0] == kFilterManual);
  } else if (id == kSeekHeader) {
    v[0] = s[kSeek] ? 1 : 0;
    set_disabled(kHeader1, !v[0]);
    set_disabled(kHeader2, !v[0]);
  } else if (id == kHeader1 || id == kHeader2 || id == kDelimiter) {
    copy_text(text_slot(o, 0), s + (id == kHeader1 ? kHead1 : id == kHeader2 ? kHead2 : kDelim));
  } else if (id == kTrigger || id == kByNumerals) {
    // The item's vector holds one entry per rule, and arg_idx picks the one in use, so switching
    // rules needs no new load.
    for (int i = 0; i < kExceptions; ++i) v[i] = rule(sd, i)[id == kTrigger ? kExTrigger : kExMode];
  } else if (id == kExceptionString || id == kValue || id == kUpperLimit) {
    const size_t at = id == kExceptionString ? kExString : id == kValue ? kExValue : kExUpper;
    for (int i = 0; i < kExceptions; ++i) copy_text(text_slot(o, i), rule(sd, i) + at);
  } else if (id == kBaudRate) {
    v[0] = baud_option(line_word(sd));
  } else if (id == kTextBits) {
    v[0] = bits_value(line_word(sd));
  } else if (id == kTextStop) {
    v[0] = (line_word(sd) & kTwoStop) ? 2 : 1;
  } else if (id == kTextParity) {
    v[0] = parity_option(line_word(sd));
    // Of the four line items, parity alone also applies the line settings on load.
    pos()->POS_ApplyTermios(s);
  } else if (port_item(o)) {
    DVR_PortSelectCallback(kOptEvLoad, o, sd);
  }
  return 2;
}

// Picking another rule stores nothing in the section; it just changes which entry the rule items
// point at.
int32_t changed(int mon, int event, StateDesc* sd, OptDesc* o) {
  if (is(o, kExceptionNo)) {
    const int n = exception_no();
    show_values(rule(sd, n)[kExMode]);
    // Moving the items together matters because apply() takes the rule number from each item's own
    // arg_idx. Ids without a record are skipped.
    for (int id = kTrigger; id <= kEventRecord; ++id)
      if (OptDesc* r = rec(id)) r->v.arg_idx = n;
    return 1;
  }
  // Port items act here just while the cursor stands on the port selection entry. The items are
  // synchronised before the callback sees the choice.
  if (port_item(o) && mon >= 0 && mon < kMaxMonitors && is(sd->mon[mon].cur_node, kPortSelection)) {
    DVR_PortSelectSync(o, o->v.arg_vec[0], sd);
    DVR_PortSelectCallback(event, o, sd);
  }
  return 2;
}

// Covers the current monitor and then those of the first six that are switched on and show a
// picture or own the GUI.
void clear_overlays(int mon, StateDesc* sd) {
  MonDesc& cur = sd->mon[mon];
  if (in_state(cur, {kStateLiveIdx, kStatePlaybackIdx})) DVR_OsdClearAll(mon);
  for (int m = 0; m < 6; ++m) {
    if (!(sd->monbits_on & (1u << m))) continue;
    const MonDesc& md = sd->mon[m];
    if (in_state(md, {kStateLiveIdx, kStatePlaybackIdx, kStateFreezeIdx, kStatePbPauseIdx}) ||
        DVR_IsGuiMode(m, kGuiOwns))
      pos()->POS_DrawOSD(m, 0, nullptr, 1);
  }
}

int32_t apply(int mon, StateDesc* sd, OptDesc* o) {
  uint8_t* s = sec(sd);
  const int id = o->id;
  int32_t* v = o->v.arg_vec;
  if (!v) return 2;
  // The rule this item edits; used by the per-rule items alone.
  const int n = std::clamp(o->v.arg_idx, 0, kExceptions - 1);
  if (id == kPosFunction) {
    // Both sides are reduced to on or off, so applying an unchanged switch does not start or
    // destroy the module again.
    if ((s[kOn] != 0) == (v[0] != 0)) return 2;
    s[kOn] = v[0] ? 1 : 0;
    if (v[0]) {
      start_module(sd);
    } else {
      if (keys::in_state(sd->mon[mon], kStateLiveIdx)) DVR_OsdClearAll(mon);
      pos()->POS_Destroy();
    }
  } else if (id == kPosOverlay) {
    // The screens are wiped while the section still holds the old overlay setting; the new one is
    // stored afterwards.
    clear_overlays(mon, sd);
    s[kOverlay] = static_cast<uint8_t>(v[0]);
  } else if (id == kTrigger) {
    rule(sd, n)[kExTrigger] = static_cast<uint8_t>(v[n]);
  } else if (id == kByNumerals) {
    rule(sd, n)[kExMode] = static_cast<uint8_t>(v[n]);
    show_values(v[n]);
  } else if (id == kExceptionString || id == kValue || id == kUpperLimit) {
    const size_t at = id == kExceptionString ? kExString : id == kValue ? kExValue : kExUpper;
    store_text(rule(sd, n) + at, text_slot(o, n));
  } else if (id == kInputSource) {
    s[kSource] = static_cast<uint8_t>(v[0]);
    set_disabled(kCameraSelection, v[0] != kSourceDirect);
    pos()->POS_ApplyTermios(s);
  } else if (id == kCameraSelection) {
    s[kCamera] = static_cast<uint8_t>(v[0]);
  } else if (id == kTextFilter) {
    s[kFilter] = static_cast<uint8_t>(v[0]);
    set_shown(kManualFilter, v[0] == kFilterManual);
    pos()->POS_ApplyTermios(s);
  } else if (id == kSeekHeader) {
    s[kSeek] = v[0] ? 1 : 0;
    set_disabled(kHeader1, !v[0]);
    set_disabled(kHeader2, !v[0]);
  } else if (id == kHeader1 || id == kHeader2 || id == kDelimiter) {
    store_text(s + (id == kHeader1 ? kHead1 : id == kHeader2 ? kHead2 : kDelim), text_slot(o, 0));
  } else if (id == kTimeout) {
    wr_be32(s, kTimeoutMs, static_cast<uint32_t>(v[0]));
  } else if (id == kInputProcess) {
    s[kProcess] = static_cast<uint8_t>(v[0]);
    pos()->POS_ApplyTermios(s);
  } else if (id == kBaudRate) {
    COM_DBG("============================\n");
    // Reverse of baud_option(): option 0 becomes code 1, option 9 code 10, and anything else the
    // code for 9600.
    const uint32_t code = v[0] >= 0 && v[0] <= 9 ? static_cast<uint32_t>(v[0] + 1) : kBaud9600 + 1;
    set_line(sd, kBaudMask, code);
  } else if (id == kTextBits) {
    set_line(sd, kBitsMask, v[0] == 6 ? 0x10u : v[0] == 7 ? 0x20u : 0x30u);
  } else if (id == kTextStop) {
    set_line(sd, kTwoStop, v[0] == 2 ? kTwoStop : 0);
  } else if (id == kTextParity) {
    set_line(sd, kParityMask, v[0] == 1 ? 0x40u : v[0] == 2 ? 0x80u : 0);
  } else if (port_item(o) && is(sd->mon[mon].cur_node, kPortSelection)) {
    DVR_PortSelectCallback(kOptEvApply, o, sd);
  }
  return 2;
}

int32_t enter(int mon, StateDesc* sd, OptDesc* o) {
  if (is(o, kPosSetup)) {
    OsdShowMessageBox(mon, 1, 10, 0x40000, 0x100, "%s", UI_Msg(sd, kMsgLoading));
    pos()->POS_SetReloadFlag(1);
    return 2;
  }
  if (is(o, kExceptionSetup)) {
    // The rule page opens on the rule last selected, so its first items are pointed there
    // beforehand.
    for (int id : {kTrigger, kExceptionString})
      if (OptDesc* r = rec(id)) r->v.arg_idx = exception_no();
    return 2;
  }
  if (is(o, kPortSelection)) return MENU_PortSelectionNotice(mon, sd);
  if (is(o, kManualFilter)) {
    OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", UI_Msg(sd, kMsgHexDigits));
    COM_LogSleep(3, 0, __FILE__, __LINE__);
  }
  return 2;
}

}  // namespace

// The handlers rely on these checks: they use pCfg, the item and mon[mon] without testing them
// again.
int32_t Callback_PosSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt || mon < 0 || mon >= kMaxMonitors) return 2;
  switch (event) {
    case kOptEvEnter:
      return enter(mon, sd, opt);
    case kOptEvLoad:
      return opt->kind == kOptValue ? load(sd, opt) : 2;
    case kOptEvChanged:
    case kOptEvRestore:
      // The vector is tested here because changed() reads its first entry directly; load() and
      // apply() test it themselves.
      return opt->kind == kOptValue && opt->v.arg_vec ? changed(mon, event, sd, opt) : 2;
    case kOptEvApply:
      return opt->kind == kOptValue ? apply(mon, sd, opt) : 2;
    default:
      return 2;
  }
}
