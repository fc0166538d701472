// Writes from front-end bodies into the menu records, the lists and the
// configuration. The body comes from another process: every element index,
// channel, row, column and text offset is checked against what it
// addresses before anything is written, and a refused write changes nothing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "board/audio_route.h"
#include "board/hx320_wrap.h"
#include "board/platform.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/playback.h"
#include "core/seq_mode.h"
#include "ui/arg_kinds.h"
#include "ui/ipc_command.h"
#include "ui/menu_draw.h"
#include "ui/opt_index.h"

namespace {

// Text offsets in a body count from here, not from the start of the body.
constexpr size_t kBodyTextOff = offsetof(tIPC_DataToServ, text);

const char* kPartName[3] = {"Day", "Night", "Weekend"};

// The limit lets loops over the channels index arrays of kMaxChannels whatever the state holds.
int channels(const StateDesc* sd) { return std::clamp<int>(sd->total_chnr, 0, kMaxChannels); }
// A count of 0 stands for a single value, so element 0 is valid for every value item.
int elements(const OptDesc* o) { return std::max(o->v.count, 1); }
int cur_mon(const StateDesc* sd) { return sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->cur_mon : 0; }

bool seq_page(int id) {
  switch (id) {
    case 326: case 328: case 330: case 332: case 335: case 337: case 339: case 341: return true;
    default: return false;
  }
}

// The day/night boundaries and the weekend times are kept as given; other
// times come from the front end as shown, with the daylight shift.
bool time_kept(const OptDesc* o, bool week) {
  if (week) return o->id == kOptWeekendStart || o->id == kOptWeekendEnd;
  // Relies on the ids from kOptDayStart to kOptNightEnd being consecutive; an id placed between
  // them would lose the daylight shift.
  return o->id >= kOptDayStart && o->id <= kOptNightEnd;
}

// The sign is tested before the cast, which would turn -1 into a huge channel number.
uint8_t* privacy_area(int ch) {
  uint8_t* rc = ch >= 0 ? DVR_GetCamRecCfg(static_cast<unsigned>(ch)) : nullptr;
  return rc ? rc + kRecSetPrivacy : nullptr;
}
uint8_t* detect_area(int ch) {
  uint8_t* cam = ch >= 0 ? DVR_GetCamCfg(static_cast<unsigned>(ch)) : nullptr;
  return cam ? cam + kCamMotionArea : nullptr;
}

// Guards the setters that write into the value array. ArgSetElement, which writes no value, tests
// the index alone.
bool element_ok(const OptDesc* o, int idx) { return idx >= 0 && idx < elements(o) && o->v.arg_vec; }

// The upper limit keeps the shift within the 32-bit mask; a channel outside it counts as not an IP
// camera.
bool is_ipcam(const StateDesc* sd, int ch) { return ch >= 0 && ch < 32 && (sd->ipcam_mask >> ch & 1); }

int refuse(const OptDesc* o, const char* what, long v) {
  COM_DBG("[%s] refused: %s %ld\n", OptName(o), what, v);
  return -1;
}

// The entered text of a virtual-keyboard write, from its offset to the
// body's end, as whole units.
std::vector<uint16_t> body_text(const tIPC_DataToServ* b, size_t off) {
  // The offset must lie below the size of the text area, as ArgSetVirtKb checks; a larger one
  // would wrap the byte count below.
  const uint8_t* base = reinterpret_cast<const uint8_t*>(b) + kBodyTextOff + off;
  const size_t bytes = sizeof *b - kBodyTextOff - off;
  // The additional zero unit ends a text that fills the body. With 11 bytes left, five units are
  // copied, the odd byte is dropped and the sixth unit stays zero. The copy also allows an odd
  // offset, at which units could not be read directly.
  std::vector<uint16_t> units(bytes / 2 + 1, 0);
  memcpy(units.data(), base, bytes / 2 * 2);
  return units;
}

}  // namespace

