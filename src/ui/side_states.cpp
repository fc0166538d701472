// The short states live view passes through (zoom, freeze, intercom, the
// overwrite question, the entry into a list page) and the two requests
// the serial keyboards and the front end make of it.
#include <cstdio>
#include <ctime>

#include "board/audio_route.h"
#include "board/board_up_ops.h"
#include "board/dsp_setup.h"
#include "board/fpga.h"
#include "board/fpga_display.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/buzzer.h"
#include "core/playback.h"
#include "core/rec_store.h"
#include "core/seq_mode.h"
#include "store/store_state.h"
#include "core/user_priv.h"
#include "ui/ch_info.h"
#include "ui/gui_presence.h"
#include "ui/keymap.h"
#include "ui/live_ops.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/mouse_ctl.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/rec_status.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

using namespace live;

namespace {

constexpr int kMsgFreeze = 91;
constexpr int kMsgZoom = 94;
constexpr int kMsgNoItems = 60;
constexpr int kMsgTwoWay = 207;
constexpr int kMsgIntercom = 216;

// The number of the chosen channel key, counted from 1; 0 while no channel is chosen.
int g_intercom_ch = 0;

tLiveOps& ops() { return *UI_LiveOps(); }

bool mouse_event(MonDesc& m) { return m.ptr_evt.load() != 0; }

// Back to live view with the status texts of live view.
void back_to_live(StateDesc* sd, int mon) {
  MonDesc& m = sd->mon[mon];
  m.cur_state = &StateFunc_Live;
  OsdClearStatusSlot(mon, 0);
  ClearGuiStatusIcon(mon, 3);
  OsdShowRecStatus();
}

}  // namespace

int* UI_IntercomChannel() { return &g_intercom_ch; }

// Leaving is tested first, then freezing, then the arrows, so a pass that leaves or freezes does
// not move the window.
int32_t Routine_ZoomIn(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  Keymap n = KM_FromU64(keymap);
  const Keymap p = KM_FromU64(prev_keymap);
  MonDesc& m = sd->mon[mon];
  if (mouse_event(m)) {
    const uint32_t w = m.mouse.load();
    // Clicks are turned into keys by clearing their bits: right becomes Enter, which leaves the
    // zoom, and a left click that the pad answers with a negative value becomes Pause, which
    // freezes the picture.
    if (right_change(w) == 1) n.w0 &= ~kKeyEnter;
    else if (OsdDrawZoomPad(mon, sd, &n) < 0 && left_change(w) == 1) n.w0 &= ~kKeyPause;
    m.ptr_evt = 0;
  }
  if (pressed(n, p, kKeyEnter) || pressed(n, p, kKeyEsc)) {
    DVR_KeyBeep();
    Keymap none = RELEASE_KEYMAP;
    none.w0 &= ~kKeyEsc;  // erases the pad
    OsdDrawZoomPad(mon, sd, &none);
    m.zoom = 0;
    apply_layout(sd, mon, "StateFunc_ZoomIn");
    audio_follow(sd, mon, "StateFunc_ZoomIn");
    save_resume(sd, mon, 0);
    back_to_live(sd, mon);
    OsdUpdateStatusIcons(sd);
    fpga_set_led_enter(mon, 0);
    return kStateRedrawNone;
  }
  if (pressed(n, p, kKeyPause)) {
    DVR_KeyBeep();
    OsdDrawZoomPad(mon, sd, &n);
    fpga_set_disp_freeze(mon, 1);
    // Routine_Freeze looks at prev_state to tell whether it has to return to the zoom or to live
    // view.
    m.prev_state = &StateFunc_ZoomIn;
    m.cur_state = &StateFunc_Freeze;
    OsdShowStateInfo(mon, msg(sd, kMsgFreeze), 3, 0);
    SetGuiStatusIcon(mon, 3, 2);
    fpga_set_led_freeze(mon, 1);
    return kStateRedrawNone;
  }
  // Held arrows move the window; the first in this order wins.
  static const struct {
    uint32_t key;
    int dx, dy;
  } kMoves[] = {{kKeyLeft, -4, 0}, {kKeyRight, 4, 0}, {kKeyUp, 0, -2}, {kKeyDown, 0, 2}};
  // Tests for down rather than pressed, so a held arrow moves the window on each call. With left
  // and up both held, only the left step of -4 is made.
  for (const auto& mv : kMoves) {
    if (down(n, mv.key)) {
      DVR_KeyBeep();
      ops().platform_zoom_disp(sd, mon, mv.dx, mv.dy);
      break;
    }
  }
  return kStateRedrawNone;
}

