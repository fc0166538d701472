// The playback states of a monitor: playing (19), paused (17) and zoom
// (18). Keys become commands for the playback thread; a refused command
// leaves the state as it was, without a beep.
#include <cmath>
#include <cstdio>

#include "board/audio_route.h"
#include "board/board_up_ops.h"
#include "board/dsp_setup.h"
#include "board/fpga.h"
#include "board/fpga_display.h"
#include "board/platform.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/system_log.h"
#include "core/buzzer.h"
#include "core/core_accessors.h"
#include "core/pb_state.h"
#include "core/playback.h"
#include "core/user_priv.h"
#include "ui/menu_states.h"
#include "ui/ch_info.h"
#include "ui/export_ops.h"
#include "ui/keymap.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/mouse_ctl.h"
#include "ui/osd_text.h"
#include "ui/pb_cmd_ops.h"
#include "ui/play_keys.h"
#include "ui/play_states.h"
#include "ui/qexport.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

namespace {

constexpr int kMsgZoom = 94;
constexpr int kMsgQeState = 109;
constexpr int kFuncVideoExport = 4;
constexpr uint32_t kSchedLock = 0x80;
constexpr uint32_t kRecModeSched = 0x400;
constexpr int kSpeedStep = 9999;

// The variables below exist once for the whole program, not per monitor, and keep their values
// between calls of the state routines.
int8_t g_last_shuttle;
int g_marking;  // 1 after a mark was started in playback, 0 after ESC
time_t g_virt0_time;
int g_virt0_was_on;
int g_login_resume;  // 5 while a login opened by the mark key is pending
const StateRoutine* g_back;  // where the paused state goes back to after a GOTO

// On other models Enter is not consumed in playback, and the call goes on to the later key tests.
bool zoom_model(uint32_t model) {
  for (uint32_t m : {32u, 9u, 96u, 104u, 8u, 6u, 128u})
    if (model == m) return true;
  return false;
}

// Returns 0 when the command was accepted; callers change state or beep only then. Going through
// UI_PbCmdOps on each call lets a replaced row take effect at once.
int pb_cmd(const char* caller, int cmd, int timeout_ms, int value = 0) {
  return UI_PbCmdOps()->Playback_IssueCommand(caller, cmd, timeout_ms, value, nullptr, 0);
}

// Two ways to bring the export line up to date: with show_marks the state text is drawn, and only
// while QE_Mode is above 0; without it the export code is told to redisplay.
void qe_line(int mon, StateDesc* sd, bool show_marks) {
  tUiExportOps* x = UI_ExportOps();
  if (show_marks) {
    if (QE_Mode(mon) > 0) x->FastBurn_OSD_Display_State(mon, sd, 1, kMsgQeState);
  } else {
    x->FastBurn_Set_Mode(mon, kFbModeRedisplay, 0);
  }
}

void show_state_text(int mon, StateDesc* sd, int msg) { OsdShowStateInfo(mon, UI_Msg(sd, msg), gOsdStateAttr, 0); }

// The channel of the window under the pointer, -1 between windows or outside.
int window_under_pointer(const StateDesc* sd, const MonDesc& m) {
  const int wins = UI_LayoutWindows(m);
  // Treats the layout as an n x n square, so 9 windows give n = 3. A single window yields -1, as
  // there is nothing to pick.
  const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(wins > 0 ? wins : 1))));
  if (n <= 1) return -1;
  const float h = sd->vstd ? 576.0f : 480.0f;
  int col = -1, row = -1;
  // Five pixels on each side of a window belong to none. With 4 windows and 576 lines, the pointer
  // at (400, 100) lies in column 1 (365 to 715) and row 0 (5 to 283), so list[1] is taken.
  for (int c = 0; c < n; ++c)
    if (m.ptr_x >= c * 720.0f / n + 5 && m.ptr_x <= (c + 1) * 720.0f / n - 5) col = c;
  for (int r = 0; r < n; ++r)
    if (m.ptr_y >= r * h / n + 5 && m.ptr_y <= (r + 1) * h / n - 5) row = r;
  if (col < 0 || row < 0) return -1;
  const uint8_t* list = m.ch_list[UI_LayoutIdx(m)];
  if (!list) return -1;
  const int ch = list[row * n + col];
  return ch < sd->total_chnr ? ch : -1;
}

