// The on-screen keyboard's keys: moving the selection, pressing keys,
// typing from a USB keyboard or the channel keys, and where the text goes
// when the edit ends (the item's text, or the login that opened it).
#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/system_log.h"
#include "core/buzzer.h"
#include "core/config_accessors.h"
#include "ui/menu_states.h"
#include "ui/menu_tree.h"
#include "ui/state_keys.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"
#include "ui/virt_kb.h"

// Index of the user name the GOTO key types next; it returns to 0 when an edit ends.
int gVirtKbUserIdx = 0;

namespace {

constexpr uint32_t kSysFlagOpLog = 0x8000;
constexpr uint32_t kBrandKeyEdges = 0x0E;

// Seq acts as a modifier only when it is down now and was down on the last pass that reached the
// end of MenuState_VirtKb, so the first pass with Seq and an arrow still moves the focus.
int gVirtKbSeqHeld = 0;

int language(const StateDesc* sd) {
  const int l = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  return l < kOptNameLanguages ? l : 0;
}
bool named(const OptDesc* o, const char* name) { return o && !strcmp(OptName(o), name); }


bool wide_title(const OptDesc* item) {
  return DVR_IsLangChinese() && (named(item, "Camera Title") || named(item, "IP Camera Title"));
}

// The edit line into the item's text; Chinese camera titles as 16-bit units.
void store_text(OptDesc* item, bool widen) {
  int size = 0;
  char* buf = OptKbText(item, &size);
  // An item without a text buffer stores nothing. Otherwise the whole buffer is cleared, so no
  // tail of a longer old text remains.
  if (!buf) return;
  char line[kVirtKbText + 1];
  get_virtkb_text(line, sizeof(line));
  memset(buf, 0, static_cast<size_t>(size));
  if (widen) {
    // Only the first byte of each unit is written and the second stays 0: "AB" becomes 41 00 42
    // 00. The last unit is kept as the end, so a size of 24 takes 11 characters.
    const int units = size / 2;
    for (int i = 0; i < units - 1 && line[i]; ++i) buf[2 * i] = line[i];
    return;
  }
  const size_t n = strnlen(line, static_cast<size_t>(size - 1));
  memcpy(buf, line, n);
}

// A login opened the keyboard: it says where the edit goes next.
bool has_context(const MonDesc& m) { return m.passwd.ret_node || m.passwd.next || m.passwd.done || m.passwd.cancel; }

void switch_to_prev(MonDesc& m) {
  const StateRoutine* p = m.prev_state.load();
  m.cur_state = p;
  COM_DBG("Switch to [%d]\n", p ? p->sfidx : -1);
}

int32_t cancel(int mon, StateDesc* sd, MonDesc& m, bool from_esc) {
  gVirtKbUserIdx = 0;
  if (!has_context(m)) {
    m.cur_state = &StateFunc_Menu;
    return kStateRedrawAll;
  }
  switch_to_prev(m);
  // Must follow switch_to_prev, so that the test is about the state being returned to and not the
  // keyboard.
  if (from_esc && keys::in_state(m, kStatePlaybackIdx)) {
    m.redraw = 5;
    m.cur_node = nullptr;
  }
  m.passwd.ret_node = nullptr;
  m.passwd.next = nullptr;
  m.passwd.done = nullptr;
  // The callback is copied and the context cleared before the call; clearing afterwards would
  // erase anything the callback puts into passwd.
  auto* fn = m.passwd.cancel;
  m.passwd.cancel = nullptr;
  return fn ? fn(mon, sd) : kStateRedrawAll;
}

int32_t ok(int mon, StateDesc* sd, MonDesc& m, OptDesc* item) {
  OptDesc* node = m.cur_node;
  if (sd->pCfg && (rd_be32(sd->pCfg->raw, kCfgSysFlags) & kSysFlagOpLog) && node && OptIsPage(node) &&
      node->p.cursor) {
    OptDesc* c = node->p.cursor;
    const uint32_t id = static_cast<uint32_t>(c->id);
    system_log_add(0x08000004, id);
    // The fixed part fills the top seven bits, which leaves 25 for the id: 0x123 gives 0xFE000123.
    if (id < (1u << 25)) system_log_add(0xFE000000u | id, static_cast<uint32_t>(c->v.arg_idx));
    else COM_DBG("node_idx is too big %u %u!!\n", id, static_cast<uint32_t>(c->v.arg_idx));
  }
  gVirtKbUserIdx = 0;
  // Stored before kOptEvApply, so that the item's handler finds the new text.
  store_text(item, wide_title(item));
  OptCall(item, mon, kOptEvApply, sd, 0);
  if (has_context(m)) {
    const StateRoutine* next = m.passwd.next;
    // Set before the done callback runs, so a state chosen by the callback stands. With no next
    // state the current one stays.
    if (next) m.cur_state = next;
    COM_DBG("Switch to [%d]\n", next ? next->sfidx : -1);
    m.passwd.ret_node = nullptr;
    m.passwd.next = nullptr;
    m.passwd.cancel = nullptr;
    auto* fn = m.passwd.done;
    m.passwd.done = nullptr;
    return fn ? fn(mon, sd) : kStateRedrawAll;
  }
  // The apply call may have changed the state; this one is kept rather than replaced by the menu.
  if (keys::in_state(m, kStateAnyKeyReturnIdx)) return kStateBoxShown;
  m.cur_state = &StateFunc_Menu;
  return kStateRedrawAll;
}

// Names of the configured users, in table order.
int user_names(const StateDesc* sd, const char* out[kCfgUserCount]) {
  if (!sd->pCfg) return 0;
  int n = 0;
  for (int i = 0; i < kCfgUserCount; ++i) {
    const uint8_t* u = sd->pCfg->raw + kCfgUsers + sizeof(tUserRecord) * static_cast<size_t>(i);
    const auto* rec = reinterpret_cast<const tUserRecord*>(u);
    // The pointers lead into the config itself, not to copies. A name is not assumed to be
    // terminated, which is why typing measures it with strnlen.
    if (rec->account && rec->level && rec->name[0]) out[n++] = rec->name;
  }
  return n;
}

void type_word(const char* word, size_t n) {
  virtkb_clear();
  // Only the last character asks for the focus to go to OK. If the line is full by then, that
  // insert is refused and the focus stays.
  for (size_t i = 0; i < n; ++i) virtkb_insert(static_cast<uint8_t>(word[i]), i + 1 == n);
}

// A done edit beeps and shows; a refused one changes nothing.
void done(int mon, int rc) {
  if (rc != 0) return;
  DVR_KeyBeep();
  draw_virtkb(mon, 0, 1);
}

int32_t typing(uint64_t nk, uint64_t okm, int mon, StateDesc* sd) {
  const uint32_t w1 = keys::w1(nk);
  // With this bit clear the word is read as a character code. Codes other than 150 and 151 are
  // finished here, so the key tests below run only for those two or with the bit set.
  if (!(w1 & kKm1KbCode)) {
    const int ch = static_cast<int>(KM_Char(KM_FromU64(nk)));
    switch (ch) {
      case 129: done(mon, virtkb_backspace()); return 0;
      case 136: done(mon, virtkb_home()); return 0;
      case 140: done(mon, virtkb_end()); return 0;
      case 142: done(mon, virtkb_delete()); return 0;
      case 150:
      case 151: break;  // the MENU and GOTO macros below
      default:
        if (virtkb_is_valid_char(ch) == 0) done(mon, virtkb_insert(ch, 1));
        return 0;
    }
  }
  if (keys::down(nk, kKeyMenu)) {
    DVR_KeyBeep();
    type_word("admin", 5);
    draw_virtkb(mon, 0, 1);
    return 0;
  }
  if (keys::down(nk, kKeyGoto)) {
    const char* names[kCfgUserCount];
    const int n = user_names(sd, names);
    if (n == 0) return 0;
    // The remainder keeps the index in range even if there are fewer users than at the last press.
    // With three users the presses type 0, 1, 2, then 0 again.
    const int pick = gVirtKbUserIdx % n;
    DVR_KeyBeep();
    type_word(names[pick], strnlen(names[pick], sizeof(tUserRecord::name)));
    draw_virtkb(mon, 0, 1);
    gVirtKbUserIdx = (pick + 1) % n;
    return 0;
  }
  if (keys::down(nk, kKeyCall)) {
    DVR_KeyBeep();
    virtkb_insert('.', 0);
    draw_virtkb(mon, 0, 1);
    return 0;
  }
  if (keys::down(nk, kKeyDome)) {
    DVR_KeyBeep();
    virtkb_backspace();
    draw_virtkb(mon, 0, 1);
    return 0;
  }
  const bool edges = sd->brand_id == kBrandKeyEdges;
  for (int key = 1; key <= 10; ++key) {
    if (!keys::ch_down(sd, nk, key)) continue;
    // For this brand a key that was already down in the previous key word is ignored, so holding
    // it types one digit.
    if (edges && keys::ch_down(sd, okm, key)) return 0;
    done(mon, virtkb_insert(key == 10 ? '0' : '0' + key, 0));
    return 0;
  }
  return 0;
}

}  // namespace

