/*
 * Reads and writes recorder settings by name, carried in an OptCfgReq. A name is first tried
 * against fixed keys (read_special, write_special); otherwise the menu tree is searched for an
 * item with that label, and its value fields or configuration word are used. A write to a menu
 * item checks rank, open pages, index and value in turn, then stores and runs the item's callback.
 * The motion bar state in StateDesc outlives a request: reading SETMOTION opens the bar, MOTIONBAR
 * polls it and MOTIONBAR_CLOSE ends it.
 */
#include "ui/optcfg_http.h"
#include "ui/opt_index.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "board/fpga_inputs.h"
#include "board/hx320_wrap.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/folder_attr.h"
#include "core/pb_ops.h"
#include "core/ui_ops.h"
#include "core/user_priv.h"
#include "store/calendar.h"
#include "store/disk_discovery.h"
#include "store/file_list.h"
#include "store/rec_sched.h"
#include "ui/arg_kinds.h"

char gOptFreeSizeText[32];
char gOptAvailRecTimeText[32];
// Language block GetOptDisplayText takes its quality text from; a value outside the known
// languages counts as 0 there.
int gOptWebLang = 0;

namespace {

uint32_t motion_area_absent(int) { return 0; }
bool any_text(const OptDesc*, const char*) { return true; }
// Defaults for the replaceable hooks: no motion area entry, and every text accepted.
// UI_ResetOptCfgPageOps goes back to these.
constexpr tOptCfgPageOps kPageOps = {motion_area_absent, any_text};
tOptCfgPageOps g_page_ops = kPageOps;

// Bounds the steps of one search, so a menu ring that never closes ends in "not found" instead of
// an endless loop.
constexpr int kWalkLimit = 16 * kOptCount;
constexpr int kGuiMonitors = 6;
constexpr int kTcChannels = 16;
constexpr int kPrivEntries = 16;
constexpr int kArgtypeArea = 11;
constexpr int kPrivacyRows = 12;
constexpr int kMotionBarRow = -10;

// These labels are also lookup keys: matches and lifetime_word compare them letter for letter, so
// the text must stay equal to the label in the menu tree.
const char kLifetimeDay[] = "Data Lifetime By Day";
const char kLifetimeCh[] = "Data Lifetime By Channel";

uint8_t* cfg() { return pCfg->raw; }

// A null on either side never matches, so records without a label can be compared freely.
bool is(const char* a, const char* b) { return a && b && !strcmp(a, b); }

bool lifetime_page(const OptDesc* o) {
  return o->kind == kOptListPage && (is(OptName(o), kLifetimeDay) || is(OptName(o), kLifetimeCh));
}

// A child answers a name when its label matches; a list page only as one of
// the two data-lifetime pages.
bool matches(const OptDesc* o, const char* name) {
  if (!is(OptName(o), name)) return false;
  return o->kind != kOptListPage || lifetime_page(o);
}

// The next record after o's subtree, climbing while rings close; null past
// the start.
OptDesc* next_sibling(OptDesc* o, const OptDesc* start) {
  for (int n = 0; o && o != start && n < 64; ++n) {
    OptDesc* par = o->parent;
    if (!par) return nullptr;
    // Siblings form a ring, so a next that equals the parent's child_head means o was the last
    // child and the walk climbs one level.
    if (o->next && o->next != par->p.child_head) return o->next;
    o = par;
  }
  return nullptr;
}

// A submenu compares all its children's labels before it descends into its
// first child; list pages are never entered.
OptDesc* search(OptDesc* start, const char* name) {
  // Because a submenu's own children are compared before any descent, a label directly under start
  // wins over the same label deeper down. A submenu without children falls through to its next
  // sibling.
  if (!name) return nullptr;
  OptDesc* o = start;
  for (int n = 0; o && n < kWalkLimit; ++n) {
    if (o->kind == kOptSubmenu) {
      OptDesc* head = o->p.child_head;
      OptDesc* c = head;
      for (int k = 0; c && k < kOptCount; ++k) {
        if (matches(c, name)) return c;
        c = c->next;
        if (c == head) break;
      }
      if (head) {
        o = head;
        continue;
      }
    } else if (o != start && matches(o, name)) {
      return o;
    }
    o = next_sibling(o, start);
  }
  return nullptr;
}

// Clamped to 0..kMaxChannels, so the result can bound per-channel loops and index checks even when
// total_chnr is negative or too large.
int channels(const StateDesc* sd) {
  const int n = sd->total_chnr;
  return n < 0 ? 0 : (n > kMaxChannels ? kMaxChannels : n);
}

int encoder_chips(const StateDesc* sd) { return sd->TotalChips * sd->Chipsets; }

// The rank needed for a record; a page the tree lacks needs the top rank.
int need_rank(const OptDesc* rec) { return rec ? DVR_GetMenuItemPriv(rec) : PrivRankTable[8]; }
bool rank_ok(const OptCfgReq* req, const OptDesc* rec) { return req->rank >= need_rank(rec); }

const OptDesc* record_setup() { return FindOptByName("Record Setup"); }

// Refreshes the slots of chips 2 and up; with fewer than three chips there is nothing to do. The
// table is only scratch space for the call and is dropped afterwards.
void update_chips(StateDesc* sd) {
  const int chips = encoder_chips(sd);
  if (chips < 3) return;
  for (int chip = 2; chip < chips; ++chip) {
    uint8_t table[kSchedSlots];
    rec_sched_update_chip_slots(chip, sd, table);
  }
}

// Starts the level bar for ch with the camera's own threshold, or 0 without a camera record. Mode
// -2 marks the bar as opened by a remote request; motion_bar_ch is left to the caller.
void open_motion_bar(StateDesc* sd, int ch) {
  const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
  const int threshold = cam ? cam[kCamMinMotion] : 0;
  HX320_SetMotionBar(ch, static_cast<int>(g_page_ops.Get_MotionAreaEntry(ch)), threshold, kMotionBarRow, 0);
  sd->motion_bar_mode = -2;
}

void close_remote_bar(StateDesc* sd) {
  HX320_CloseMotionBar();
  sd->motion_bar_mode = 0;
  sd->motion_bar_ch = -1;
  COM_DBG("[%s() %d] Remote setmotionbar close\n", __func__, __LINE__);
}

// The area reads open the remote motion set-up on the index's channel.
int read_setmotion(StateDesc* sd, OptCfgReq* req) {
  // Mode 1 means the bar is in use otherwise, so the request is turned away; only a bar in mode -2
  // may be replaced or closed from here.
  if (sd->motion_bar_mode == 1) return kOptCfgBusy;
  if (!rank_ok(req, GetOptPtr(kOptDetectArea))) return kOptCfgNoPriv;
  if (req->arg_idx >= static_cast<uint64_t>(channels(sd))) return kOptCfgBadIndex;
  const int ch = static_cast<int>(req->arg_idx);
  // The areas of all channels are returned, whatever the index; the index only picks the channel
  // for the bar. A channel without a camera record leaves its area in the request unchanged.
  for (int c = 0; c < kMaxChannels; ++c)
    if (const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(c)))
      memcpy(req->area[c], cam + kCamMotionArea, kOptAreaBytes);
  req->argtype = kArgtypeArea;
  // The old bar must be closed before the channel is noted, since close_remote_bar sets
  // motion_bar_ch back to -1.
  if (sd->motion_bar_mode == -2) close_remote_bar(sd);
  sd->motion_bar_ch = ch;
  open_motion_bar(sd, ch);
  return kOptCfgOk;
}