// Turns mouse events into key presses in k, so the routines need no mouse handling of their own.
// It has to run before they test any key.
void translate_mouse(StateDesc* sd, int mon, PlayKeys& k, bool playing) {
  const MonDesc& m = sd->mon[mon];
  const PlayMouse e = UI_TakeMouse(m);
  if (!e.pending) return;
  // While marking, a right click in playback acts as ESC; otherwise it leaves playback as PB. When
  // paused it is ESC.
  if (e.right) k.press(playing ? (g_marking == 1 ? kKeyEsc : kKeyPb) : kKeyEsc);
  if (e.wheel > 0) k.press(kKeyLeft);
  if (e.wheel < 0) k.press(kKeyRight);
  // The toolbar shows while the pointer is over it and takes a left click
  // before the windows do; paused, only the toolbar takes one.
  const bool on_bar = DrawVirtualMenu(mon, sd, &k.n) == 0;
  if (e.left && playing && !on_bar) {
    const int ch = window_under_pointer(sd, m);
    if (ch >= 0) k.press_ch(ch);
  }
}

void set_items_readonly(const char* name, bool ro) {
  if (OptDesc* o = FindOptByName(name)) o->readonly = ro ? 1 : 0;
}

void save_schedule(StateDesc* sd) {
  CFG_SaveCurrentConfig(sd->pCfg);
  if (auto* up = BOARD_UpOps()->Update_RecSchedule) up();
}

// Virtual key 0: the schedule lock of brands 254 and 5. -1 when the call
// goes on, else the result.
int schedule_lock(StateDesc* sd, int mon, const PlayKeys& k) {
  const bool now = KM_Virt(k.n) == 0, before = KM_Virt(k.o) == 0;
  if (!now && before) {
    g_virt0_was_on = 0;
    return 0;
  }
  if (!now) return -1;
  MonDesc& m = sd->mon[mon];
  uint8_t* raw = sd->pCfg->raw;
  uint32_t word = rd_be32(raw, kCfgRecMode);
  const bool events = (sd->ch_state.alarm_mask | sd->ch_state.motion_mask | sd->ch_state.vloss_mask) != 0;
  // The key is swallowed without effect unless brand, login and record mode all fit. A set lock
  // also cannot be cleared while an alarm, motion or video loss is present.
  if ((sd->brand_id != 254 && sd->brand_id != 5) || (m.login != 99 && m.login != 100) ||
      !(word & kRecModeSched) || (word & 0xF) != 9 || ((word & kSchedLock) && events))
    return 0;
  if (!before) {
    g_virt0_time = CLK_Time(nullptr);
    if (word & kSchedLock) {
      g_virt0_was_on = 1;
    } else {
      DVR_KeyBeep();
      g_virt0_was_on = 0;
      wr_be32(raw, kCfgRecMode, word | kSchedLock);
      for (const char* n : {"Preset Config", "Record Mode", "Schedule Record"}) set_items_readonly(n, true);
      save_schedule(sd);
    }
    return 0;
  }
  if (!g_virt0_was_on) return -1;
  // Counts whole clock seconds: pressed at 100, the key still waits at 101 and clears the lock at
  // 102.
  if (CLK_Time(nullptr) - g_virt0_time < 2) return 0;
  DVR_KeyBeep();
  // Reset so that holding the key any longer does nothing more here.
  g_virt0_was_on = 0;
  word &= ~kSchedLock;
  wr_be32(raw, kCfgRecMode, word);
  fpga_set_led_copy(mon, 0);
  set_items_readonly("Record Mode", !(word & kRecModeSched));
  set_items_readonly("Preset Config", false);
  set_items_readonly("Schedule Record", false);
  save_schedule(sd);
  return 0;
}

