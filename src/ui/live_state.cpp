// Live view (state 13): the root state of every monitor. The checks that
// come before any key (lockout, pointer, ESC hold, the login gate, the
// service sequence), then one row per key.
#include <cstring>

#include "board/audio_route.h"
#include "board/board_up_ops.h"
#include "board/dsp_setup.h"
#include "board/fpga.h"
#include "board/fpga_display.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/byte_order.h"
#include "common/state/state_desc.h"
#include "core/audio_path.h"
#include "core/buzzer.h"
#include "core/config_accessors.h"
#include "core/core_accessors.h"
#include "core/osd_redraw.h"
#include "core/playback.h"
#include "core/user_priv.h"
#include "ui/menu_states.h"
#include "ui/ch_info.h"
#include "ui/gui_presence.h"
#include "ui/keymap.h"
#include "ui/live_ops.h"
#include "ui/menu_tree.h"
#include "ui/mouse_ctl.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/rec_status.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

using namespace live;

namespace {

constexpr int kMsgLockout = 148;
constexpr int kMsgFreeze = 91;
constexpr int kMsgSequence = 92;
constexpr int kMsgCallMode = 93;
constexpr int kMsgZoom = 94;
constexpr int kMsgDome = 95;
constexpr int kMsgCallHelp = 58;
constexpr int kMsgOverwrite = 115;
constexpr int kMsgDeterrent = 206;
constexpr int kMsgTwoWay = 207;
constexpr int kMsgIntercom = 216;
constexpr int64_t kLockoutSec = 120;

// Requests waiting for a login (gLiveRequest).
enum { kReqNone = 0, kReqMenu = 1, kReqPb = 2, kReqGoto = 3, kReqDome = 4, kReqCopy = 5, kReqCall = 6, kReqCovert = 10 };
// Functions of the privilege table.
constexpr int kFuncPb = 0, kFuncDome = 1, kFuncCall = 3, kFuncCopy = 4, kFuncMenu = 5;

// The service sequence: eight arrow presses.
constexpr uint32_t kServiceKeys[8] = {kKeyUp, kKeyUp, kKeyDown, kKeyDown, kKeyLeft, kKeyRight, kKeyLeft, kKeyRight};
constexpr uint32_t kArrows = kKeyUp | kKeyDown | kKeyLeft | kKeyRight;

// Shared by every monitor, as the one live view is.
int64_t g_esc_time = 0;
// Set by an ESC press and cleared once the hold has toggled the key lock, so one long hold toggles
// it only once.
bool g_esc_held = false;
// Brand 14's choice of what the call monitor shows.
enum { kChoiceIdle, kChoiceOpen, kChoiceMade };
// Only kChoiceOpen is tested; idle and made both let the next CALL open the choice again.
int g_call_choice = kChoiceIdle;

const char* const kCaller = "StateFunc_Live";

// Looks the table up at each call, so a replaced entry is used from the next call on.
tLiveOps& ops() { return *UI_LiveOps(); }

// A layout index out of range falls back to the channel list of layout 0.
void redraw_live(StateDesc* sd, int mon) {
  MonDesc& m = sd->mon[mon];
  OsdShowChInfo(mon, sd, m.ch_list[m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0]);
  OsdUpdateStatusIcons(sd);
}

// The user as a held ESC leaves them: logged out with access control on,
// the fixed full level without it. The layouts follow a level change, since
// covert channels may show or hide.
void esc_logout(StateDesc* sd, int mon) {
  MonDesc& m = sd->mon[mon];
  const int old = m.auth_level;
  // Any bit set in the access byte logs the user out, while password_on looks at bit 0 alone.
  // Without a configuration the byte reads 0 and the user gets the full rank.
  if (access_byte(sd)) {
    m.login = 0;
    m.auth_level = 0;
  } else {
    m.login = kPrivRankMax;
    m.auth_level = 8;
  }
  // esc_hold calls this again and again while ESC stays down, so the redraw and the new layout run
  // only when the level really changed.
  if (old != m.auth_level) {
    redraw_live(sd, mon);
    apply_layout(sd, mon, kCaller);
  }
}

// The bit is active low like the keys: cleared, it marks the map as fake.
bool fake(Keymap n) { return !(n.w1 & kKm1Fake); }

// Gives the key whose press replays a pending request. An unknown request gives 0, and replay then
// builds a map with no key down.
uint32_t request_key(int req) {
  switch (req) {
    case kReqMenu: return kKeyMenu;
    case kReqPb: case kReqCovert: return kKeyPb;
    case kReqGoto: return kKeyGoto;
    case kReqDome: return kKeyDome;
    case kReqCopy: return kKeyCopy;
    case kReqCall: case 7: case 8: return kKeyCall;
    case 9: return kKeySeq;
    default: return 0;
  }
}

// The first child of the page the user's rank reaches, as the cursor.
void cursor_to_first_allowed(OptDesc* page, int rank) {
  // The children form a ring, so the walk ends on coming back to the head, or at a null link.
  // Hidden children and those above the rank are passed over; when none fits, the cursor stays
  // where it was.
  if (!OptIsPage(page) || !page->p.child_head) return;
  OptDesc* c = page->p.child_head;
  do {
    if (!c->vis_hidden && c->level <= rank) {
      page->p.cursor = c;
      return;
    }
    c = c->next;
  } while (c && c != page->p.child_head);
}

// ---- the checks before any key ----

// 1: the login lockout. -1: go on.
int lockout(Keymap n, Keymap p, int mon, StateDesc* sd) {
  // State 0 means no lockout. State 3 waits for the keys to be released and then shows the
  // message, state 4 is the running lockout, and state 5 is the same with a refusal box on screen.
  // Only states above 3 expire: with lockout_time 1000, the first call at 1120 or later clears
  // them.
  MonDesc& m = sd->mon[mon];
  if (sd->model_id == 9 || sd->model_id == 16 || m.lockout_state == 0) return -1;
  const int64_t t = now_sec();
  if (m.lockout_state > 3 && t - m.lockout_time >= kLockoutSec) {
    m.lockout_state = 0;
    OsdClearScreen(mon, 1, 0, 0, 0, 0);
    m.redraw = 3;
    return kStateRedrawAll;
  }
  if (m.lockout_state == 3) {
    if (n.w0 != 0xFFFFFFFFu) return kStateRedrawNone;  // until no key is held
    OsdShowMessageBox(mon, 1, 2, 16, 0, "%s", msg(sd, kMsgLockout));
    m.lockout_state = 4;
    DVR_ClrOsdBusyBit(0);
    DVR_ClrOsdBusyBit(2);
    m.prev_state = &StateFunc_Live;
    m.cur_state = &StateFunc_AnyKeyReturn;
    return kStateBoxShown;
  }
  // The refusal box lasts until the next call, which clears it whatever keys it carries and goes
  // back to state 4.
  if (m.lockout_state == 5) {
    m.lockout_state = 4;
    OsdClearScreen(mon, 1, 0, 0, 0, 0);
    return kStateRedrawAll;
  }
  m.cur_node = nullptr;
  const bool locked = keys_locked(sd);
  if (locked) OsdShowKeyLockIcon(sd, 1);
  const bool virt0 = KM_Virt(n) == 0 && KM_Virt(p) != 0;
  // MENU is refused during the lockout; PB, GOTO, DOME and virtual key 0 are refused only when the
  // keys are locked as well. Other keys go on to the normal handling.
  if (pressed(n, p, kKeyMenu) ||
      (locked && (pressed(n, p, kKeyPb) || pressed(n, p, kKeyGoto) || pressed(n, p, kKeyDome) || virt0))) {
    OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", msg(sd, kMsgLockout));
    m.lockout_state = 5;
    return kStateBoxShown;
  }
  return -1;
}

// 0 (or a result): the pointer event; -1 go on with *n as the toolbar left it.
int pointer(Keymap* n, int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  // While a login request is pending the event stays unread, so the request is dealt with first
  // and the click is kept for a later call.
  if (!m.ptr_evt.load() || sd->live_request) return -1;
  m.ptr_evt = 0;
  const uint32_t w = m.mouse.load();
  if (right_change(w) == 1) {
    esc_logout(sd, mon);
    OsdUpdateStatusIcons(sd);
    DrawVirtualMenu(mon, sd, n);
    return kStateRedrawNone;
  }
  // Anything but a new left press only updates the toolbar; a left press alone can go on to act as
  // a key.
  if (left_change(w) != 1) {
    DrawVirtualMenu(mon, sd, n);
    return kStateRedrawNone;
  }
  if (DrawVirtualMenu(mon, sd, n) == 0) return -1;
  const int wins = win_count(m, m.sp_mode_idx);
  if (wins <= 1) {
    // In a single view the click becomes a MODE press with the toolbar bit down. That bit makes
    // key_mode take req_sp_mode, here the layout shown before, instead of the next one in turn.
    n->w0 &= ~kKeyMode;
    n->w1 &= ~kKm1Toolbar;
    m.req_sp_mode = m.prev_sp_mode_idx;
    return -1;
  }
  // The windows are taken as a square grid with the smallest side that holds them all, so 7
  // windows give side 3. With 9 windows on 480 lines a cell is 240 by 160, and a click at (250,
  // 170) falls in column 1, row 1, which is window 4.
  int side = 1;
  while (side * side < wins) ++side;
  const float height = sd->vstd ? 576.f : 480.f;
  const float cw = 720.f / side, chh = height / side;
  const int col = static_cast<int>(m.ptr_x / cw), row = static_cast<int>(m.ptr_y / chh);
  const float cx = m.ptr_x - col * cw;
  // Clicks closer than 5 pixels to an inner column border are ignored; the outer edges have no
  // such margin. A pointer at x 720 gives col equal to side and is dropped here, before it could
  // index the list.
  if ((col > 0 && cx < 5) || (col < side - 1 && cw - cx < 5) || col >= side || row >= side) return -1;
  const int win = row * side + col;
  const uint8_t* list = m.ch_list[m.sp_mode_idx];
  if (!list || win >= wins) return -1;
  // The list counts channels from 0 and the keys count from 1. ch_press ignores key numbers above
  // 16, so such a window does not react to the click.
  ch_press(sd, n, list[win] + 1);
  return -1;
}

// The ESC press and hold: 0 when it took the map, -1 otherwise.
int esc_hold(Keymap n, Keymap p, int mon, StateDesc* sd) {
  // The press only starts the clock; the logout comes with the next map that still has ESC down.
  if (pressed(n, p, kKeyEsc)) {
    g_esc_time = now_sec();
    g_esc_held = true;
    return kStateRedrawNone;
  }
  if (!held(n, p, kKeyEsc) || !g_esc_held) return -1;
  esc_logout(sd, mon);
  OsdUpdateStatusIcons(sd);
  sd->service_step = 0;
  const bool lock_turned_on = !(n.w1 & kKm1Lock) && (p.w1 & kKm1Lock);
  // The key lock toggles only while the password login is off. Seconds are whole, so a press noted
  // at 10 toggles it at 15 but not at 14; a lock bit newly down in this map does it at once.
  if (!password_on(sd) && (now_sec() - g_esc_time > 4 || lock_turned_on)) {
    const bool lock = !keys_locked(sd);
    DVR_KeyBeep();
    OsdShowKeyLockIcon(sd, lock ? 1 : 0);
    set_keys_locked(sd, lock);
    save_config(sd);
    // Later maps of the same hold now return -1 and reach the other keys again.
    g_esc_held = false;
  }
  return kStateRedrawNone;
}

// A protected key: 1 when the action may run now, else *result holds the
// routine's answer.
bool gate(int req, int func, Keymap n, int mon, StateDesc* sd, int32_t* result) {
  MonDesc& m = sd->mon[mon];
  // A fake map that gets this far is a replay made after the login, so it passes; asking again
  // would loop. Everything also passes while the command loop is not running.
  if (!sd->cmd_loop_running.load() || fake(n)) return true;
  const bool locked = keys_locked(sd);
  if (!locked && !(m.login == 0 && access_byte(sd))) return true;
  sd->live_request = req;
  // A user who is not logged in still passes when the function's privilege entry is 0 or there is
  // no function. With the keys locked even these are held back.
  if (!locked && (func < 0 || DVR_GetFuncPriv(func) == 0)) {
    sd->live_request = kReqNone;
    return true;
  }
  // live_request stays set while the password is typed; replay reads it afterwards to know which
  // key to press.
  if (password_on(sd)) {
    OsdClearChInfo(mon, sd);
    m.redraw = 0;
    if (req == kReqMenu) {
      DVR_SetOsdBusyBit(mon == 0 ? 0 : 2);
      fpga_set_led_menu(mon, 1);
    }
    *result = EnterPasswdMenu(mon, sd);
    return false;
  }
  COM_DBG("Key Locked!! Unlock Key via hold ESC first.\n");
  // No login follows, so the request is dropped. Left set, it would make pointer ignore each click
  // and could be replayed by a later fake map.
  sd->live_request = kReqNone;
  *result = kStateRedrawNone;
  return false;
}

// Brand 14 plays back covert cameras only to a user cleared for them: with
// the protection on and nobody so cleared on the monitor, PB first asks for
// a login, and the login replays PB. True when it did; *result holds the
// routine's answer.
bool covert_login(Keymap n, int mon, StateDesc* sd, int32_t* result) {
  if (sd->brand_id != 14 || !sd->cmd_loop_running.load() || fake(n)) return false;
  // Fake maps have already returned above, so a replayed PB cannot ask for the login a second
  // time.
  if (!DVR_CovertProtected() || DVR_CovertAuthorized(mon)) return false;
  COM_DBG("DVR_ADVANCE_PRIVILEGE_IDX_COVERT_CAM\n");
  // This request replays as PB, just as kReqPb does, but keeps its own number so the two can be
  // told apart while it is pending.
  sd->live_request = kReqCovert;
  OsdClearChInfo(mon, sd);
  sd->mon[mon].redraw = 0;
  *result = EnterPasswdMenu(mon, sd);
  return true;
}

// The replay of a request after the login: only the request's own key,
// whatever else the map carries.
void replay(Keymap* n, Keymap* p, int mon, StateDesc* sd) {
  // The new map has just the request's key and the fake bit down, and the previous map has nothing
  // down. So pressed sees a fresh press, and gate and covert_login let it through.
  const int req = sd->live_request;
  const uint32_t key = request_key(req);
  COM_DBG("Mon%02d : (privilege, lock_key_sts) = (%d, %d)\n", mon, sd->mon[mon].login, req);
  *n = Keymap{0xFFFFFFFFu & ~key, 0xFFFFFFFFu & ~kKm1Fake};
  *p = RELEASE_KEYMAP;
  DVR_PrintKeymap("replay", *n);
  // Cleared so that the request runs once; Routine_Live treats a further fake map as an ordinary
  // one.
  sd->live_request = kReqNone;
  save_config(sd);
  OsdUpdateStatusIcons(sd);
}

// The service sequence; 1 when it took the key.
bool service_sequence(Keymap n, Keymap p, int mon, StateDesc* sd) {
  uint32_t newly = 0;
  // Collects all the keys newly down in this map. The loop ends when the shift pushes the bit out
  // of the 32-bit word. Two keys pressed together give a value that matches no single-key step.
  for (uint32_t bit = 1; bit; bit <<= 1)
    if (pressed(n, p, bit)) newly |= bit;
  if (!newly) return false;
  int& step = sd->service_step;
  // A wrong key starts the sequence over, but Up already counts as its first step: after Up, Up,
  // Up the step is 1, so Up and then Down continue it. The false result leaves the key its normal
  // action.
  if (newly != kServiceKeys[step < 8 ? step : 0]) {
    step = newly == kServiceKeys[0] ? 1 : 0;
    return false;
  }
  // The first seven matches only count up and swallow the arrow; the eighth goes on below.
  if (++step < 8) return (newly & kArrows) != 0;
  step = 0;
  MonDesc& m = sd->mon[mon];
  // With the login on, only a user who already has the top rank gets it.
  if (password_on(sd) && m.login < kPrivRankMax) {
    COM_DBG("Mon%02d : service level refused (privilege %d)\n", mon, m.login);
    return true;
  }
  // Holding ESC ends this level, because esc_logout overwrites both values.
  m.login = 100;
  m.auth_level = 9;
  OsdUpdateStatusIcons(sd);
  return true;
}

// ---- the keys ----

int32_t key_menu(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  OsdClearChInfo(mon, sd);
  m.redraw = 0;
  // Only monitor 0 stops playback here, and only when the query does not answer 7.
  if (mon == 0 && ops().Playback_IssueCommand(kCaller, kPbCmdQuery, 1000, 0, nullptr, mon) != 7)
    ops().Playback_IssueCommand(kCaller, kPbCmdStop, 1000, 0, nullptr, mon);
  fpga_set_led_menu(mon, 1);
  DVR_SetOsdBusyBit(mon == 0 ? 0 : 2);
  if (mon == 1) DVR_SetOsdBusyBit(5);
  OptDesc* page = FindOptByName("Main Menu");
  m.cur_node = page;
  SetMonPalette(mon, sd, GetOptPalette(mon, sd));
  // prev_state is left as it was, unlike in key_goto, which goes through enter.
  m.cur_state = &StateFunc_Menu;
  // Uses the rank in force now, so after a login the cursor starts on an entry that user can
  // reach.
  cursor_to_first_allowed(page, m.login);
  return kStateRedrawAll;
}

// Stops any playback and starts it afresh. The layout, audio route, state and resume record change
// only after the start succeeded, so a failed start leaves the monitor in live view.
int32_t key_pb(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  SetMonPalette(mon, sd, GetOptPalette(mon, sd));
  m.redraw = 5;
  ops().Playback_IssueCommand(kCaller, kPbCmdStop, 1000, 0, nullptr, mon);
  // Waits for the query to answer 0, for at most 100 rounds of 50 ms, which is 5 seconds plus the
  // time of the queries. The start is tried even when the wait runs out.
  for (int i = 0; i < 100 && ops().Playback_IssueCommand(kCaller, kPbCmdQuery, 1000, 0, nullptr, mon) != 0; ++i)
    CLK_SleepMs(50);
  if (ops().Playback_IssueCommand(kCaller, kPbCmdStart, 1000, 0, nullptr, mon) != 0) {
    m.redraw = 3;
    redraw_live(sd, mon);
    if (keys_locked(sd)) OsdShowKeyLockIcon(sd, 1);
    return kStateRedrawNone;
  }
  // These are the split steps of apply_layout, done here because that function would also set a
  // live audio route on monitor 0. Playback takes route 2 for one window and 3 for several.
  m.disp_cnt = 0;
  ops().platform_split_disp(sd, mon);
  sd->audio.route = win_count(m, m.sp_mode_idx) == 1 ? 2 : 3;
  DVR_SetAudioState(kCaller, 0, &sd->audio);
  ops().Playback_IssueCommand(kCaller, kPbCmdRefresh, 1000, 0, nullptr, mon);
  enter(m, &StateFunc_Playback);
  m.cur_node = nullptr;
  save_resume(sd, mon, 1);
  fpga_set_led_play(mon, 1);
  return kStateRedrawNone;
}

int32_t key_goto(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  ops().Playback_IssueCommand(kCaller, kPbCmdStop, 1000, 0, nullptr, mon);
  OsdClearChInfo(mon, sd);
  fpga_set_led_search(mon, 1);
  OptDesc* page = FindOptByName("Search");
  m.cur_node = page;
  SetMonPalette(mon, sd, GetOptPalette(mon, sd));
  // Must run before the page is called below, since it is what puts the state the page was opened
  // from into prev_state.
  enter(m, &StateFunc_Menu);
  // The page fills its times and notes where it was opened from.
  if (page) UI_SettleCursor(page, m);
  OptCall(page, mon, kOptEvEnter, sd, 0);
  return kStateRedrawAll;
}

int32_t key_pause(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  fpga_set_disp_freeze(mon, 1);
  // Decoding is switched off only on units that have IP channels.
  if (sd->total_ipcam > 0) DVR_SetDecode(0);
  m.cur_node = nullptr;
  enter(m, &StateFunc_Freeze);
  OsdShowStateInfo(mon, msg(sd, kMsgFreeze), 3, 0);
  SetGuiStatusIcon(mon, 3, 2);
  fpga_set_led_freeze(mon, 1);
  return kStateRedrawAll;
}

int32_t key_enter(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  if (sd->brand_id == 254 || sd->brand_id == 5) return kStateRedrawNone;
  // This is the channel layout 0 last pointed at, not the first window of the split on screen.
  const int full = m.ch_list[0] ? *m.ch_list[0] : 0;
  if (full >= sd->total_chnr + sd->total_ipcam) return kStateRedrawNone;
  DVR_KeyBeep();
  OsdClearChInfo(mon, sd);
  if (win_count(m, m.sp_mode_idx) > 1) {
    // Remembered so that a click in the single view can go back to this split.
    m.prev_sp_mode_idx = m.sp_mode_idx;
    set_full_channel(m, full);
    apply_layout(sd, mon, kCaller);
  } else {
    // Already a single view, so ENTER goes one step further, into zoom with no offset.
    ops().platform_zoom_disp(sd, mon, 0, 0);
    m.zoom = 1;
    fpga_set_led_enter(mon, 1);
    enter(m, &StateFunc_ZoomIn);
    OsdClearStatusSlot(mon, 0);
    OsdShowStateInfo(mon, msg(sd, kMsgZoom), 3, 0);
    SetGuiStatusIcon(mon, 3, 3);
  }
  save_resume(sd, mon, 0);
  redraw_live(sd, mon);
  return kStateRedrawAll;
}

int32_t key_mode(Keymap n, int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  if (m.layout_cnt <= 0) return kStateRedrawNone;
  DVR_KeyBeep();
  int next = TakePendingSplitPage();
  // A pending split page comes first, then the layout requested along with the toolbar bit, and
  // otherwise the next in turn: with 5 layouts, index 4 goes on to 0. A page of 0 means none is
  // pending.
  if (!next) next = !(n.w1 & kKm1Toolbar) ? m.req_sp_mode : (m.sp_mode_idx + 1) % m.layout_cnt;
  // A requested index may not fit this monitor, so it is checked before the lists are read with
  // it.
  if (next < 0 || next >= m.layout_cnt) next = 0;
  m.prev_sp_mode_idx = m.sp_mode_idx;
  m.sp_mode_idx = next;
  save_resume(sd, mon, 0);
  apply_layout(sd, mon, kCaller);
  // apply_layout does this for monitor 0 only; this call covers the other monitors.
  audio_follow(sd, mon, kCaller);
  redraw_live(sd, mon);
  return kStateRedrawNone;
}

int32_t key_seq(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  // The last layout cannot be sequenced. A monitor without layouts stops here too, as its index 0
  // is above -1.
  if (m.sp_mode_idx >= m.layout_cnt - 1) return kStateRedrawNone;
  DVR_KeyBeep();
  fpga_set_led_seq(mon, 1);
  ops().DVR_SetSeqMode(mon, sd, 1);
  OsdClearStatusSlot(mon, 0);
  RedrawVirtualMenu(sd);
  OsdShowStateInfo(mon, msg(sd, kMsgSequence), 3, 0);
  if (DVR_IsGuiMode(mon, kGuiOwns)) SetGuiStatusIcon(mon, 3, 4);
  enter(m, &StateFunc_Seq);
  save_resume(sd, mon, 0);
  return kStateRedrawNone;
}

// The call monitor's help box: its channel range and how to choose.
void show_call_help(int mon, StateDesc* sd) {
  char help[256];
  // The message is itself the format, so the text of each language must take exactly one value,
  // the channel count. Longer text is cut to 255 characters.
  snprintf(help, sizeof help, msg(sd, kMsgCallHelp), sd->total_chnr);
  OsdShowMessageBox(mon, 1, 2, 0x40000, 16, "%s", help);
}

// SEQ lights when the call monitor runs the sequence, CALL otherwise.
void light_call_led(int mon, StateDesc* sd) {
  // 255 in this byte stands for the sequence, the same value call_choice passes on for SEQ.
  if (sd->pCfg && sd->pCfg->raw[kCfgCallMonCh] == 255) fpga_set_led_seq(mon, 1);
  else fpga_set_led_call(mon, 1);
}

int32_t key_call(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  enter(m, &StateFunc_Call);
  OsdClearChInfo(mon, sd);
  OsdClearStatusSlot(mon, 0);
  ClearGuiStatusIcon(mon, 4);
  OsdShowStateInfo(mon, msg(sd, kMsgCallMode), 3, 0);
  // CALL shows the last layout. Without the check a monitor with no layouts would get index -1.
  if (m.layout_cnt > 0) {
    m.prev_sp_mode_idx = m.sp_mode_idx;
    m.sp_mode_idx = m.layout_cnt - 1;
  }
  apply_layout(sd, mon, kCaller);
  audio_follow(sd, mon, kCaller);
  DVR_SetOsdBusyBit(mon == 0 ? 6 : 7);
  sd->call_sel = 6;
  if (sd->bPureNVR == 1) {
    OsdShowMessageBox(mon, 1, 2, 0x40000, 16, "%s", "Sequence setup not valid in pure NVR");
  } else if (ops().fpga_ext_audio_box_present()) {
    char help[256];
    snprintf(help, sizeof help, msg(sd, kMsgCallHelp), sd->total_chnr);
    OsdShowMessageBox(mon, 1, 2, 0x40000, 16, "%sPress < or > Key To Change Moniter", help);
  } else {
    show_call_help(mon, sd);
  }
  light_call_led(mon, sd);
  return kStateRedrawNone;
}

// Brand 14 keeps live view on the main monitor while the user picks the call
// monitor's channel or sequence. Its CALL key reaches live view as virtual
// key 1 (the key loop's brand conversion); -1: the map is not the choice's.
int32_t call_choice(Keymap n, Keymap p, int mon, StateDesc* sd) {
  // While the choice is closed, only CALL is taken and other maps go on to the live keys. While it
  // is open, each map is taken: SEQ gives 255, channel key k gives k - 1, CALL or ESC gives up,
  // and anything else is swallowed.
  MonDesc& m = sd->mon[mon];
  const bool call = pressed(n, p, kKeyCall) || (KM_Virt(n) == 1 && KM_Virt(p) != 1);
  if (g_call_choice != kChoiceOpen) {
    if (!call) return -1;
    DVR_KeyBeep();
    g_call_choice = kChoiceOpen;
    OsdClearChInfo(mon, sd);
    OsdClearStatusSlot(mon, 0);
    OsdShowStateInfo(mon, msg(sd, kMsgCallMode), 3, 0);
    show_call_help(mon, sd);
    light_call_led(mon, sd);
    return kStateRedrawNone;
  }
  int ch = -1;
  if (pressed(n, p, kKeySeq)) ch = 0xFF;
  // The lowest channel key wins, and the loop is skipped when SEQ has already set ch.
  for (int k = 1; ch < 0 && k <= ch_key_count(sd); ++k)
    if (ch_pressed(sd, n, p, k)) ch = k - 1;
  if (ch < 0 && !call && !pressed(n, p, kKeyEsc)) return kStateRedrawNone;
  // Made or given up: the prompt goes, live view is whole again.
  g_call_choice = ch < 0 ? kChoiceIdle : kChoiceMade;
  if (ch < 0) DVR_KeyBeep();
  // Both lights go out because light_call_led may have lit either one.
  fpga_set_led_call(mon, 0);
  fpga_set_led_seq(mon, 0);
  OsdClearStatusSlot(mon, 0);
  m.redraw = 3;
  if (ch < 0) return kStateRedrawAll;
  const int32_t r = StateFunc_Call_Background(ch, sd);
  // A login the choice needs has the screen now.
  return m.cur_state.load() == &StateFunc_Live ? kStateRedrawAll : r;
}

int32_t key_dome(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  OsdClearChInfo(mon, sd);
  // A split is first reduced to the channel of layout 0, as in key_enter, so the resume record
  // saved below holds the single view.
  if (win_count(m, m.sp_mode_idx) > 1) {
    m.prev_sp_mode_idx = m.sp_mode_idx;
    set_full_channel(m, m.ch_list[0] ? *m.ch_list[0] : 0);
    apply_layout(sd, mon, kCaller);
  }
  enter(m, &StateFunc_Dome);
  save_resume(sd, mon, 0);
  ShowDomeHintScreen(mon, static_cast<int>(sd->brand_id));
  OsdClearStatusSlot(mon, 0);
  OsdShowStateInfo(mon, msg(sd, kMsgDome), 3, 0);
  SetGuiStatusIcon(mon, 3, 5);
  redraw_live(sd, mon);
  fpga_set_led_dome(mon, 1);
  DVR_SetOsdBusyBit(mon == 0 ? 1 : 3);
  if (mon == 1) DVR_SetOsdBusyBit(5);
  return kStateRedrawNone;
}

int32_t key_dd(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  fpga_set_led_dd(mon, 1);
  m.cur_node = nullptr;
  enter(m, &StateFunc_SendDigitalDeterrent);
  DVR_SetDeterrentMode(1);
  // In a split the clip still goes to one channel only, that of the first window.
  DVR_PlayDeterrentClip(first_ch(m), 0, 0);
  char text[256];
  snprintf(text, sizeof text, msg(sd, kMsgDeterrent), "follow event setup");
  OsdShowMessageBox(mon, 1, 14, 0, 16, "%s", text);
  return kStateBoxShown;
}

int32_t key_channel(int k, int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  uint8_t ch = static_cast<uint8_t>(k - 1);
  // On an IP camera page the key's number is replaced by the channel it maps to; a negative answer
  // means there is none for this key.
  if (m.ipcam_page && DVR_MapChKeyToIPCam(&m, &ch) < 0) return kStateRedrawNone;
  // Local and IP channels share one numbering: with 16 local and 4 IP channels, 0 to 19 pass.
  if (ch >= sd->total_chnr + sd->total_ipcam) return kStateRedrawNone;
  DVR_KeyBeep();
  COM_DBG("Mon%02d Full channel change ch%02d -> ch%02d\n", mon, first_ch(m) + 1, ch + 1);
  m.prev_sp_mode_idx = m.sp_mode_idx;
  set_full_channel(m, ch);
  apply_layout(sd, mon, kCaller);
  save_resume(sd, mon, 0);
  redraw_live(sd, mon);
  return kStateRedrawNone;
}

int32_t key_intercom(int k, int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  *UI_IntercomChannel() = k;
  fpga_set_led_intercom(mon, 1);
  enter(m, &StateFunc_Intercom);
  const bool dd_brand = sd->brand_id == 2 || sd->brand_id == 7;
  char text[256];
  snprintf(text, sizeof text, msg(sd, dd_brand ? kMsgTwoWay : kMsgIntercom), k);
  OsdShowMessageBox(mon, 1, 14, 0x40000, 0, "%s", text);
  // The audio channel counts from 0, so key 3 selects audio channel 2.
  sd->audio.route = 7;
  sd->audio.ach = static_cast<uint8_t>(k - 1);
  DVR_SetAudioState("StateFunc_Live", 0, &sd->audio);
  return kStateRedrawNone;
}

// The record key: manual recording on or off, asking first when the disk
// is full and nothing may be overwritten.
int32_t key_record(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  if (!sd->pCfg || UI_RecStatusOps()->get_hd_quantity() <= 0) return kStateRedrawNone;
  uint8_t* raw = sd->pCfg->raw;
  uint32_t mode = rd_be32(raw, kCfgRecMode);
  const bool on = mode & 0x80;
  const bool full = DVR_GetDiskFullState() != 0;
  DVR_KeyBeep();
  // With a full disk the user is asked first, except when switching on with overwriting allowed.
  // The mode is still unchanged when the confirmation state takes over.
  if ((on && full) || (!on && full && !(mode & kRecModeOverwrite))) {
    enter(m, &StateFunc_ConfirmOverwrite);
    OsdShowMessageBox(mon, 1, 14, 0x40000, 0, "%s", msg(sd, kMsgOverwrite));
    return kStateRedrawNone;
  }
  if (on) {
    mode &= ~0x80u;
    fpga_set_led_copy(mon, 0);
  } else {
    mode |= 0x80u;
  }
  // The word must be back in the configuration before it is saved, and the schedule is updated
  // after that.
  wr_be32(raw, kCfgRecMode, mode);
  save_config(sd);
  // The hook may be null, in which case only the configuration changes.
  if (BOARD_UpOps()->Update_RecSchedule) BOARD_UpOps()->Update_RecSchedule();
  OsdShowRecStatus();
  return kStateRedrawAll;
}

int32_t key_copy(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  if (sd->brand_id == 14) {
    DVR_KeyBeep();
    enter(m, &StateFunc_ArchiveSelection);
    m.cur_node = nullptr;
    m.redraw = 0;
    OsdShowMessageBox(mon, 1, 3, 0x18000008, 0, "%s",
                      "Quick Archive\nInsert Media and press the \nARCHIVE button to begin\narchiving most recent "
                      "video\n\nor\n\nPress the ENTER button to\nenter Archive Menu\n");
    return kStateRedrawNone;
  }
  if (sd->brand_id == 245 || sd->brand_id == 195) {
    DVR_KeyBeep();
    // Switches between 1 and 2; a value other than 1 becomes 1, so a mode never set before starts
    // there.
    sd->manual_rec_mode = sd->manual_rec_mode.load() == 1 ? 2 : 1;
    OptCall(FindOptByName("Preset Config"), mon, kOptEvApply, sd, 0);
    if (BOARD_UpOps()->Update_RecSchedule) BOARD_UpOps()->Update_RecSchedule();
    OsdShowRecStatus();
  }
  return kStateRedrawNone;
}

}  // namespace