int read_privacy(StateDesc* sd, OptCfgReq* req) {
  if (!rank_ok(req, GetOptPtr(kOptPrivacyMask))) return kOptCfgNoPriv;
  // On these boards the read succeeds without filling any area, and argtype stays as the caller
  // set it.
  if (sd->board_ident[2] <= 244) return kOptCfgOk;
  if (req->arg_idx >= static_cast<uint64_t>(channels(sd))) return kOptCfgBadIndex;
  sd->motion_bar_ch = static_cast<int>(req->arg_idx);
  for (int c = 0; c < kMaxChannels; ++c)
    if (const uint8_t* rec = DVR_GetCamRecCfg(static_cast<unsigned>(c)))
      memcpy(req->area[c], rec + kRecSetPrivacy, kOptAreaBytes);
  req->argtype = kArgtypeArea;
  return kOptCfgOk;
}

// Special keys of the read; 1000 when name is none of them.
constexpr int kNotSpecial = 1000;
// Handles the keys that have no menu item of their own. Most answer through value, but Lock
// answers through level, UNITNAME through text and HDDLIST through text and arg_max.
int read_special(StateDesc* sd, OptCfgReq* req) {
  const char* k = req->name;
  const uint32_t recmode = rd_be32(cfg(), kCfgRecMode);
  if (is(k, "Lock")) {
    req->level = need_rank(GetOptPtr(kOptDataProtection));
  } else if (is(k, "UNITNAME")) {
    if (req->text) {
      // The caller's buffer must hold 16 bytes: 15 of the name and the terminator, which is added
      // because a full-length name may carry none.
      memcpy(req->text, cfg() + kCfgUnitName, 15);
      req->text[15] = '\0';
    }
  } else if (is(k, "IPCAMCOUNT")) {
    req->value = sd->total_ipcam;
  } else if (is(k, "HDDLIST")) {
    int count = 0;
    // Here text is the caller's array of dev_list_entry, not a string. Without it the list is
    // skipped and arg_max reports 0.
    if (req->text) system_hd_list(reinterpret_cast<dev_list_entry*>(req->text), &count);
    req->arg_max = count;
  } else if (is(k, "RecordStatus")) {
    const int32_t w = sd->rec_status.load();
    // Bit 0x80 outranks the rest: 0x82 gives 4, while a plain 2 gives 2. Words outside 1..3
    // without that bit give 0.
    req->value = (w & 0x80) ? 4 : (w >= 1 && w <= 3 ? w : 0);
  } else if (is(k, "MODEL_ID")) {
    req->value = sd->TotalChips == 2 ? 97 : sd->TotalChips == 5 ? 100 : static_cast<int32_t>(sd->model_id);
  } else if (is(k, "BRAND_ID")) {
    req->value = static_cast<int32_t>(sd->brand_id);
  } else if (is(k, "TEMPWIDTH")) {
    if (sd->TotalChips < 2) return -1;
    req->value = 105;
  } else if (is(k, "JPEG_TYPE")) {
    req->value = (recmode >> 18) & 1;
  } else if (is(k, "TRANSCODER")) {
    req->value = (recmode >> 17) & 1;
  } else if (is(k, "TC_RECMODE")) {
    req->value = rd_be16(cfg(), kCfgChipSlotMode);
  } else if (is(k, "TC_PPS")) {
    // The first channel's byte stands for all, since the write puts the same value in each of the
    // 16; TC_QTY works the same way.
    req->value = cfg()[kCfgChipSlotRate];
  } else if (is(k, "TC_QTY")) {
    req->value = cfg()[kCfgChipSlotQty];
  } else if (is(k, "AUDIO_MODULE")) {
    req->value = sd->audio_module;
  } else if (is(k, "SETMOTION")) {
    return read_setmotion(sd, req);
  } else if (is(k, "MOTIONBAR")) {
    if (sd->motion_bar_mode == 1) return kOptCfgBusy;
    const tOsdBarRec& bar = sd->mon[0].level_bar;
    // The level counts only while a remote bar is open and monitor 0's bar record is on the same
    // channel; otherwise 0 is reported rather than another channel's level.
    req->value = sd->motion_bar_mode == -2 && bar.ch == sd->motion_bar_ch ? bar.value : 0;
  } else if (is(k, "SETPRIVACYMASK")) {
    return read_privacy(sd, req);
  } else {
    return kNotSpecial;
  }
  return kOptCfgOk;
}