// The size includes the terminator. The first unit of 0x80 or above ends the text but keeps what
// came before it: A, B, 0x00E9 gives "AB" and returns 2.
int IPC_TranslateUnicodeToAscii(const uint16_t* src, char* dst, int size) {
  if (!src || !dst || size <= 0) return 0;
  int n = 0;
  for (; n < size - 1 && src[n]; ++n) {
    if (src[n] >= 0x80) {
      COM_DBG("Error:[0x%04x] is not ascii\n", src[n]);
      break;
    }
    dst[n] = static_cast<char>(src[n]);
  }
  dst[n] = '\0';
  return n;
}

// The size is in bytes, and so is the result, without the terminator. A terminator is written only
// when a unit is left: with size 8, three units return 6 and are terminated, four return 8 and are
// not.
int IPC_SwapUnicode(const uint16_t* src, uint16_t* dst, int size) {
  if (!src || !dst || size < 2) return 0;
  const int units = size / 2;
  int n = 0;
  for (; n < units && src[n]; ++n) dst[n] = static_cast<uint16_t>(src[n] << 8 | src[n] >> 8);
  if (n < units) dst[n] = 0;
  return 2 * n;
}

// Moves the item's current element and stores no value; the body's value is just logged.
int ArgSetElement(OptDesc* o, const tIPC_DataToServ* b, StateDesc*) {
  const int idx = static_cast<int32_t>(b->arg_idx);
  const int32_t value = static_cast<int32_t>(b->value);
  if (idx < 0 || idx >= elements(o)) return refuse(o, "element", idx);
  o->v.arg_idx = idx;
  COM_DBG("Set None: %s[%d] = %d\n", OptName(o), idx, value);
  return 0;
}

int ArgSetInt(OptDesc* o, const tIPC_DataToServ* b, StateDesc*) {
  OptValueFields& v = o->v;
  const int idx = static_cast<int32_t>(b->arg_idx);
  const int32_t value = static_cast<int32_t>(b->value);
  if (!element_ok(o, idx)) return refuse(o, "element", idx);
  v.arg_idx = idx;
  v.arg_vec[idx] = value;
  COM_DBG("Set Integer: %s[%d] = %d\n", OptName(o), idx, value);
  return 0;
}

int ArgSetOption(OptDesc* o, const tIPC_DataToServ* b, StateDesc*) {
  OptValueFields& v = o->v;
  const int idx = static_cast<int32_t>(b->arg_idx);
  const int32_t value = static_cast<int32_t>(b->value);
  if (!element_ok(o, idx)) return refuse(o, "element", idx);
  v.arg_idx = idx;
  // These items hold three values per channel, so the index is 3 * channel + part. Index 7 is
  // channel 2, Night, and takes the body's night word; the other two words are not stored.
  if (o->id >= 283 && o->id <= 289) {
    const uint32_t words[3] = {b->u.f.value2, b->u.f.night, b->u.f.weekend};
    v.arg_vec[idx] = static_cast<int32_t>(words[idx % 3]);
    COM_DBG("[%s] arg_idx = %d ==>[CH%02d, %s] = (%d,%d,%d)\n", OptName(o), idx, idx / 3, kPartName[idx % 3],
            static_cast<int>(words[0]), static_cast<int>(words[1]), static_cast<int>(words[2]));
  } else {
    v.arg_vec[idx] = value;
    COM_DBG("Set Stropt/yesno/onoff: %s[%d] = %d[%s](%p + %d = %p)\n", OptName(o), idx, value, "",
            static_cast<void*>(v.optlist), 0, static_cast<void*>(v.optlist));
  }
  return 0;
}