// Stop must be accepted before anything else changes; if it is refused, the monitor stays in
// playback with its display, lamps and state untouched.
int leave_playback(StateDesc* sd, int mon) {
  if (pb_cmd(__func__, kPbCmdStop, 1000) != 0) return 1;
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  m.prev_state = &StateFunc_Playback;
  m.cur_state = &StateFunc_Live;
  m.cur_node = nullptr;
  m.redraw = 3;
  UI_SaveDisplayStatus(sd, 0, UI_LayoutIdx(m), UI_FirstLayoutCh(m));
  m.disp_mode = 0;
  platform_split_disp(sd, mon);
  UI_AudioByLayout(sd, mon, false);
  tUiExportOps* x = UI_ExportOps();
  // The time marks are dropped only when no export event exists; an event keeps them.
  if (!QE_HasEvent()) {
    x->FastBurn_Set_TimeA_Info(nullptr, 1);
    x->FastBurn_Set_TimeB_Info(nullptr, 1);
  }
  x->FastBurn_Set_Mode(mon, kFbModeSet, 0);
  fpga_set_led_play(mon, 0);
  pb_cmd(__func__, kPbCmdIpLive, 5000);
  UI_LeaveLoginRule(sd, mon);
  return 1;
}

// Enter works in two steps: from a split layout it first shows the layout's first channel alone,
// and only from a single window does it start zoom.
int enter_zoom_or_single(StateDesc* sd, int mon) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  OsdClearChInfo(mon, sd);
  if (UI_LayoutWindows(m) > 1) {
    UI_ShowSingleChannel(sd, mon, UI_FirstLayoutCh(m));
    UI_SaveDisplayStatus(sd, 1, 0, UI_FirstLayoutCh(m));
    UI_AudioByLayout(sd, mon, true);
  } else {
    platform_zoom_disp(sd, mon, 0, 0);
    fpga_set_led_enter(mon, 1);
    UI_EnterState(m, &StateFunc_PbZoom);
    show_state_text(mon, sd, kMsgZoom);
    SetGuiStatusIcon(mon, 3, 3);
    qe_line(mon, sd, true);
  }
  OsdShowChInfo(mon, sd, nullptr);
  return 0;
}

// Shared tail of the layout and channel changes, called once the new layout is set: a short wait,
// then the channel info and a refresh by the playback thread.
void refresh_after_layout(StateDesc* sd, int mon) {
  CLK_SleepMs(50);
  OsdShowChInfo(mon, sd, nullptr);
  pb_cmd(__func__, kPbCmdRefresh, 20);
}

int next_layout(StateDesc* sd, int mon, const PlayKeys& k) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  DVR_SetMonPlayState(mon, 2);
  OsdClearScreen(mon, 3, 0, 0, 0, 0);
  int idx;
  // A pending split page wins over the toolbar. Page 0 means none is pending and falls through.
  if (const int page = TakePendingSplitPage())
    idx = page;
  else if (k.n.w1 & kKm1Toolbar)
    idx = m.layout_cnt > 0 ? (UI_LayoutIdx(m) + 1) % m.layout_cnt : 0;
  else
    idx = m.sp_mode_idx;
  UI_SetLayout(sd, mon, idx);
  UI_AudioByLayout(sd, mon, true);
  UI_SaveDisplayStatus(sd, 1, UI_LayoutIdx(m), UI_FirstLayoutCh(m));
  refresh_after_layout(sd, mon);
  COM_DBG("disp_type = %d\n", UI_LayoutIdx(m));
  qe_line(mon, sd, false);
  OsdUpdateStatusIcons(sd);
  return 0;
}

// The caller passes the state to record as previous, because cur_state is replaced here by the
// menu state.
int open_search(StateDesc* sd, int mon, const StateRoutine* prev) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  OsdClearChInfo(mon, sd);
  fpga_set_led_search(mon, 1);
  DVR_SetMonPlayState(mon, 2);
  OptDesc* page = FindOptByName("Search");
  m.cur_node = page;
  const int palette = GetOptPalette(mon, sd);
  if (palette != m.palette) SetMonPalette(mon, sd, palette);
  m.prev_state = prev;
  m.cur_state = &StateFunc_Menu;
  m.redraw = 0;
  if (page) UI_SettleCursor(page, m);
  OptCall(page, mon, kOptEvEnter, sd, 0);
  CLK_SleepMs(100);
  return 1;
}

