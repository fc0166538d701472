// Editing one value of a menu page: UP and DOWN step it, channel keys type
// an integer, ENTER applies (after a question for the clock and display
// items), ESC puts back every element the edit changed.
#include <cstring>

#include "board/osd_text_rec.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/system_log.h"
#include "core/buzzer.h"
#include "ui/arg_kinds.h"
#include "ui/gui_presence.h"
#include "ui/menu_states.h"
#include "ui/msg_box.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"
#include "ui/value_change.h"

namespace {

constexpr uint32_t kSysFlagOpLog = 0x8000;  // "Operation Log"
constexpr uint32_t kSysFlagDisplayOut = 0x7;
constexpr int kMsgDataMismatch = 151;
constexpr int kMsgVgaOnly = 233;
constexpr int kReleasePauseMs = 200;
// The first two brands apply clock items without asking; the third is asked in a fixed English
// text instead of one from the message table.
constexpr uint32_t kBrandNoQuestionA = 0x0E;
constexpr uint32_t kBrandNoQuestionB = 0xFE;
constexpr uint32_t kBrandPlainQuestion = 0xF3;

int language(const StateDesc* sd) {
  const int l = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  // A language byte past the table falls back to 0, which keeps the MsgTable index in range.
  return l < kMsgLanguages ? l : 0;
}
uint32_t sys_flags(const StateDesc* sd) { return sd->pCfg ? rd_be32(sd->pCfg->raw, kCfgSysFlags) : 0; }

// Items are recognised by their name, so a label changed in the menu has to be changed here too.
bool asks_first(const char* label) {
  static const char* const kItems[] = {"Date", "Time", "Daylight Saving Time", "DST Start", "DST End", "DST Bias",
                                       "Time Zone"};
  for (const char* s : kItems)
    if (!strcmp(label, s)) return true;
  return false;
}

// The applied value goes into the operation log; texts and times are
// logged by their pages.
void log_apply(const StateDesc* sd, const OptDesc* item) {
  if (!(sys_flags(sd) & kSysFlagOpLog)) return;
  const ArgKind* kind = ArgKindOf(item->v.argtype);
  if (!kind || !kind->logged) {
    COM_DBG("Time or Text --> not log here.\n");
    return;
  }
  const uint32_t id = static_cast<uint32_t>(item->id);
  const int idx = item->v.arg_idx >= 0 && item->v.arg_idx < item->v.count ? item->v.arg_idx : 0;
  const uint32_t value = item->v.arg_vec ? static_cast<uint32_t>(item->v.arg_vec[idx]) : 0;
  system_log_add(0x08000004, id);
  // The second entry packs the id into the low 25 bits below a fixed top part; a larger id would
  // run into that part, so its value is not logged.
  if (id < (1u << 25)) system_log_add(0xFE000000u | id, value);
  else COM_DBG("node_idx is too big %u %u!!\n", id, value);
}

void back_to_menu(MonDesc& m) {
  // The question state must not stay behind as the previous one, because ENTER takes that as a
  // question already answered.
  if (keys::prev_is(m, kStateChgdatatimeIdx)) m.prev_state = &StateFunc_Menu;
  m.cur_state = &StateFunc_Menu;
}

// Digits lie ones first: 5, 2, 1 in slots 0 to 2 give 125. The sign comes from the old typed
// value, so this has to run before typed is overwritten.
int32_t typed_value() {
  int32_t v = 0;
  for (int i = 4; i >= 0; --i) v = v * 10 + gOptEdit.digits[i];
  return gOptEdit.typed < 0 ? -v : v;
}

void clear_digits() {
  memset(gOptEdit.digits, 0, sizeof(gOptEdit.digits));
  gOptEdit.digit_cnt = 0;
  gOptEdit.typed = 0;
  gOptEdit.deletions = 0;
}

int32_t apply(int mon, StateDesc* sd, MonDesc& m, OptDesc* item) {
  // Once the marks are gone, ESC has nothing left to put back.
  memset(gOptEdit.changed, 0, sizeof(gOptEdit.changed));
  gOptEdit.repeat = 0;
  back_to_menu(m);
  DVR_OsdClearAll(mon);
  // With -1 the caller goes on and offers the keys to digit_entry.
  if (!item->callback) return -1;
  if (!strcmp(OptName(item), "Language")) return OptCall(item, mon, kOptEvApply, sd, 0);
  if (gOptEdit.digit_cnt == 0 && gOptEdit.deletions == 0) return OptCall(item, mon, kOptEvApply, sd, 0);
  OptValueFields& v = item->v;
  const int32_t typed = gOptEdit.typed;
  if (typed > v.arg_max || typed < v.arg_min) {
    const int32_t lim = typed > v.arg_max ? v.arg_max : v.arg_min;
    if (v.arg_vec && v.arg_idx >= 0 && v.arg_idx < v.count) v.arg_vec[v.arg_idx] = lim;
    if (typed > v.arg_max) COM_DBG("max: %d\n", lim);
    else COM_DBG("min: %d\n", lim);
    // Shown, not applied: the user sees the limit and confirms again.
    clear_digits();
    return OptCall(item, mon, kOptEvChanged, sd, 0);
  }
  return OptCall(item, mon, kOptEvApply, sd, 0);
}

// LEFT deletes the last typed digit and the channel keys add one or change the sign; the new
// number reaches the item through opt_arg_change, which finds it in gOptEdit.
int32_t digit_entry(uint64_t nk, uint64_t ok, int mon, StateDesc* sd, OptDesc* item) {
  OptValueFields& v = item->v;
  const ArgKind* kind = ArgKindOf(v.argtype);
  if (!kind || !kind->typed) {
    gOptEdit.repeat = 0;
    return kStateRedrawNone;
  }
  const int delta = v.delta ? v.delta : 1;
  if (keys::pressed(nk, ok, kKeyLeft) && gOptEdit.digit_cnt > 0) {
    // Drops the ones digit: 125, held as 5, 2, 1, becomes 2, 1 and so 12.
    for (int i = 0; i < 4; ++i) gOptEdit.digits[i] = gOptEdit.digits[i + 1];
    gOptEdit.digits[4] = 0;
    gOptEdit.typed = typed_value();
    const int r = opt_arg_change(mon, sd, item, gOptEdit.saved, gOptEdit.changed, delta, 0);
    if (r) DVR_KeyBeep();
    // The count goes down after the change because change_int takes the typed number only while it
    // is above 0. It is tested again because a number outside the limits makes change_int clear
    // the digits.
    if (gOptEdit.digit_cnt > 0) --gOptEdit.digit_cnt;
    ++gOptEdit.deletions;
    COM_DBG("(Val, Cnt) = (%d, %d)\n", gOptEdit.typed, gOptEdit.digit_cnt);
    return r;
  }
  if (delta == 1) {
    // Keys 1 to 9 type themselves, 10 types 0 and 11 changes the sign, which needs at least one
    // digit.
    for (int key = 1; key <= 11; ++key) {
      if (!keys::ch_pressed(sd, nk, ok, key)) continue;
      if (key == 11) {
        if (gOptEdit.digit_cnt == 0) return kStateRedrawNone;
        gOptEdit.typed = -gOptEdit.typed;
        return opt_arg_change(mon, sd, item, gOptEdit.saved, gOptEdit.changed, delta, 0);
      }
      if (gOptEdit.digit_cnt >= v.width) return kStateRedrawNone;
      const int digit = key == 10 ? 0 : key;
      // A leading zero is not counted, except in a field one digit wide, where it is the whole
      // number.
      const bool counts = !(digit == 0 && gOptEdit.digit_cnt == 0 && v.width != 1);
      if (counts) {
        // Moves from the top slot down so that no digit is overwritten before it is copied: typing
        // 5 after 12 gives 5, 2, 1.
        for (int i = 4; i > 0; --i) gOptEdit.digits[i] = gOptEdit.digits[i - 1];
        gOptEdit.digits[0] = digit;
        ++gOptEdit.digit_cnt;
        gOptEdit.typed = typed_value();
      }
      COM_DBG("(Val, Cnt, Key) = (%d, %d, %d)\n", gOptEdit.typed, gOptEdit.digit_cnt, key);
      if (!counts) return kStateRedrawNone;
      return opt_arg_change(mon, sd, item, gOptEdit.saved, gOptEdit.changed, delta, 0);
    }
  }
  gOptEdit.repeat = 0;
  return kStateRedrawNone;
}

}  // namespace