// Finds the stored lifetime: one of seven 4-byte weekday words (index 6 lies 24 bytes in) or the
// word at offset 4 of a channel's record. Null means the index is out of range or the record is
// absent. The value itself is the big-endian 16 bits at the start of the word.
uint8_t* lifetime_word(const OptDesc* page, uint64_t idx, const StateDesc* sd) {
  if (is(OptName(page), kLifetimeDay)) return idx < 7 ? cfg() + kCfgWeekdayDays + 4 * idx : nullptr;
  if (idx >= static_cast<uint64_t>(channels(sd))) return nullptr;
  uint8_t* rec = DVR_GetCamRecCfg(static_cast<unsigned>(idx));
  return rec ? rec + 4 : nullptr;
}

int write_privauth(StateDesc* sd, OptCfgReq* req) {
  if (sd->auth_page_busy) return kOptCfgBusy;
  COM_DBG("[%s() %d] PRIVAUTH=%d\n", __func__, __LINE__, req->value);
  if (!rank_ok(req, GetOptPtr(kOptAuthority))) return kOptCfgNoPriv;
  if (req->value < 0 || req->value > 8) return kOptCfgBadValue;
  if (req->arg_idx > 15) return kOptCfgBadIndex;
  int in_use = -1;
  for (int i = 0; i < kPrivEntries; ++i) {
    if (!cfg()[kCfgPrivs + sizeof(tPrivEntry) * i]) continue;
    // The index counts entries in use, not table slots: with slots 0, 2 and 5 in use, index 1
    // changes slot 2. A nonzero first byte marks a slot as in use.
    if (++in_use == static_cast<int>(req->arg_idx)) {
      cfg()[kCfgPrivs + sizeof(tPrivEntry) * i + offsetof(tPrivEntry, level)] = static_cast<uint8_t>(req->value);
      return kOptCfgOk;
    }
  }
  return kOptCfgBadIndex;  // fewer entries in use than the index asks
}