// The mark key: a login first when the function needs one. -1 goes on.
int mark_key(StateDesc* sd, int mon, bool paused) {
  MonDesc& m = sd->mon[mon];
  const uint8_t* raw = sd->pCfg->raw;
  const bool password_on = raw[kCfgPassword] & 1;
  // Reads the level straight from the config bytes: entry 4 of the privilege array, at the offset
  // of its level field.
  const uint8_t level = raw[kCfgPrivs + kFuncVideoExport * sizeof(tPrivEntry) + offsetof(tPrivEntry, level)];
  // The first pass opens the login and sets the flag to 5. That value makes playback_routine call
  // here again without a key press, and this test then lets the mark go ahead instead of opening a
  // second login.
  if (password_on && m.login == 0 && level != 0 && g_login_resume != 5) {
    OsdClearChInfo(mon, sd);
    m.redraw = 0;
    g_login_resume = 5;
    return EnterPasswdMenu(mon, sd);
  }
  g_login_resume = 0;
  if (DVR_CheckFuncAuthority(mon, sd, kFuncVideoExport) != 0) return kStateBoxShown;
  OsdUpdateStatusIcons(sd);
  g_marking = 1;
  return QE_Mark(mon, sd, paused);
}

// Returns -1 when no speed key is down, so later keys get their turn. A refused command still
// returns 0 and only omits the beep.
int speed_keys(StateDesc* sd, int mon, const PlayKeys& k) {
  (void)sd;
  (void)mon;
  int cmd = 0, value = 0;
  if (sd->brand_id == 14) {
    const int speed = PbSpeed.load();
    if (KM_Virt(k.n) == 2) {
      cmd = kPbCmdFastBack;
      // Steps from the current speed: -3 becomes -4, while -6 or a speed of 0 and above starts at
      // -1.
      value = speed >= -5 && speed <= -1 ? speed - 1 : -1;
    } else if (KM_Virt(k.n) == 1) {
      cmd = kPbCmdFastFwd;
      // Forward likewise: 2 becomes 3, while 5 or a negative speed goes to 0.
      value = speed >= 0 && speed <= 4 ? speed + 1 : 0;
    }
  } else if (k.held(kKeyLeft)) {
    cmd = kPbCmdFastBack, value = kSpeedStep;
  } else if (k.held(kKeyRight)) {
    cmd = kPbCmdFastFwd, value = kSpeedStep;
  }
  if (!cmd) return -1;
  if (pb_cmd(__func__, cmd, 20, value) == 0) DVR_KeyBeep();
  return 0;
}

int shuttle(const PlayKeys& k) {
  const int8_t speed = static_cast<int8_t>(UI_ShuttleSpeed(KM_Shuttle(k.n)));
  // An unmoved shuttle returns -1; otherwise its resting position would block the keys tested
  // after it.
  if (speed == g_last_shuttle) return -1;
  // Stored before the command is sent, so a refused speed is not sent again until the shuttle
  // changes.
  g_last_shuttle = speed;
  if (pb_cmd(__func__, kPbCmdFastFwd, 20, speed) == 0) DVR_KeyBeep();
  return 0;
}

// The lowest pressed channel wins, since the loop returns at the first one. The channel shown,
// saved and logged is the mapped one, not the key's own number.
int channel_key(StateDesc* sd, int mon, const PlayKeys& k) {
  MonDesc& m = sd->mon[mon];
  const int keyed = UI_KeyedChannels(sd);
  for (int ch = 0; ch < keyed; ++ch) {
    if (!k.ch_pressed(ch)) continue;
    uint8_t mapped = static_cast<uint8_t>(ch);
    // A key that cannot be mapped is consumed without a beep or a change.
    if (DVR_MapChKeyToIPCam(&m, &mapped) < 0) return 0;
    if (rd_be32(sd->pCfg->raw, kCfgSysFlags) & 0x8000) system_log_add(0x09u << 24 | 7, mapped);
    DVR_KeyBeep();
    DVR_SetMonPlayState(mon, 2);
    OsdClearScreen(mon, 3, 0, 0, 0, 0);
    UI_ShowSingleChannel(sd, mon, mapped);
    UI_SetAudioRoute(sd, kAudioPbSingle, mapped);
    UI_SaveDisplayStatus(sd, 1, 0, mapped);
    refresh_after_layout(sd, mon);
    DVR_SetMonPlayState(mon, 2);
    OsdUpdateStatusIcons(sd);
    qe_line(mon, sd, false);
    return 0;
  }
  return -1;
}