int ArgSetCamSel(OptDesc* o, const tIPC_DataToServ* b, StateDesc* sd) {
  OptValueFields& v = o->v;
  const int idx = static_cast<int32_t>(b->arg_idx);
  const int32_t value = static_cast<int32_t>(b->value);
  if (!element_ok(o, idx)) return refuse(o, "element", idx);
  if (value < 0 || value >= kMaxChannels) return refuse(o, "channel", value);
  v.arg_idx = idx;
  // The picked channel is kept in element 0, whichever element the body names.
  v.arg_vec[0] = value;
  OptDesc* par = o->parent;
  if (par && OptIsPage(par) && par->p.col_cur != -1) {
    // With several columns per channel the column keeps its place within the group: 3 columns,
    // column 4 and channel 2 give 4 % 3 + 3 * 2 = 7. With one column per channel, or none, the
    // channel itself is the column. A column of -1 is left alone.
    const int n = par->p.col_count;
    par->p.col_cur = (n >= 1 && n != channels(sd)) ? (par->p.col_cur % n) + n * value : value;
  }
  COM_DBG("Set camsel: %s[%d] = %d[%s](%p + %d = %p)\n", OptName(o), idx, value, "",
          static_cast<void*>(v.optlist), 0, static_cast<void*>(v.optlist));
  return 0;
}

// Here arg_idx is the number of values to take, not an element, so it may equal the element count,
// and 0 is accepted and stores nothing.
int ArgSetCamList(OptDesc* o, const tIPC_DataToServ* b, StateDesc*) {
  OptValueFields& v = o->v;
  const int idx = static_cast<int32_t>(b->arg_idx);
  // Values k at body word 25 + k: within the item and within the body.
  constexpr int kBodyValues = static_cast<int>((sizeof *b - offsetof(tIPC_DataToServ, value)) / 4);
  if (!v.arg_vec || idx < 0 || idx > elements(o) || idx > kBodyValues) return refuse(o, "count", idx);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(b) + offsetof(tIPC_DataToServ, value);
  for (int k = 0; k < idx; ++k) {
    int32_t w;
    memcpy(&w, raw + 4 * k, 4);
    v.arg_vec[k] = w;
    COM_DBG("Set CamList: %s-->[%d] = %d\n", OptName(o), k, w);
  }
  return 0;
}