int write_setmotion(StateDesc* sd, OptCfgReq* req) {
  if (sd->motion_bar_mode == 1) return kOptCfgBusy;
  if (!rank_ok(req, GetOptPtr(kOptDetectArea))) return kOptCfgNoPriv;
  for (int c = 0; c < kMaxChannels; ++c)
    if (static_cast<uint32_t>(req->value) & (1u << c))
      if (uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(c)))
        memcpy(cam + kCamMotionArea, req->area[c], kOptAreaBytes);
  // A remote bar that is already open is set up again after the store, on the channel it was
  // opened for.
  if (sd->model_id != 8 && sd->model_id != 9 && sd->motion_bar_mode == -2 && sd->motion_bar_ch >= 0 &&
      sd->motion_bar_ch < kMaxChannels)
    open_motion_bar(sd, sd->motion_bar_ch);
  return kOptCfgOk;
}

int write_privacy(StateDesc* sd, OptCfgReq* req) {
  if (!rank_ok(req, GetOptPtr(kOptPrivacyMask))) return kOptCfgNoPriv;
  for (int c = 0; c < kMaxChannels; ++c)
    if (static_cast<uint32_t>(req->value) & (1u << c))
      if (uint8_t* rec = DVR_GetCamRecCfg(static_cast<unsigned>(c)))
        memcpy(rec + kRecSetPrivacy, req->area[c], kOptAreaBytes);
  // The hardware is loaded from the stored configuration, so the copy above must come first. This
  // covers every channel whose mask is switched on, not only those in value; each of the 12 rows
  // is the low 16 bits of a big-endian word.
  for (int c = 0; c < channels(sd); ++c) {
    const uint8_t* rec = DVR_GetCamRecCfg(static_cast<unsigned>(c));
    if (!rec || !(rd_be32(rec, 0) & kRecSetPrivacyOn)) continue;
    for (int r = 0; r < kPrivacyRows; ++r)
      fpga_set_privacy_mask_row(c, r, rd_be32(rec, kRecSetPrivacy + 4 * r) & 0xFFFF);
  }
  return kOptCfgOk;
}

int write_tc_recmode(StateDesc* sd, int value) {
  // An unchanged mode returns before the chip slots are touched.
  if (value == rd_be16(cfg(), kCfgChipSlotMode)) return kOptCfgOk;
  uint8_t lo = 3, hi = 3;
  // Each mode sets its own pair of bytes: 0 gives 5 and 7, 1 gives 4 and 5. Any other value is
  // stored as mode 2 with 3 and 3.
  if (value == 0) lo = 5, hi = 7;
  else if (value == 1) lo = 4, hi = 5;
  else value = 2;
  wr_be16(cfg(), kCfgChipSlotMode, static_cast<uint16_t>(value));
  cfg()[kCfgByte2938] = lo;
  cfg()[kCfgByte2938 + 1] = hi;
  update_chips(sd);
  return kOptCfgOk;
}

// Sets or clears the lock on the recording whose start file number equals arg_idx, which is a file
// number here and not a position. The request's name is replaced by the page's first label before
// the checks, so a refused caller gets it too.
int write_lock(StateDesc* sd, OptCfgReq* req) {
  OptDesc* page = GetOptPtr(kOptDataProtection);
  if (page && page->label) req->name = page->label[0];
  if (!rank_ok(req, page)) return kOptCfgNoPriv;
  if (page && CheckOptBusy(sd, page)) return kOptCfgBusy;
  file_db_node* nodes = nullptr;
  const int n = playback_get_file_nodes(0, 0x7FFFFFFF, static_cast<int>(kNodeLocked), &nodes);
  int rc = kOptCfgNoItem;
  for (int i = 0; i < n && nodes; ++i) {
    if (nodes[i].main_db.start_file_no != req->arg_idx) continue;
    rc = DVR_UpdateFolderAttr(req->value != 0, &nodes[i].main_db) == 0 ? kOptCfgOk : kOptCfgNoItem;
    break;
  }
  // The node list belongs to this function once fetched, so every path after the fetch must come
  // through here.
  free(nodes);
  return rc;
}