int32_t Routine_Freeze(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  const Keymap n = KM_FromU64(keymap), p = KM_FromU64(prev_keymap);
  MonDesc& m = sd->mon[mon];
  // With Pause held down, a right click does not count; the Pause press itself decides.
  const bool right_click = mouse_event(m) && right_change(m.mouse.load()) == 1 && !down(n, kKeyPause);
  if (!pressed(n, p, kKeyPause) && !right_click) return kStateRedrawNone;
  DVR_KeyBeep();
  fpga_set_disp_freeze(mon, 0);
  // Units with network cameras also get decoding switched on again when the picture is released.
  if (sd->total_ipcam > 0) DVR_SetDecode(1);
  fpga_set_led_freeze(mon, 0);
  m.cur_node = nullptr;
  if (m.prev_state.load() == &StateFunc_ZoomIn) {
    // A step of 0, 0 shows the zoom window again without moving it.
    ops().platform_zoom_disp(sd, mon, 0, 0);
    m.cur_state = &StateFunc_ZoomIn;
    OsdShowStateInfo(mon, msg(sd, kMsgZoom), 3, 0);
    SetGuiStatusIcon(mon, 3, 3);
    return kStateRedrawNone;
  }
  // Not from the zoom: the split display is set up again, the audio follows it, and live view
  // takes over.
  m.disp_cnt = 0;
  ops().platform_split_disp(sd, mon);
  audio_follow(sd, mon, "StateFunc_Freeze");
  back_to_live(sd, mon);
  return kStateRedrawNone;
}

// Channel keys choose the camera to talk to, the talk key switches the audio route while it is
// held, and leaving swaps back to the state before. Leaving is handled ahead of the talk key, so
// the route is put back to live audio even if that key is still down.
int32_t Routine_Intercom(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  const Keymap n = KM_FromU64(keymap), p = KM_FromU64(prev_keymap);
  MonDesc& m = sd->mon[mon];
  bool leave = pressed(n, p, kKeyEsc) || (mouse_event(m) && right_change(m.mouse.load()) == 1);
  const int keys = ch_key_count(sd);
  // Starts at 2, so channel key 1 neither chooses a channel nor ends the intercom.
  for (int k = 2; k <= keys && !leave; ++k) {
    if (ch_pressed(sd, n, p, k) && k != g_intercom_ch) {
      g_intercom_ch = k;
      DVR_KeyBeep();
      set_full_channel(m, k - 1);
      m.redraw = 0;
      m.disp_cnt = 0;
      ops().platform_split_disp(sd, mon);
      const bool dd_brand = sd->brand_id == 2 || sd->brand_id == 7;
      char text[256];
      // The message text is itself the format, so its wording in each language has to take the one
      // integer, the channel number counted from 1.
      snprintf(text, sizeof text, msg(sd, dd_brand ? kMsgTwoWay : kMsgIntercom), k);
      OsdShowMessageBox(mon, 1, 14, 0, 0x40000, "%s", text);
      // Audio channels count from 0 while keys count from 1: key 5 sets 4.
      sd->audio.ach = static_cast<uint8_t>(k - 1);
      DVR_SetAudioState("StateFunc_Intercom", 0, &sd->audio);
      return kStateRedrawNone;
    }
    // The key of the channel already chosen ends the intercom when it is down in both maps.
    if (k == g_intercom_ch && ch_down(sd, n, k) && ch_down(sd, p, k)) leave = true;
  }
  if (leave) {
    DVR_KeyBeep();
    fpga_set_led_intercom(mon, 0);
    // Swaps the current and previous states, so the monitor goes back to where the intercom was
    // opened.
    const StateRoutine* cur = m.cur_state.load();
    m.cur_state = m.prev_state.load();
    m.prev_state = cur;
    m.redraw = 3;
    // The route may still be the intercom's if the talk key is held, so the live route and the
    // layout's first channel are set before the state is left.
    sd->audio.route = kAudioLiveSingle;
    sd->audio.dsp_mode = 0;
    sd->audio.ach = static_cast<uint8_t>(first_ch(m));
    DVR_SetAudioState("StateFunc_Intercom", 0, &sd->audio);
    // Back to none; otherwise the same channel could not be chosen on the next visit, as the loop
    // ignores the current one.
    g_intercom_ch = 0;
    return kStateRedrawAll;
  }
  // The talk key depends on the brand: 2 and 7 use kKeyDd, the others kKeyDome.
  const uint32_t talk = sd->brand_id == 2 || sd->brand_id == 7 ? kKeyDd : kKeyDome;
  // The test of the route lets the beep and the audio change happen once per hold, not on each
  // call.
  if (held(n, p, talk) && sd->audio.route != kAudioIntercom) {
    DVR_KeyBeep();
    sd->audio.route = kAudioIntercom;
    sd->audio.dsp_mode = 0;
    DVR_SetAudioState("StateFunc_Intercom", 0, &sd->audio);
  } else if (released_now(n, p, talk) && sd->audio.route == kAudioIntercom) {
    sd->audio.route = kAudioLiveSingle;
    sd->audio.dsp_mode = 0;
    DVR_SetAudioState("StateFunc_Intercom", 0, &sd->audio);
  }
  return kStateRedrawNone;
}