// Brand 14's ESC: the last mark goes, or ESC becomes PB or GOTO.
void brand14_esc(StateDesc* sd, int mon, PlayKeys& k) {
  g_marking = 0;
  tUiExportOps* x = UI_ExportOps();
  if (QE_Mode(mon) > 0) {
    QE_RemoveLastMark(mon);
    return;
  }
  x->FastBurn_Set_Mode(mon, kFbModeSet, 0);
  k.n.w0 |= kKeyEsc;
  // Playback entered from live goes back there through PB; entered from anywhere else, it opens
  // the search page through GOTO.
  k.press(sd->mon[mon].prev_state.load() == &StateFunc_Live ? kKeyPb : kKeyGoto);
  char line[256];
  DVR_FormatKeymap("Convert keymap to", k.n, line, sizeof(line));
  COM_DBG("%s\n", line);
}

// The tests run in order of priority and the first match ends the call. Helpers that return a
// negative value did not use the keys, so the next test follows.
int32_t playback_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  PlayKeys k(now, before, sd);
  MonDesc& m = sd->mon[mon];
  translate_mouse(sd, mon, k, true);
  if (const int r = schedule_lock(sd, mon, k); r >= 0) return r;
  // Has to come before the PB and GOTO tests, which pick up the key it adds within the same call.
  if (sd->brand_id == 14 && k.pressed(kKeyEsc)) brand14_esc(sd, mon, k);
  if (k.pressed(kKeyPb)) return leave_playback(sd, mon);
  if (k.pressed(kKeyPause)) {
    // The state changes only after the playback thread has accepted the pause.
    if (pb_cmd(__func__, kPbCmdPause, 1000) != 0) return 0;
    DVR_KeyBeep();
    m.cur_state = &StateFunc_PbPause;
    m.prev_state = &StateFunc_Playback;
    fpga_set_disp_freeze(mon, 1);
    fpga_set_led_freeze(mon, 1);
    return 0;
  }
  if (k.pressed(kKeyEnter) && zoom_model(sd->model_id)) return enter_zoom_or_single(sd, mon);
  if (k.pressed(kKeyMode)) return next_layout(sd, mon, k);
  if (k.pressed(kKeyGoto)) return open_search(sd, mon, m.cur_state.load());
  if (k.pressed(kKeyCall) || k.pressed(kKeyCopy) || g_login_resume == 5) {
    const int r = mark_key(sd, mon, false);
    if (r >= 0) return r;
  }
  if (const int r = speed_keys(sd, mon, k); r >= 0) return r;
  if (const int r = shuttle(k); r >= 0) return r;
  if (k.pressed(kKeyEsc)) {
    g_marking = 0;
    // With marks but no event yet, ESC takes back the last mark; in the other cases it resets the
    // export mode.
    if (QE_Mode(mon) > 0 && !QE_HasEvent())
      QE_RemoveLastMark(mon);
    else
      UI_ExportOps()->FastBurn_Set_Mode(mon, kFbModeSet, 0);
    return 0;
  }
  if (const int r = channel_key(sd, mon, k); r >= 0) return r;
  return 0;
}

// Leaves pause by any of three keys, back to zoom or to plain playback depending on where the
// pause began; otherwise it opens the search, marks or steps.
int32_t pause_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  PlayKeys k(now, before, sd);
  MonDesc& m = sd->mon[mon];
  translate_mouse(sd, mon, k, false);
  // zoom_routine records itself as previous state when it pauses, which is how the way back is
  // found.
  const bool from_zoom = m.prev_state.load() == &StateFunc_PbZoom || g_back == &StateFunc_PbZoom;
  if (k.pressed(kKeyPause) || k.pressed(kKeyPb) || k.pressed(kKeyEsc)) {
    if (pb_cmd(__func__, kPbCmdPlay, 1000) != 0) return 1;
    DVR_KeyBeep();
    fpga_set_disp_freeze(mon, 0);
    fpga_set_led_freeze(mon, 0);
    if (from_zoom) {
      g_back = nullptr;
      m.cur_state = &StateFunc_PbZoom;
      show_state_text(mon, sd, kMsgZoom);
      SetGuiStatusIcon(mon, 3, 3);
      qe_line(mon, sd, true);
    } else {
      m.cur_state = &StateFunc_Playback;
      qe_line(mon, sd, false);
    }
    return 1;
  }
  if (k.pressed(kKeyGoto) && !from_zoom) {
    g_back = m.prev_state.load();
    return open_search(sd, mon, &StateFunc_PbPause);
  }
  if (k.pressed(kKeyCall) || k.pressed(kKeyCopy)) {
    g_marking = 1;
    if (!from_zoom) {
      const int r = QE_Mark(mon, sd, true);
      if (r >= 0) return r;
    }
  }
  int cmd = 0;
  // Tests held keys, so a key kept down sends a step on each call. Back wins when both directions
  // are active.
  if (k.held(kKeyLeft) || KM_Dial(k.n) == 1)
    cmd = kPbCmdStepBack;
  else if (k.held(kKeyRight) || KM_Dial(k.n) == 2)
    cmd = kPbCmdStepFwd;
  if (cmd && pb_cmd(__func__, cmd, 20) == 0) DVR_KeyBeep();
  return 0;
}