// Special keys of the write; kNotSpecial when name is none of them.
int write_special(StateDesc* sd, OptCfgReq* req) {
  const char* k = req->name;
  if (is(k, "PRIVAUTH")) return write_privauth(sd, req);
  if (is(k, "SETMOTION")) return write_setmotion(sd, req);
  if (is(k, "SETPRIVACYMASK")) return write_privacy(sd, req);
  if (is(k, "MOTIONBAR_CLOSE")) {
    if (sd->motion_bar_mode == 1) return kOptCfgBusy;
    if (!rank_ok(req, GetOptPtr(kOptDetectArea))) return kOptCfgNoPriv;
    if (sd->motion_bar_mode == -2) close_remote_bar(sd);
    return kOptCfgOk;
  }
  // The three keys share the rank of the Record Setup page; if the tree lacks that page, need_rank
  // asks for the top rank.
  if (is(k, "TC_RECMODE") || is(k, "TC_PPS") || is(k, "TC_QTY")) {
    if (!rank_ok(req, record_setup())) return kOptCfgNoPriv;
    if (is(k, "TC_RECMODE")) return write_tc_recmode(sd, req->value);
    const size_t base = is(k, "TC_PPS") ? kCfgChipSlotRate : kCfgChipSlotQty;
    bool changed = false;
    for (int c = 0; c < kTcChannels; ++c) {
      changed |= cfg()[base + c] != static_cast<uint8_t>(req->value);
      cfg()[base + c] = static_cast<uint8_t>(req->value);
    }
    // Only a changed rate needs the chip slots worked out again; a new quantity is just stored.
    if (changed && base == kCfgChipSlotRate) update_chips(sd);
    return kOptCfgOk;
  }
  // Accepted without storing anything, and the menu tree is not searched for this name.
  if (is(k, "Alert IP")) return kOptCfgOk;
  if (is(k, "Lock")) return write_lock(sd, req);
  return kNotSpecial;
}

bool chinese_title(const OptDesc* item) {
  return DVR_IsLangChinese() && (is(OptName(item), "Camera Title") || is(OptName(item), "IP Camera Title"));
}

// Copies up to the text's terminator, at most L - 1 bytes, and terminates
// inside the element: two zero bytes for the 16-bit titles. The caller's
// text is only read.
void store_text(const OptDesc* item, uint64_t idx, const char* text) {
  const OptValueFields& v = item->v;
  // The first value of a text item is the size of one element in optlist, so element idx starts at
  // idx * L.
  const int L = v.arg_vec ? v.arg_vec[0] : 0;
  if (L <= 0 || !v.optlist) return;
  char* el = v.optlist + idx * static_cast<uint64_t>(L);
  const int term = chinese_title(item) ? 2 : 1;
  // With L = 24 there is room for 23 bytes of plain text, or 22 for a 16-bit title, which needs
  // two bytes to end.
  const int room = L - term < 0 ? 0 : L - term;
  const size_t n = text ? strnlen(text, static_cast<size_t>(room)) : 0;
  if (n) memcpy(el, text, n);
  // The whole rest of the element is cleared, which ends the text and removes what a longer old
  // text left behind.
  memset(el + n, 0, static_cast<size_t>(L) - n);
}

// Items with 16 or more elements are taken as laid out per channel and cut to the channels
// present: on 8 channels a count of 16 allows 8 and one of 32 allows 16. Shorter items and the two
// named kinds keep their full count. The result never exceeds count, which bounds the arrays.
uint64_t index_limit(const OptDesc* item, const StateDesc* sd) {
  const int count = item->v.count;
  const char* name = OptName(item);
  if (is(name, "  Trigger") || !strncmp(name, "  Exception String", 18) || count < 16)
    return static_cast<uint64_t>(count < 0 ? 0 : count);
  int lim = count * channels(sd) / 16;
  if (lim > count) lim = count;
  return static_cast<uint64_t>(lim < 0 ? 0 : lim);
}