int32_t MenuState_VirtKb(uint64_t nk, uint64_t okm, int mon, StateDesc* sd) {
  if (mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  // A login's node comes first; without one the edit belongs to the item under the page's cursor.
  OptDesc* item = m.passwd.ret_node;
  if (!item && m.cur_node && OptIsPage(m.cur_node)) item = m.cur_node->p.cursor;
  if (m.ptr_evt.load() == 1) {
    // The pointer is handled before the keys, so a click in the same pass presses the key now
    // under it.
    m.ptr_evt = 0;
    virtkb_pick(mon, sd);
  }
  const bool seq = keys::down(nk, kKeySeq);
  const bool seq_mod = seq && gVirtKbSeqHeld;
  const int lang = language(sd);

  if (keys::down(nk, kKeyEnter) || keys::left_click(m)) {
    DVR_KeyBeep();
    if (seq_mod) {
      // The shortcut: stored as typed, no log and no widening.
      gVirtKbUserIdx = 0;
      store_text(item, false);
      OptCall(item, mon, kOptEvApply, sd, 0);
      m.cur_state = &StateFunc_Menu;
      return kStateRedrawAll;
    }
    const int key = virtkb_action(2, 0, 0);
    if (key == kVirtKbOk) return ok(mon, sd, m, item);
    if (key == kVirtKbCancel) return cancel(mon, sd, m, false);
    if (key == kVirtKbSwitch) {
      char line[kVirtKbText + 1];
      // Read the line before gen_virtkb, which blanks it and resets the limit; both are set again
      // below, from this copy and the item's buffer size.
      get_virtkb_text(line, sizeof(line));
      int size = 0;
      OptKbText(item, &size);
      gen_virtkb(sd, 2);
      char title[128] = "";
      if (item) RecodeOptLabel(lang, item, title);
      const int longest = size > 0 ? size - 1 : 0;
      const int n = static_cast<int>(strlen(line));
      set_virtkb_text(title, line, n < longest ? n : longest, longest);
      draw_virtkb(mon, 1, 0);
      return kStateRedrawNone;
    }
    draw_virtkb(mon, 0, 1);
    return kStateRedrawNone;
  }
  if (keys::pressed(nk, okm, kKeyEsc) || keys::right_click(m)) {
    DVR_KeyBeep();
    return cancel(mon, sd, m, true);
  }
  int32_t r = kStateRedrawNone;
  if (keys::down(nk, kKeyUp) || keys::down(nk, kKeyDown)) {
    DVR_KeyBeep();
    // virtkb_action does nothing for mode 8, so Seq with Up or Down leaves the focus in place.
    virtkb_action(seq_mod ? 8 : 1, 0, keys::down(nk, kKeyUp) ? -1 : 1);
    draw_virtkb(mon, 0, 0);
  } else if (keys::down(nk, kKeyLeft) || keys::down(nk, kKeyRight)) {
    DVR_KeyBeep();
    virtkb_action(seq_mod ? 4 : 1, keys::down(nk, kKeyLeft) ? -1 : 1, 0);
    draw_virtkb(mon, 0, seq_mod ? 1 : 0);
  } else {
    r = typing(nk, okm, mon, sd);
  }
  // Enter and Esc return earlier and leave this as it was.
  gVirtKbSeqHeld = seq ? 1 : 0;
  return r;
}