// Indicator 3 back to the recording indication after zoom.
int record_icon_bit(const StateDesc* sd) {
  const int manual = sd->manual_rec_mode.load();
  const uint32_t word = rd_be32(sd->pCfg->raw, kCfgRecMode);
  const uint32_t b = sd->brand_id;
  const bool quiet_brand = b == 5 || b == 197 || b == 202 || b == 243 || b == 254;
  if (manual == 3) return 1;
  if (manual == 0 && sd->rec_status.load() == 3 && !(word & kRecModeSched) && !quiet_brand) return 1;
  return 0;
}

int32_t zoom_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  PlayKeys k(now, before, sd);
  MonDesc& m = sd->mon[mon];
  if (k.pressed(kKeyEnter) || k.pressed(kKeyEsc)) {
    DVR_KeyBeep();
    platform_split_disp(sd, mon);
    fpga_set_led_enter(mon, 0);
    UI_AudioByLayout(sd, mon, true);
    m.cur_state = &StateFunc_Playback;
    OsdClearStatusSlot(mon, 0);
    // Zoom had put its own value into indicator 3, so it is cleared before the recording
    // indication returns.
    ClearGuiStatusIcon(mon, 3);
    SetGuiStatusIcon(mon, 3, record_icon_bit(sd));
    OsdShowChInfo(mon, sd, nullptr);
    pb_cmd(__func__, kPbCmdRefresh, 20);
    qe_line(mon, sd, false);
    return 0;
  }
  if (k.pressed(kKeyPause)) {
    if (pb_cmd(__func__, kPbCmdPause, 1000) == 0) {
      DVR_KeyBeep();
      m.cur_state = &StateFunc_PbPause;
      // pause_routine reads this to return to zoom instead of plain playback.
      m.prev_state = &StateFunc_PbZoom;
      fpga_set_led_freeze(mon, 1);
      qe_line(mon, sd, true);
    }
    SetGuiStatusIcon(mon, 5, 1);
    return 0;
  }
  if (k.pressed(kKeyCall) || k.pressed(kKeyCopy)) {
    UI_ExportOps()->FastBurn_OSD_Display_State(mon, sd, 1, kMsgQeState);
    return 0;
  }
  struct Move {
    uint32_t key;
    int dx, dy;
  };
  // One move per call, for the first held key in this order: Left and Up together pan left by 4
  // and leave the vertical position alone.
  for (const Move& mv : {Move{kKeyLeft, -4, 0}, Move{kKeyRight, 4, 0}, Move{kKeyUp, 0, -2}, Move{kKeyDown, 0, 2}}) {
    if (!k.held(mv.key)) continue;
    DVR_KeyBeep();
    platform_zoom_disp(sd, mon, mv.dx, mv.dy);
    return 0;
  }
  return 0;
}

}  // namespace

// The three routines are local to this file and are reached only through these table slots.
void UI_InstallPlaybackStates() {
  tStateRoutineOps* ops = UI_StateRoutineOps();
  ops->routine[kStatePlaybackIdx] = playback_routine;
  ops->routine[kStatePbPauseIdx] = pause_routine;
  ops->routine[kStatePbZoomIdx] = zoom_routine;
}