void each_monitor(StateDesc* sd, int (*fn)(int)) {
  for (int m = 0; m < kGuiMonitors; ++m)
    if ((sd->monbits_on & (1u << m)) && fn) fn(m);
}

int write_item(StateDesc* sd, OptDesc* item, OptCfgReq* req) {
  // Checked before anything is stored, so a value is not changed under a user who has its page
  // open on a monitor.
  if (CheckOptBusy(sd, item)) return kOptCfgBusy;
  if (item->kind == kOptListPage) {
    if (req->value < req->arg_min || req->value > req->arg_max) return kOptCfgBadValue;
    uint8_t* w = lifetime_word(item, req->arg_idx, sd);
    if (!w) return kOptCfgBadIndex;
    wr_be16(w, 0, static_cast<uint16_t>(req->value));
    return kOptCfgOk;
  }
  if (item->kind != kOptValue) return kOptCfgNoItem;
  if (req->arg_idx >= index_limit(item, sd)) return kOptCfgBadIndex;
  const char* name = OptName(item);
  // These act rather than hold a value: the apply event runs at once, its result is returned and
  // value is not looked at.
  if (is(name, "Reboot") || is(name, "Power Off")) return OptCall(item, sd->cur_mon, kOptEvApply, sd, 0);
  OptValueFields& v = item->v;
  const ArgKind* kind = ArgKindOf(v.argtype);
  if (kind && kind->web_set) {
    // A kind with its own web_set does both the check and the store, as ArgWebText does; the
    // others get the range check and a plain store below.
    const int rc = kind->web_set(item, req);
    if (rc != kOptCfgOk) return rc;
  } else {
    if (req->value < v.arg_min || req->value > v.arg_max) return kOptCfgBadValue;
    v.arg_vec[req->arg_idx] = req->value;
  }
  if (!item->callback) return kOptCfgOk;
  // The callback learns from arg_idx which element changed, so this must precede both events.
  v.arg_idx = static_cast<int32_t>(req->arg_idx);
  // remote_change stays set through both events and the redraw, so code run by them can tell a
  // remote change from one made at a monitor. Changed comes before apply, and the channel info is
  // cleared before and shown again after.
  sd->remote_change = 1;
  each_monitor(sd, CORE_PbUiOps()->OsdClearChInfo);
  OptCall(item, sd->cur_mon, kOptEvChanged, sd, 1);
  OptCall(item, sd->cur_mon, kOptEvApply, sd, 1);
  each_monitor(sd, [](int mon) { return CORE_UiOps()->OsdShowChInfo(mon, nullptr); });
  sd->remote_change = 0;
  return kOptCfgOk;
}

}  // namespace

// Checks the text before storing it; a null text is checked as an empty one and then clears the
// element. The index must already be within range, as write_item makes sure.
int ArgWebText(OptDesc* item, const OptCfgReq* req) {
  if (!g_page_ops.ItemTextOk(item, req->text ? req->text : "")) return kOptCfgBadValue;
  store_text(item, req->arg_idx, req->text);
  return kOptCfgOk;
}

// Rule words are taken as they come: every bit pattern is a rule.
int ArgWebRule(OptDesc* item, const OptCfgReq* req) {
  item->v.arg_vec[req->arg_idx] = req->value;
  return kOptCfgOk;
}

// Hands out the live table, so a replaced entry takes effect on the next request.
tOptCfgPageOps* UI_OptCfgPageOps() { return &g_page_ops; }
void UI_ResetOptCfgPageOps() { g_page_ops = kPageOps; }

int get_optcfg_4_http(StateDesc* sd, OptDesc* start, OptCfgReq* req) {
  if (!req || !req->name) return -1;
  const int s = read_special(sd, req);
  if (s != kNotSpecial) return s;
  OptDesc* item = search(start, req->name);
  if (!item) return -1;
  // Filled as soon as the item is found, so the caller learns the needed rank even when the index
  // is then refused or the item holds no value.
  req->level = DVR_GetMenuItemPriv(item);
  if (item->kind == kOptListPage) {
    uint8_t* w = lifetime_word(item, req->arg_idx, sd);
    if (!w) return kOptCfgBadIndex;
    req->arg_min = 0, req->arg_max = 365, req->delta = 1, req->argtype = 1;
    req->value = rd_be16(w, 0);
    return kOptCfgOk;
  }
  if (item->kind != kOptValue) return kOptCfgOk;
  const OptValueFields& v = item->v;
  if (req->arg_idx >= static_cast<uint64_t>(v.count < 0 ? 0 : v.count) || !v.arg_vec) return kOptCfgBadIndex;
  req->arg_min = v.arg_min, req->arg_max = v.arg_max, req->delta = v.delta;
  req->argtype = static_cast<int32_t>(v.argtype);
  req->value = v.arg_vec[req->arg_idx];
  // Points into the item's own texts instead of copying them, so the caller must not free it. This
  // replaces whatever buffer the caller passed in.
  req->text = v.optlist;
  return kOptCfgOk;
}