int32_t Routine_ConfirmOverwrite(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  const Keymap n = KM_FromU64(keymap), p = KM_FromU64(prev_keymap);
  MonDesc& m = sd->mon[mon];
  // Without a pointer event the word is 0, which matches neither click, so an old click is not
  // taken as an answer.
  const uint32_t w = mouse_event(m) ? m.mouse.load() : 0;
  const bool yes = pressed(n, p, kKeyEnter) || left_change(w) == 1;
  const bool no = pressed(n, p, kKeyEsc) || right_change(w) == 1;
  if (!yes && !no) return kStateRedrawNone;
  if (sd->pCfg) {
    uint8_t* raw = sd->pCfg->raw;
    uint32_t mode = rd_be32(raw, kCfgRecMode);
    // Yes wins if both answers arrive in one pass. Bit 0x80 of the big-endian record mode holds
    // the answer and the other bits stay: 0x03 becomes 0x83 for yes, and 0x83 becomes 0x03 for no.
    if (yes) {
      uint64_t file_no = 0;
      get_normal_file_no(&file_no);
      REC_Store()->purge_resume();
      mode |= 0x80u;
    } else {
      mode &= ~0x80u;
    }
    wr_be32(raw, kCfgRecMode, mode);
  }
  const StateRoutine* cur = m.cur_state.load();
  m.cur_state = m.prev_state.load();
  m.prev_state = cur;
  m.redraw = 3;
  // Saved after the mode is written, so the answer is part of what is stored; the schedule update
  // follows and is skipped if the board has none.
  SaveAllCurrentConfig();
  if (BOARD_UpOps()->Update_RecSchedule) BOARD_UpOps()->Update_RecSchedule();
  return kStateRedrawAll;
}