// Handles one key map for one monitor. The checks run in a fixed order and the first to take the
// map ends the call; after them the first matching key row runs. Several keys pressed together
// therefore cause one action, and the order of the rows decides which.
int32_t Routine_Live(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  if (mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  Keymap n = KM_FromU64(keymap), p = KM_FromU64(prev_keymap);
  MonDesc& m = sd->mon[mon];

  const int lo = lockout(n, p, mon, sd);
  if (lo >= 0) return lo;
  const int pt = pointer(&n, mon, sd);
  if (pt >= 0) return pt;
  // The choice takes its ESC before the ESC hold would log the user out.
  if (sd->brand_id == 14 && !fake(n)) {
    // A result of -1 lets the map go on to the ordinary keys.
    const int32_t c = call_choice(n, p, mon, sd);
    if (c >= 0) return c;
  }
  if (esc_hold(n, p, mon, sd) >= 0) return kStateRedrawNone;
  // A replay only ever carries the request's own key.
  if (fake(n) && sd->live_request) replay(&n, &p, mon, sd);
  else if (fake(n)) n.w1 |= kKm1Fake;  // nothing pending: a map like any other
  if (service_sequence(n, p, mon, sd)) return kStateRedrawNone;
  m.cur_node = nullptr;

  int32_t r = kStateRedrawNone;
  const bool virt_new = KM_Virt(n) != KM_Virt(p);
  const bool virt0 = virt_new && KM_Virt(n) == 0;
  // Virtual keys 1 and 2 act as PB. On brand 14 an ordinary map with a new 1 does not get here,
  // since call_choice has taken it.
  const bool virt_pb = virt_new && (KM_Virt(n) == 1 || KM_Virt(n) == 2);
  if (pressed(n, p, kKeyMenu)) return gate(kReqMenu, kFuncMenu, n, mon, sd, &r) ? key_menu(mon, sd) : r;
  if (pressed(n, p, kKeyPb) || virt_pb) {
    // Must come before gate, which would let a logged-in user through without looking at the
    // covert clearance.
    if (covert_login(n, mon, sd, &r)) return r;
    return gate(kReqPb, kFuncPb, n, mon, sd, &r) ? key_pb(mon, sd) : r;
  }
  // GOTO shares the privilege entry of PB but has its own request, so that the replay presses
  // GOTO.
  if (pressed(n, p, kKeyGoto)) return gate(kReqGoto, kFuncPb, n, mon, sd, &r) ? key_goto(mon, sd) : r;
  if (pressed(n, p, kKeyPause)) return key_pause(mon, sd);
  if (pressed(n, p, kKeyEnter)) return key_enter(mon, sd);
  if (pressed(n, p, kKeyMode)) return key_mode(n, mon, sd);
  if (pressed(n, p, kKeySeq)) return key_seq(mon, sd);
  if (pressed(n, p, kKeyCall)) return gate(kReqCall, kFuncCall, n, mon, sd, &r) ? key_call(mon, sd) : r;
  if (pressed(n, p, kKeyDome)) return gate(kReqDome, kFuncDome, n, mon, sd, &r) ? key_dome(mon, sd) : r;
  if (pressed(n, p, kKeyDd)) return key_dd(mon, sd);
  if (pressed(n, p, kKeyCopy)) {
    if (sd->brand_id == 245 || sd->brand_id == 195)
      return gate(kReqCopy, kFuncCopy, n, mon, sd, &r) ? key_copy(mon, sd) : r;
    return key_copy(mon, sd);
  }
  if (virt0) {
    // On brands 254 and 5, users at level 0 or with rank 50 go through the gate; on other brands
    // the record key acts at once.
    const bool guarded = (sd->brand_id == 254 || sd->brand_id == 5) && (m.auth_level == 0 || m.login == 50);
    if (guarded && !gate(kReqCopy, kFuncCopy, n, mon, sd, &r)) return r;
    return key_record(mon, sd);
  }
  const int keys = ch_key_count(sd);
  for (int k = 1; k <= keys; ++k)
    if (ch_pressed(sd, n, p, k)) return key_channel(k, mon, sd);
  if (mon == 0 && sd->brand_id != 239 && ops().fpga_audio_box_present()) {
    // Reached only when no row above matched. The press itself went to key_channel in an earlier
    // map, and the key still being down opens the intercom. The loop starts at 2, so key 1 has no
    // intercom.
    for (int k = 2; k <= keys; ++k)
      if (ch_down(sd, n, k) && ch_down(sd, p, k)) return key_intercom(k, mon, sd);
  }
  return kStateRedrawNone;
}