int set_optcfg_4_http(StateDesc* sd, OptDesc* start, OptCfgReq* req) {
  if (!req || !req->name) return kOptCfgNoItem;
  // Fixed keys come first and hide a menu item of the same name; their handlers check rank
  // themselves where they need it, as the check below is not reached.
  const int s = write_special(sd, req);
  if (s != kNotSpecial) return s;
  OptDesc* item = search(start, req->name);
  if (!item) return kOptCfgNoItem;
  if (!rank_ok(req, item)) return kOptCfgNoPriv;
  return write_item(sd, item, req);
}

int GetOptCfg4Http(OptCfgReq* req) { return get_optcfg_4_http(DVR_GetStateDesc(), GetOptPtr(0), req); }
int SetOptCfg4Http(OptCfgReq* req) { return set_optcfg_4_http(DVR_GetStateDesc(), GetOptPtr(0), req); }

// Returns -1 while an active monitor shows the page holding rec, or rec itself when it is a list
// page. Language is stricter: any open page blocks it. A null record is never busy.
int CheckOptBusy(StateDesc* sd, const OptDesc* rec) {
  if (!rec) return 0;
  const OptDesc* page = rec->kind == kOptListPage ? rec : rec->parent;
  const bool language = is(OptName(rec), "Language");
  for (int m = 0; m < kGuiMonitors; ++m) {
    if (!(sd->monbits_on & (1u << m))) continue;
    const OptDesc* cur = sd->mon[m].cur_node;
    if (cur && (cur == page || language)) return -1;
  }
  return 0;
}

// buf must hold at least 128 bytes and at least the size of text_buf. It is emptied first, so the
// early returns leave an empty text and not old content.
int GetOptDisplayText(OptDesc* rec, char* buf) {
  if (!rec || !buf) return -1;
  StateDesc* sd = DVR_GetStateDesc();
  const char* name = OptName(rec);
  buf[0] = '\0';
  if (is(name, "Average Normal Quality")) {
    const OptDesc* q = FindOptByName("Normal Qlty");
    if (!q || q->kind != kOptValue || !q->v.optlist) return 0;
    const OptValueFields& v = q->v;
    const int texts = v.arg_max - v.arg_min + 1;
    const int pos = rec->kind == kOptValue ? rec->v.arg_idx : 0;
    const int lang = gOptWebLang >= 0 && gOptWebLang < kOptNameLanguages ? gOptWebLang : 0;
    if (texts <= 0 || pos < 0 || pos >= texts || v.width <= 0) return 0;
    // The texts lie in one block per language, each text width + 1 bytes long. With 4 texts of
    // width 7, language 1 and position 2 start at (4 + 2) * 8 = 48.
    snprintf(buf, 128, "%.*s", v.width, v.optlist + (lang * texts + pos) * (v.width + 1));
    return 0;
  }
  if (is(name, "Free Size") || is(name, "Avail. Rec Time")) {
    snprintf(buf, 128, "%.31s", is(name, "Free Size") ? gOptFreeSizeText : gOptAvailRecTimeText);
    return 0;
  }
  // text_buf is shared, so the lock is held from clearing it, through the callback, until the
  // result is copied out; letting go earlier could mix the texts of two requests.
  pthread_mutex_lock(&sd->text_buf_mu);
  memset(sd->text_buf, 0, sizeof(sd->text_buf));
  OptCall(rec, sd->cur_mon, kOptEvDisplayText, sd, 0);
  memcpy(buf, sd->text_buf, sizeof(sd->text_buf));
  buf[sizeof(sd->text_buf) - 1] = '\0';
  pthread_mutex_unlock(&sd->text_buf_mu);
  return 0;
}