int32_t Routine_EnterListPage(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  const Keymap n = KM_FromU64(keymap), p = KM_FromU64(prev_keymap);
  MonDesc& m = sd->mon[mon];
  const uint32_t w = mouse_event(m) ? m.mouse.load() : 0;
  OptDesc* node = m.cur_node;
  if (pressed(n, p, kKeyEnter) || left_change(w) == 1) {
    // Shown before the enter event, since building the list happens inside that call; the screen
    // is cleared once it returns.
    OsdShowMessageBox(mon, DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1, 10, 0, 0, "%s", msg(sd, kMsgBuildingLists));
    const int32_t answer = OptCall(node, mon, kOptEvEnter, sd, 0);
    OsdClearScreen(mon, 1, 0, 0, 0, 0);
    if (!node || node->kind != kOptListPage) return kStateRedrawAll;
    m.prev_state = &StateFunc_Menu;
    // Set before the list is looked at, so an empty list also ends up in the list state, under a
    // message box.
    m.cur_state = &StateFunc_ListMenu;
    ListDesc* list = sd->curr_list;
    if (!list || list->count <= 0) {
      if (list) list->sel = 0;
      // The item has already put up its own box, so the "no items" text must not cover it.
      if (answer == kStateBoxShown) return kStateBoxShown;
      OsdShowMessageBox(mon, 1, 2, 0, 16, "%s", msg(sd, kMsgNoItems));
      return kStateBoxShown;
    }
    // A selection kept from a longer list is pulled back to the last row: 7 in a list of 5 becomes
    // 4.
    if (list->sel >= list->count) list->sel = list->count - 1;
    return kStateRedrawAll;
  }
  if (pressed(n, p, kKeyEsc) || right_change(w) == 1) {
    DVR_KeyBeep();
    OptCall(node, mon, kOptEvLeave, sd, 0);
    // The leave event may have moved the monitor to the any-key state; going on would overwrite
    // that with the menu.
    if (m.cur_state.load() == &StateFunc_AnyKeyReturn) return kStateRedrawNone;
    m.cur_node = node ? node->parent : nullptr;
    SetMonPalette(mon, sd, GetOptPalette(mon, sd));
    m.cur_state = &StateFunc_Menu;
    return kStateRedrawAll;
  }
  return kStateRedrawNone;
}

// Puts channel ch, counted from 0, or the sequence for 255, on the call monitor. Answers 1 when
// the request was dealt with, covert refusals included, and 0 outside live view or for a channel
// out of range; if a login is needed, the answer is that of EnterPasswdMenu.
int32_t StateFunc_Call_Background(int ch, StateDesc* sd) {
  const int cur = sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->cur_mon : 0;
  MonDesc& m = sd->mon[cur];
  if (!m.cur_state.load() || m.cur_state.load()->sfidx != kStateLiveIdx) return 0;
  if (ch != 255 && (ch < 0 || ch >= sd->total_chnr)) return 0;
  uint8_t* raw = sd->pCfg ? sd->pCfg->raw : nullptr;
  // The keys must be unlocked, and the monitor logged in unless passwords are off.
  const bool allowed = !keys_locked(sd) && (m.login != 0 || !password_on(sd));
  if (allowed) {
    if (ch == 255) {
      COM_DBG("[%s() %d] Request CALL[%d] to run sequence\n", __func__, __LINE__, 6);
      DVR_KeyBeep();
      if (raw) raw[kCfgCallMonCh] = 255;
      ops().DVR_SetSeqMode(6, sd, 1);
      DVR_SetCallMonCh(255);
      return 1;
    }
    if (sd->covert_mask >> ch & 1) {
      COM_DBG("[%s() %d] CH%d is covert and cannot be shown on call monitor\n", __func__, __LINE__, ch + 1);
      return 1;
    }
    COM_DBG("[%s() %d] Request CALL[%d] to dispaly ch%02d\n", __func__, __LINE__, 6, ch + 1);
    DVR_KeyBeep();
    // Bit 6 is the call monitor's run bit. Its sequence is stopped before the channel is set, so
    // that it cannot switch on from it.
    if (sd->seq_run_bits.load() >> 6 & 1) ops().DVR_SetSeqMode(6, sd, 0);
    if (raw) raw[kCfgCallMonCh] = static_cast<uint8_t>(ch);
    DVR_SetCallMonCh(static_cast<uint8_t>(ch));
    ops().fpga_set_call_ch(ch);
    return 1;
  }
  *UI_PendingCallRequest() = tCallMonRequest{6, ch == 255 ? 0 : ch, ch == 255 ? 1 : 0};
  if (DVR_GetFuncPriv(3) == 0) return 0;
  // The request was parked above so that it outlives the login. With passwords off, only locked
  // keys can have led here, so there is no login to wait for and the request is dropped again.
  if (password_on(sd)) {
    DVR_KeyBeep();
    OsdClearChInfo(cur, sd);
    m.redraw = 0;
    return EnterPasswdMenu(cur, sd);
  }
  COM_DBG("Key Locked!! Unlock Key via hold ESC first.\n");
  *UI_PendingCallRequest() = tCallMonRequest{};
  return 0;
}