// One pass of the editor. ENTER is looked at first, then ESC, then UP and DOWN with the wheel,
// then their release, and digit entry gets what is left.
int32_t MenuState_ValueChange(uint64_t nk, uint64_t ok, int mon, StateDesc* sd) {
  if (mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  OptDesc* item = m.cur_node && OptIsPage(m.cur_node) ? m.cur_node->p.cursor : nullptr;
  if (!item || item->kind != kOptValue) return kStateRedrawNone;
  OptValueFields& v = item->v;
  // One mouse action counts per pass, with the left click ahead of the right one and both ahead of
  // the wheel.
  const bool lclick = keys::left_click(m), rclick = !lclick && keys::right_click(m);
  const bool wup = !lclick && !rclick && keys::wheel_up(m);
  const bool wdown = !lclick && !rclick && !wup && keys::wheel_down(m);

  if (keys::pressed(nk, ok, kKeyEnter) || lclick) {
    log_apply(sd, item);
    DVR_KeyBeep();
    const uint32_t brand = sd->brand_id;
    // The question state sets itself as the previous state before it calls back in here, so the
    // same question is not asked twice.
    const bool answered = keys::prev_is(m, kStateChgdatatimeIdx);
    const char* label = OptName(item);
    const char* question = nullptr;
    if (!answered && asks_first(label) && brand != kBrandNoQuestionA && brand != kBrandNoQuestionB)
      question = brand == kBrandPlainQuestion ? "ARE YOU SURE TO APPLY NEW SETTINGS?\n\nENTER: YES      ESC: No"
                                              : MsgTable[language(sd)][kMsgDataMismatch];
    else if (!answered && !strcmp(label, "VGA Resolution") && (sys_flags(sd) & kSysFlagDisplayOut) == 0 &&
             v.arg_vec && v.arg_vec[0] != 0)
      question = MsgTable[language(sd)][kMsgVgaOnly];
    if (question) {
      // The edit scratch is left alone while the box is up, so the answer can still apply the
      // value or put the old one back.
      m.prev_state = m.cur_state.load();
      m.cur_state = &StateFunc_Chgdatatime;
      m.redraw = 0;
      OsdShowMessageBox(mon, 1, 14, 0x2800, 0, "%s", question);
      return kStateBoxShown;
    }
    const int32_t r = apply(mon, sd, m, item);
    if (r >= 0) return r;
    return digit_entry(nk, ok, mon, sd, item);
  }

  if (keys::pressed(nk, ok, kKeyEsc) || rclick) {
    DVR_KeyBeep();
    gOptEdit.repeat = 0;
    back_to_menu(m);
    DVR_OsdClearAll(mon);
    // The marks tell which elements to put back, so they are cleared after this call.
    const int32_t r = opt_arg_retrive(mon, sd, item, gOptEdit.saved, gOptEdit.changed);
    memset(gOptEdit.changed, 0, sizeof(gOptEdit.changed));
    return r;
  }

  // These test the key as held, not as newly pressed, so the value goes on stepping in every pass;
  // UP wins over DOWN.
  const bool up = keys::down(nk, kKeyUp) || wup;
  const bool dn = !up && (keys::down(nk, kKeyDown) || wdown);
  if (up || dn) {
    const uint32_t key = up ? kKeyUp : kKeyDown;
    sd->vc_dir = up ? 1 : -1;
    // A fresh press gives 0, which lets change_int wrap at a limit; a higher count makes it stop
    // there and step faster.
    gOptEdit.repeat = keys::down(ok, key) ? gOptEdit.repeat + 1 : 0;
    // Without this, change_int would take the half-typed number again instead of stepping.
    clear_digits();
    const int delta = v.delta ? v.delta : 1;
    const int r = opt_arg_change(mon, sd, item, gOptEdit.saved, gOptEdit.changed, up ? delta : -delta,
                                 gOptEdit.repeat);
    if (r == 0) return kStateRedrawNone;
    DVR_KeyBeep();
    return r;
  }
  if (keys::down(ok, kKeyUp) || keys::down(ok, kKeyDown)) {
    // Let go: the edited value stops blinking a moment before the next key.
    sd->vc_dir = 0;
    gOptEdit.repeat = 0;
    CLK_SleepMs(kReleasePauseMs);
    return kStateRedrawCursor;
  }
  return digit_entry(nk, ok, mon, sd, item);
}

// Waits for yes or no, then has the editor do the work: ENTER applies the value and ESC restores
// it.
int32_t MenuState_Chgdatatime(uint64_t nk, uint64_t ok, int mon, StateDesc* sd) {
  if (mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  const bool yes = keys::pressed(nk, ok, kKeyEnter) || keys::left_click(m);
  const bool no = !yes && (keys::pressed(nk, ok, kKeyEsc) || keys::right_click(m));
  if (!yes && !no) return kStateRedrawNone;
  // Both states are set before the call: the editor reads prev_state to see that the question was
  // answered.
  m.prev_state = &StateFunc_Chgdatatime;
  m.cur_state = &StateFunc_Menu;
  // Gets the same key words, so the editor sees the ENTER or ESC press itself.
  MenuState_ValueChange(nk, ok, mon, sd);
  if (no && DVR_IsGuiMode(mon, kGuiOwns)) {
    // The front end shows the restored value only when told to reload it.
    OptDesc* node = m.cur_node;
    OptDesc* item = node && OptIsPage(node) ? node->p.cursor : nullptr;
    if (item && item->callback) item->callback(mon, kOptEvLoad, sd, item, 0, 0, 0);
    else COM_DBG("[NULL] point: Don't know who to reinit\n");
  }
  return kStateRedrawAll;
}