namespace {

int set_clock(OptDesc* o, const tIPC_DataToServ* b, bool week) {
  OptValueFields& v = o->v;
  const int idx = static_cast<int32_t>(b->arg_idx);
  const int32_t value = static_cast<int32_t>(b->value);
  if (!element_ok(o, idx)) return refuse(o, "element", idx);
  v.arg_idx = idx;
  // The front end sends times as displayed, so the daylight shift is taken off before storing. The
  // week flag decides which ids are exempt.
  const time_t t = time_kept(o, week) ? static_cast<time_t>(value) : DVR_Unapply_dst_offset(value);
  v.arg_vec[idx] = static_cast<int32_t>(t);
  if (week) {
    COM_DBG("Set ARGTYPE_WEEKTIME(%d)\n", static_cast<int>(t));
  } else {
    // gmtime_r breaks the stored value down without applying a time zone, so the log shows exactly
    // what was written.
    struct tm tmv {};
    gmtime_r(&t, &tmv);
    COM_DBG("Set DateTime: %s = %d(%04d/%02d/%02d %02d:%02d:%02d)\n", OptName(o), static_cast<int>(t),
            tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  }
  return 0;
}

}  // namespace

int ArgSetClock(OptDesc* o, const tIPC_DataToServ* b, StateDesc*) { return set_clock(o, b, false); }
int ArgSetWeekTime(OptDesc* o, const tIPC_DataToServ* b, StateDesc*) { return set_clock(o, b, true); }

// The low 11 bits of the word stay and the body supplies the rest: 0x1234 with 0xF8FF gives 0x0234
// | 0xF800 = 0xFA34.
int ArgSetDst(OptDesc* o, const tIPC_DataToServ* b, StateDesc*) {
  OptValueFields& v = o->v;
  if (!v.arg_vec) return refuse(o, "values", 0);
  v.arg_vec[0] = static_cast<int32_t>((static_cast<uint32_t>(v.arg_vec[0]) & 0x7FFu) |
                                      (static_cast<uint32_t>(static_cast<int32_t>(b->value)) & ~0x7FFu));
  return 0;
}

int ArgSetVirtKb(OptDesc* o, const tIPC_DataToServ* b, StateDesc* sd) {
  OptValueFields& v = o->v;
  const int idx = static_cast<int32_t>(b->arg_idx);
  if (!element_ok(o, idx) || !v.optlist) return refuse(o, "element", idx);
  // For text items the value array holds the byte size of each text, while the texts themselves
  // lie in optlist.
  const int32_t len = v.arg_vec[idx];
  const uint32_t off = b->u.f.text_off;
  if (len <= 0) return refuse(o, "element size", len);
  if (off >= sizeof *b - kBodyTextOff) return refuse(o, "text offset", off);
  // Texts lie one after another in slots of equal size: element 3 with size 16 starts at byte 48.
  char* dst = v.optlist + static_cast<size_t>(idx) * static_cast<size_t>(len);
  const std::vector<uint16_t> text = body_text(b, off);
  const bool chinese = sd && sd->pCfg && sd->pCfg->raw[kCfgLanguage] == 1;
  v.arg_idx = idx;
  if (chinese && (o->id == kOptCamTitle || o->id == kOptIpCamTitle)) {
    // Titles in this language stay two-byte units, high byte first in storage, which
    // IPC_SendDisplayUpdate swaps back when it sends them.
    std::vector<uint16_t> out(static_cast<size_t>(len) / 2 + 1, 0);
    const int n = IPC_SwapUnicode(text.data(), out.data(), len);
    // The slot is cleared first so that nothing of a longer old title remains. The copy takes the
    // terminator along if it fits: three units in a 16-byte slot copy 8 bytes, eight units copy 16
    // without one.
    memset(dst, 0, static_cast<size_t>(len));
    memcpy(dst, out.data(), static_cast<size_t>(std::min(n + 2, static_cast<int>(len))));
    return 0;
  }
  IPC_TranslateUnicodeToAscii(text.data(), dst, len);
  COM_DBG("Set VirtualKeyboard[%d][%d][%s]\n", idx, len, dst);
  return 0;
}

// The argument type picks the setter. A type without one is accepted and changes nothing, so 0
// does not prove that a value was stored.
int IPC_Set_OptDesc(OptDesc* o, const tIPC_DataToServ* b, StateDesc* sd) {
  if (!o || !b || o->kind != kOptValue) return -1;
  const ArgKind* kind = ArgKindOf(o->v.argtype);
  return kind && kind->set ? kind->set(o, b, sd) : 0;
}

int IPC_CanCopyItem(const OptDesc* rec, int from, int to) {
  if (!rec) return 0;
  switch (rec->id) {
    // A title belongs to its own camera, and the copy records sit on the very page being copied,
    // since the copy starts at their parent.
    case kOptCamTitle: case kOptCopyCam: case kOptIpCamTitle: case kOptCopyIpCam: case kOptCopyEvent: return 0;
    default: break;
  }
  if (rec->disabled || rec->password || rec->readonly || rec->priv_idx) return 0;
  const StateDesc* sd = DVR_GetStateDesc();
  // The detection settings are copied between two IP cameras or two others, not across the kinds.
  if (is_ipcam(sd, from) != is_ipcam(sd, to) && rec->id == kOptDetectConfig) return 0;
  return 1;
}

// Walks the page tree below the record and copies each permitted value from one channel to the
// other through its kind's copy function. Refusals inside the tree are skipped and not reported,
// so -1 stands for a bad record or channel only.
int IPC_Recursive_Copy(OptDesc* rec, int from, int to, int mon, StateDesc* sd) {
  if (!rec || from < 0 || to < 0 || from >= kMaxChannels || to >= kMaxChannels) return -1;
  if (OptIsPage(rec)) {
    if (rec->id == kOptDeviceSetup || rec->id == kOptStatus) return 0;
    if (rec->id == kOptPrivacyMask || rec->id == kOptDetectArea) {
      if (!IPC_CanCopyItem(rec, from, to)) return 0;
      uint8_t* (*area)(int) = rec->id == kOptPrivacyMask ? privacy_area : detect_area;
      uint8_t* a = area(from);
      uint8_t* z = area(to);
      if (a && z) memcpy(z, a, kCamAreaBytes);
      if (rec->id == kOptPrivacyMask) {
        MonDesc& m = sd->mon[mon];
        // The apply call is given no channel, so the monitor's single channel is set to the target
        // while it runs and restored afterwards. Without this the handler would find the channel
        // on view.
        const int16_t saved = m.single_ch_idx;
        m.single_ch_idx = static_cast<int16_t>(to);
        OptCall(rec, mon, kOptEvApply, sd, 0);
        m.single_ch_idx = saved;
      }
      return 0;
    }
    OptDesc* head = rec->p.child_head;
    int n = 0;
    for (OptDesc* c = head; c && n < kOptCount; ++n) {
      // The test comes before the descent, so a disabled, read-only or password-bound page keeps
      // everything below it from being copied.
      if (IPC_CanCopyItem(c, from, to)) IPC_Recursive_Copy(c, from, to, mon, sd);
      c = c->next;
      if (c == head) break;
    }
    return 0;
  }
  if (rec->kind != kOptValue) return 0;
  const ArgKind* kind = ArgKindOf(rec->v.argtype);
  if (!kind || !kind->copy) {
    COM_DBG("Unknown ArgType: [0x%08x]\n", rec->v.argtype);
    return 0;
  }
  // A copy function that returns 1 has moved the current element to the target for its event
  // calls; this puts it back on the source.
  if (kind->copy(rec, from, to, mon, sd)) rec->v.arg_idx = from;
  return 0;
}

// A channel pick is the page's column, not a setting of the channel.
int ArgCopyNothing(OptDesc*, int, int, int, StateDesc*) { return 0; }

int ArgCopyText(OptDesc* rec, int from, int to, int mon, StateDesc* sd) {
  OptValueFields& v = rec->v;
  const bool in_range = v.arg_vec && from < elements(rec) && to < elements(rec);
  if (!IPC_CanCopyItem(rec, from, to) || !in_range || !v.optlist) return 0;
  // The slot size is read from the current element and used for both channels, so the texts must
  // have equal sizes.
  const int32_t size = v.arg_idx >= 0 && v.arg_idx < elements(rec) ? v.arg_vec[v.arg_idx] : 0;
  if (size <= 0) return 0;
  memmove(v.optlist + static_cast<size_t>(to) * size, v.optlist + static_cast<size_t>(from) * size,
          static_cast<size_t>(size));
  // Set before the event, so that the apply handler finds the target as the current element.
  v.arg_idx = to;
  OptCall(rec, mon, kOptEvApply, sd, 0);
  return 1;
}

int ArgCopyWord(OptDesc* rec, int from, int to, int mon, StateDesc* sd) {
  OptValueFields& v = rec->v;
  const bool in_range = v.arg_vec && from < elements(rec) && to < elements(rec);
  if (rec->id == kOptActivated || !IPC_CanCopyItem(rec, from, to) || !in_range) return 0;
  v.arg_vec[to] = v.arg_vec[from];
  v.arg_idx = to;
  // The changed event goes out before the apply event, both with the new value stored and the
  // target as current element.
  OptCall(rec, mon, kOptEvChanged, sd, 0);
  OptCall(rec, mon, kOptEvApply, sd, 0);
  return 1;
}

int IPC_Set_MenuDesc(OptDesc* menu, const tIPC_DataToServ* b, StateDesc* sd) {
  if (!menu || !b) return -1;
  // The case is chosen by the id in the body; the record serves for the events, the parent and the
  // log, so the caller must pass the matching one.
  const int id = static_cast<int32_t>(b->word0);
  COM_DBG("[%d][%s] Set Menu\n", id, OptName(menu));
  const int chs = channels(sd);
  const int mon = cur_mon(sd);
  const int32_t ch = static_cast<int32_t>(b->u.f.value2);
  if (seq_page(id)) {
    tSeqDesc d{};
    if (DVR_GetSeqDesc(id, &d) != 0 || !d.count) {
      DVR_InitMonLayout(0);
      return 0;
    }
    // The wanted count is compared as unsigned, so a negative number cannot pass: 40 entries on a
    // 16-channel unit become at most 16.
    const int want = std::min<int>(std::min<uint32_t>(b->u.f.value2, static_cast<uint32_t>(chs)), kSeqMaxPositions);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(b) + offsetof(tIPC_DataToServ, u.f.cell);
    int taken = 0;
    for (; taken < want; ++taken) {
      uint32_t c;
      memcpy(&c, raw + 4 * taken, 4);
      // The first invalid channel ends the list. The count stored below covers just the entries
      // written before it.
      if (c >= static_cast<uint32_t>(chs) || !d.pos[taken]) break;
      *d.pos[taken] = static_cast<uint8_t>(c);
    }
    *d.count = static_cast<uint8_t>(taken);
    DVR_InitMonLayout(0);
    return 0;
  }
  switch (id) {
    case kOptCopyCam:
    case kOptCopyIpCam:
    case kOptCopyEvent: {
      // The value is the source channel and value2 a mask of targets: 0 with 0x6 copies channel 0
      // to channels 1 and 2.
      const int32_t from = static_cast<int32_t>(b->value);
      if (from < 0 || from >= chs) return refuse(menu, "channel", from);
      for (int i = 0; i < chs; ++i)
        if (b->u.f.value2 >> i & 1) IPC_Recursive_Copy(menu->parent, from, i, mon, sd);
      return 0;
    }
    case kOptPrivacyMask:
    case kOptDetectArea: {
      uint8_t* area = ch >= 0 && ch < chs ? (id == kOptPrivacyMask ? privacy_area(ch) : detect_area(ch)) : nullptr;
      if (!area) return refuse(menu, "channel", ch);
      memcpy(area, b->u.grid.area, kCamAreaBytes);
      OptCall(menu, mon, kOptEvApply, sd, 0);
      return 0;
    }
    case kOptSearchArea:
      COM_DBG("Update mon%02d smart search grid\n", mon);
      // cur_mon keeps the monitor within the table, so the grid pointer is not null here.
      memcpy(IPC_SearchGrid(mon), b->u.grid.area, kCamAreaBytes);
      OptCall(menu, mon, kOptEvApply, sd, 0);
      return 0;
    case kOptCalendar: {
      // The picked day is stored in a different record, the calendar's selection item, with the
      // daylight shift taken off.
      OptDesc* sel = GetOptPtr(kOptCalendarSelect);
      if (sel && sel->kind == kOptValue && sel->v.arg_vec)
        sel->v.arg_vec[0] = static_cast<int32_t>(DVR_Unapply_dst_offset(static_cast<int32_t>(b->value)));
      return 0;
    }
    default:
      COM_DBG("Error: Command Set Unexpected Menu[%s]\n", OptName(menu));
      return 0;
  }
}

int IPC_Set_List(const tIPC_DataToServ* b, StateDesc* sd) {
  ListDesc* l = sd->curr_list;
  if (!b || !l || !l->items) return -1;
  const int32_t row = static_cast<int32_t>(b->value);
  const int32_t col = static_cast<int32_t>(b->u.f.value2);
  // The column is held against the list's own count and against the size of the per-column arrays,
  // as the count alone would not protect those.
  if (row < 0 || row >= l->count || col < 0 || col >= std::min<int>(l->col_cnt, kListMaxCols)) {
    COM_DBG("List cell [%d][%d] refused: %d rows, %d columns\n", row, col, l->count, l->col_cnt);
    return -1;
  }
  // The selection moves even when the cell turns out to be read-only.
  l->sel = row;
  l->col_sel = static_cast<uint8_t>(col);
  int32_t val = static_cast<int32_t>(b->u.f.cell);
  const OptDesc* cur = sd->mon[cur_mon(sd)].cur_node;
  // In this list the stored bit is the reverse of the one sent: 1 is stored as 0.
  if (cur && cur->id == kOptSelectEvents) val ^= 1;
  // Columns that cannot be selected and fixed texts keep their value, and the call still returns
  // 0.
  if (!l->no_select[col] && l->kind[col] != kListColFixedText) l->items[row].value[col] = val;
  COM_DBG("item[%d].col_val[%d] = %d/%d\n", row, col, l->items[row].value[col], val);
  return 0;
}

int DVR_Set_Full_Screen(const void* req, StateDesc* sd, int mon, int action) {
  COM_DBG("Action[%d]\n", action);
  if (!sd || mon < 0 || mon >= kMaxMonitors) return -1;
  MonDesc& m = sd->mon[mon];
  const auto* item = static_cast<const OptDesc*>(req);
  // A request that is no value item, or none at all, counts as value 0.
  const int32_t value = item && item->kind == kOptValue && item->v.arg_vec ? item->v.arg_vec[0] : 0;
  int ch;
  // For 0x3001 the value counts from the item's minimum: value 4 with minimum 1 gives channel 5.
  // 0x3002 takes the value as it is, and other actions the first channel of the current layout.
  if (action == 0x3001) ch = value + (item ? item->v.arg_min : 0);
  else if (action == 0x3002) ch = value;
  else ch = m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts && m.ch_list[m.sp_mode_idx] ? *m.ch_list[m.sp_mode_idx] : 0;
  if (ch < 0 || ch >= kMaxChannels) return -1;
  // The fields below describe one layout together; the lock keeps others that take it from seeing
  // half of the change.
  pthread_mutex_lock(&m.layout_mu);
  // Must precede the reset of the mode to 0 below, or the layout to return to would be lost.
  m.saved_sp_mode = m.sp_mode_idx;
  for (int i = 0; i < kMonOrderLen; ++i)
    if (m.ch_order[i] == ch) {
      // The single layout points into the channel order and holds no copy, so a later change of
      // that entry changes the channel shown.
      m.ch_list[0] = &m.ch_order[i];
      break;
    }
  m.chbits_pb = 1u << ch;
  m.disp_cnt = 0;
  m.sp_mode_idx = 0;
  pthread_mutex_unlock(&m.layout_mu);
  platform_split_disp(sd, mon);
  if (sd->cur_mon == 0) {
    // Channels from the analog count upward are IP cameras and need their live stream started. For
    // an analog channel a stop is issued, and only on a unit that has IP cameras.
    if (ch >= DVR_GetAnalogChNum())
      IPC_PlaybackOps()->Playback_IssueCommand("DVR_Set_Full_Screen", kPbCmdIpLive, 1000, ch, nullptr, 0);
    else if (sd->total_ipcam > 0)
      IPC_PlaybackOps()->Playback_IssueCommand("DVR_Set_Full_Screen", kPbCmdStop, 1000, ch, nullptr, 0);
  }
  // The sound follows the picture, and the result of the audio call is the result of the whole
  // switch.
  sd->audio.ach = static_cast<uint8_t>(ch);
  return DVR_SetAudioState("DVR_Set_Full_Screen", sd->cur_mon, &sd->audio);
}