// Starts playback at the displayed time in when. Answers -1 for bad arguments, 0 in a state it
// does not serve, the start command's own non-zero answer if that fails, and otherwise what
// OsdShowChInfo returns.
int32_t StateFunc_Direct_Goto(const struct tm* when, int mon, StateDesc* sd) {
  if (!when || mon < 0 || mon >= kMaxMonitors) return -1;
  MonDesc& m = sd->mon[mon];
  const int id = m.cur_state.load() ? m.cur_state.load()->sfidx : -1;
  const bool zoomed = id == kStatePbZoomIdx;
  // Serves live view, playback, playback zoom, and a pause that was not entered from the playback
  // zoom.
  if (id != kStatePlaybackIdx && id != kStateLiveIdx && !(id == kStatePbPauseIdx && m.prev_state.load() != &StateFunc_PbZoom) && !zoomed)
    return 0;
  // Puts in a short ESC press: down for 20 ms, then every key up, as ESC would otherwise stay
  // down.
  Keymap esc = RELEASE_KEYMAP;
  esc.w0 &= ~kKeyEsc;
  esc.w1 &= ~kKm1Fake;
  ops().DVR_PutKeymap(sd, esc);
  CLK_SleepMs(20);
  ops().DVR_PutKeymap(sd, RELEASE_KEYMAP);

  // The typed time is the unit's displayed time; back to UTC by the unit's
  // own rules, never the host's zone.
  struct tm b = *when;
  b.tm_sec = 0;
  time_t t = timegm(&b);
  if (const DstPeriod p = DVR_DstPeriodOf(t); p.on && t >= kTime2000) {
    // A time in the skipped hour never appeared on the clock, so it becomes the moment of the
    // change: with a start of 02:00 and a shift of 3600, a typed 02:30 becomes 02:00.
    if (t >= p.start && t < p.start + p.shift) {
      COM_DBG("start[%ld] search[%ld] end[%ld]\n", static_cast<long>(p.start), static_cast<long>(t),
              static_cast<long>(p.end));
      t = p.start;
    } else if (p.contains(t - p.shift)) {
      COM_DBG("start[%ld] search[%ld] end[%ld]\n", static_cast<long>(p.start), static_cast<long>(t),
              static_cast<long>(p.end));
      t -= p.shift;
    }
  }
  DVR_RemoveTimeZoneOffset(&t);
  COM_DBG("Direct Goto Time: %04d/%02d/%02d %02d:%02d:00 --> %d\n", when->tm_year + 1900, when->tm_mon + 1,
          when->tm_mday, when->tm_hour, when->tm_min, static_cast<int>(t));

  const char* caller = "StateFunc_Direct_Goto";
  ops().Playback_IssueCommand(caller, kPbCmdStopReset, 1000, 0, nullptr, mon);
  // Waits until the query answers 0, for at most 100 rounds with 50 ms pauses, about 5 seconds
  // plus the queries themselves; the start is issued after that either way.
  for (int i = 0; i < 100 && ops().Playback_IssueCommand(caller, kPbCmdQuery, 1000, 0, nullptr, mon) != 0; ++i)
    CLK_SleepMs(50);
  fpga_set_disp_freeze(mon, 0);
  fpga_set_led_freeze(mon, 0);
  const int r = ops().Playback_IssueCommand(caller, kPbCmdStart, 1000, static_cast<int>(t), nullptr, mon);
  // The state, icons and lights of playback are set only after a successful start, so a failure
  // leaves the monitor in its former state.
  if (r != 0) return r;
  // The zoom keeps its own state and only gets its text and icon back; from live view or pause the
  // monitor enters playback.
  if (zoomed) {
    OsdShowStateInfo(mon, msg(sd, kMsgZoom), 3, 0);
    SetGuiStatusIcon(mon, 3, 3);
  } else {
    DVR_SetMonPlayState(mon, 3);
    if (m.cur_state.load() != &StateFunc_Playback) enter(m, &StateFunc_Playback);
  }
  m.redraw = 5;
  m.cur_node = nullptr;
  save_resume(sd, mon, 1);
  fpga_set_led_search(mon, 0);
  fpga_set_led_play(mon, 1);
  return OsdShowChInfo(mon, sd, m.ch_list[m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0]);
}
