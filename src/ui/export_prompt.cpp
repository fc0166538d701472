// The prompts that own a monitor while a quick export or an event-log
// export is asked for or runs: the retry prompt (20), the confirmation and
// progress (7), the event-log export retry (50), the event-log viewer (2)
// and the notice over a menu page (10).
#include <cstdio>
#include <cstring>
#include <string>

#include "board/fpga.h"
#include "board/osd_text_rec.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/buzzer.h"
#include "ui/export_ops.h"
#include "ui/gui_presence.h"
#include "ui/menu_draw.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/ch_info.h"
#include "ui/play_keys.h"
#include "ui/play_states.h"
#include "ui/qexport.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

namespace {

constexpr int kMsgExportOk = 33;
constexpr int kMsgNoDevice = 79;
constexpr int kMsgSizeZero = 48;
constexpr int kMsgCollecting = 49;
constexpr int kMsgSigning = 50;
constexpr int kMsgWriting = 51;
constexpr int kMsgSize1MB = 52;
constexpr int kMsgSizeMB = 53;
constexpr int kMsgDone = 54;
constexpr int kMsgFailed = 55;
constexpr int kMsgClearLogs = 62;
constexpr int kMsgProcessing = 116;
constexpr int kMsgTenSeconds = 190;
constexpr uint32_t kLogExport = 0x09u << 24 | 3;
constexpr uint64_t kOneMB = 1048576;
constexpr int kClearCalls = 21;

// The deterrent slot a channel key chose: 1 chosen, -1 warned about the
// 10-second limit, 0 none.
int g_assign;
int g_slot;

// The event-log viewer.
int g_log_retry;
int g_log_dir;  // 1 after DOWN, -1 after UP
int g_log_clear_calls;
// After DOWN this is what ShowSystemLogPage returned, after UP the first entry of the page on
// screen; a change of direction has to make up for that.
int g_log_idx;

bool slot_brand(const StateDesc* sd) {
  const uint32_t b = sd->brand_id, mdl = sd->model_id;
  return (b == 2 || b == 7) && mdl != 9 && mdl != 8 && mdl != 6 && mdl != 128;
}

bool quick_state(const StateRoutine* s) {
  return s == &StateFunc_Playback || s == &StateFunc_PbPause || s == &StateFunc_PbZoom ||
         s == &StateFunc_Fastburn_Enter_Esc;
}

void swap_states(MonDesc& m) {
  const StateRoutine* cur = m.cur_state.load();
  m.cur_state = m.prev_state.load();
  m.prev_state = cur;
}

// The text goes in through %s so that a percent sign in it is not taken for a format.
void box(int mon, int buttons, const char* text) { OsdShowMessageBox(mon, 1, 2, buttons, 0, "%s", text); }

// ---- retry prompt ----

int32_t retry_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  PlayKeys k(now, before, sd);
  MonDesc& m = sd->mon[mon];
  const PlayMouse e = UI_TakeMouse(m);
  if (k.pressed(kKeyEsc) || e.right) {
    // Asked before the swap, while prev_state still names the state to go back to.
    if (quick_state(m.prev_state.load())) m.redraw = 5;
    QE_RemoveLastMark(mon);
    swap_states(m);
    if (m.cur_state.load() == &StateFunc_PbPause) fpga_set_led_freeze(mon, 1);
    return 1;
  }
  if (k.pressed(kKeyEnter) || e.left) {
    fpga_set_led_freeze(mon, 1);
    const int r = UI_ExportOps()->FastBurn_Set_tExpInfo(mon, sd, 0);
    COM_DBG("[%s() %d] Set FastBurn tExport --> %d\n", __func__, __LINE__, r);
    QE_ShowRequestResult(mon, sd, r, m.prev_state.load(), false);
    return kStateBoxShown;
  }
  if (slot_brand(sd)) {
    int slot = 0;
    // Channel indexes count from 0 and slots from 1. With several keys in one poll the highest
    // wins, so keys 2 and 5 give slot 5.
    for (int ch = 0; ch < UI_KeyedChannels(sd); ++ch)
      if (k.ch_pressed(ch)) slot = ch + 1;
    if (slot) {
      g_slot = slot;
      g_assign = 1;
      m.prev_state = &StateFunc_PbPause;
      m.cur_state = &StateFunc_Fastburn_Enter_Esc;
    }
  }
  return 0;
}

// ---- confirmation and progress ----

void switch_to_raw() {
  // Has to come before run_export, which hands the request to the worker.
  tUiExportOps* x = UI_ExportOps();
  x->tExpInfo_SetRawFormat(x->FastBurn_Get_tExpInfo());
  COM_DBG("Secert Key : Change export format to RAW file\n");
  DVR_KeyBeep();
}

// The progress text of one poll; *number whether it shows a percentage
// and *wait_ms how long until the next poll.
std::string progress_text(const StateDesc* sd, int stage, int percent, bool voice, const tExpInfo* info,
                          bool* number, int* wait_ms) {
  char text[512];
  *number = false;
  *wait_ms = 1000;
  // Signing is tested first, so it shows its percentage for a deterrent clip too; the other stages
  // of a clip get one plain text.
  if (stage == 3) {
    // The message itself is the format, so its text must take exactly one int; the same holds for
    // the collecting, writing and MB messages.
    snprintf(text, sizeof(text), UI_Msg(sd, kMsgSigning), percent);
    *number = true;
  } else if (voice) {
    snprintf(text, sizeof(text), "%s", UI_Msg(sd, kMsgProcessing));
    if (stage != 2 && stage != 4) *wait_ms = 2000;
  } else if (stage == 2) {
    snprintf(text, sizeof(text), UI_Msg(sd, kMsgCollecting), percent);
    *number = true;
  } else if (stage == 4) {
    // Held at 99 because the job is over when the stage turns 0, not when writing reaches 100.
    snprintf(text, sizeof(text), UI_Msg(sd, kMsgWriting), percent >= 100 ? 99 : percent);
    *number = true;
  } else {
    const uint64_t size = UI_ExportOps()->tExpInfo_EstSize(info);
    // Up to exactly 1 MB has its own text. Above that the division drops the rest, so 3670016
    // bytes, 3.5 MB, show as 3.
    if (size <= kOneMB)
      snprintf(text, sizeof(text), "%s", UI_Msg(sd, kMsgSize1MB));
    else
      snprintf(text, sizeof(text), UI_Msg(sd, kMsgSizeMB), static_cast<int>(size / kOneMB));
    *number = true;
    *wait_ms = 2000;
  }
  return text;
}

// Runs the whole export inside one call: starts the worker, redraws the progress until the stage
// is 0, then shows the result and leaves the monitor to the any-key state. The caller gets no
// control back meanwhile, so the watchdog has to be kicked here.
int run_export(int mon, StateDesc* sd) {
  tUiExportOps* x = UI_ExportOps();
  MonDesc& m = sd->mon[mon];
  // Both 1 and -1 mean a deterrent clip; -1 is one confirmed by key after the 10-second warning.
  const bool voice = g_assign != 0;
  DVR_KeyBeep();
  tExpInfo* info = x->FastBurn_Get_tExpInfo();
  x->EXP_Start(info);
  fpga_kick_watchdog();
  int percent = 0;
  for (int stage; (stage = x->EXP_GetStage(&percent)) != 0;) {
    bool number;
    int wait_ms;
    const std::string text = progress_text(sd, stage, percent, voice, info, &number, &wait_ms);
    const int clear = DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1;
    OsdShowMessageBox(mon, clear, 10, 0x40000, number ? 0x200 : 0x100, "%s", text.c_str());
    CLK_SleepMs(wait_ms);
    // Kicked after every wait, which lasts 1 or 2 seconds, so that a long export does not trip it.
    fpga_kick_watchdog();
  }
  DVR_OsdClearAll(mon);
  const int r = x->EXP_GetLastResult();
  if (r == 0) {
    box(mon, 0x10, UI_Msg(sd, kMsgDone));
    x->FastBurn_Set_TimeA_Info(nullptr, 1);
    x->FastBurn_Set_TimeB_Info(nullptr, 1);
    x->FastBurn_Set_Mode(mon, kFbModeSet, 0);
  } else {
    char text[512];
    snprintf(text, sizeof(text), UI_Msg(sd, kMsgFailed), QE_ResultText(r));
    box(mon, 0x10, text);
    // The marks stay for a retry: with both, point A.
    const int mode = QE_Mode(mon);
    // Two points without an event go from mode 2 to 1, so just point B has to be set again. Mode 1
    // stays as it is; mode 2 with an event, or another mode, goes to 0.
    if (mode == 2 && !QE_HasEvent()) {
      x->FastBurn_Set_TimeB_Info(nullptr, 1);
      x->FastBurn_Set_Mode(mon, kFbModeDec, 0);
    } else if (mode != 1) {
      x->FastBurn_Set_Mode(mon, kFbModeSet, 0);
    }
    x->FastBurn_Clear_tExpInfo();
  }
  // Left at 1, it would start the next confirmation without a key.
  g_assign = 0;
  m.cur_state = &StateFunc_AnyKeyReturn;
  return 0;
}

// A chosen slot exports at once without a key, unless the clip had to be cut. Otherwise ENTER
// exports, MENU switches to raw files first, with or without ENTER, COPY exports for brand 14, and
// ESC undoes the mark and the request.
int32_t confirm_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  PlayKeys k(now, before, sd);
  MonDesc& m = sd->mon[mon];
  tUiExportOps* x = UI_ExportOps();
  const PlayMouse e = UI_TakeMouse(m);
  if (slot_brand(sd) && g_assign == 1) {
    x->FastBurn_Clear_tExpInfo();
    if (x->FastBurn_Set_tExpInfo_VoiceAlram(sd, g_slot) == -1) {
      DVR_KeyBeep();
      OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", UI_Msg(sd, kMsgTenSeconds));
      // -1 keeps the next call out of this branch, so the warning waits for a key, while
      // run_export still sees a clip.
      g_assign = -1;
      m.prev_state = &StateFunc_PbPause;
      return 0;
    }
    return run_export(mon, sd);
  }
  if (k.pressed(kKeyEnter) || e.left) {
    if (k.pressed(kKeyMenu)) switch_to_raw();
    return run_export(mon, sd);
  }
  if (k.pressed(kKeyMenu)) {
    switch_to_raw();
    return run_export(mon, sd);
  }
  if (sd->brand_id == 14 && k.pressed(kKeyCopy)) return run_export(mon, sd);
  if (k.pressed(kKeyEsc) || e.right) {
    DVR_KeyBeep();
    QE_RemoveLastMark(mon);
    x->FastBurn_Clear_tExpInfo();
    m.redraw = 5;
    swap_states(m);
    if (m.cur_state.load() == &StateFunc_PbPause) fpga_set_led_freeze(mon, 1);
    // Otherwise a -1 would make the next ordinary export count as a clip.
    g_assign = 0;
    return 1;
  }
  return 0;
}

// ---- event-log export ----

// The export's answer on screen; true when it ended (any-key return next).
bool show_log_export(int mon, StateDesc* sd, int r) {
  char text[512];
  switch (r) {
    case 0:
      box(mon, 0x10, UI_Msg(sd, kMsgExportOk));
      // Logged after the export has answered, so the written log does not hold this entry.
      system_log_add(kLogExport, 0);
      return true;
    case 1:
      box(mon, 0x1010000, UI_Msg(sd, kMsgNoDevice));
      // False keeps the caller in its state, so ENTER can try again once a device is plugged in.
      return false;
    case 4:
      box(mon, 0x10, UI_Msg(sd, kMsgSizeZero));
      return true;
    case 7:
      snprintf(text, sizeof(text), UI_Msg(sd, kMsgFailed), QE_ResultText(7));
      box(mon, 0x10, text);
      return true;
    default:
      return false;
  }
}

int32_t log_retry_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  PlayKeys k(now, before, sd);
  MonDesc& m = sd->mon[mon];
  const PlayMouse e = UI_TakeMouse(m);
  if (k.pressed(kKeyEsc) || e.right) {
    m.cur_state = m.prev_state.load();
    m.prev_state = &StateFunc_Menu;
    return 1;
  }
  if (k.pressed(kKeyEnter) || e.left) {
    const int r = UI_ExportOps()->SyslogExport_Set_tExpInfo(mon, sd);
    COM_DBG("[%s() %d] Set SyslogExport tExport --> %d\n", __func__, __LINE__, r);
    if (show_log_export(mon, sd, r)) m.cur_state = &StateFunc_AnyKeyReturn;
  }
  return 0;
}

int32_t boot_log_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  PlayKeys k(now, before, sd);
  MonDesc& m = sd->mon[mon];
  if (k.pressed(kKeyEsc) && !k.held(kKeyEnter) && !k.held_before(kKeyEnter)) {
    DVR_KeyBeep();
    g_log_retry = g_log_dir = g_log_clear_calls = g_log_idx = 0;
    m.cur_state = &StateFunc_Live;
    m.redraw = 3;
    OsdClearStatusSlot(mon, 0);
    return 1;
  }
  const int count = system_log_get_num();
  if (k.held(kKeyDown) && (count > g_log_idx || count == 0) && !g_log_retry) {
    DVR_KeyBeep();
    // After UP the index is the page on screen, so 10 leads to the next one. It is then pulled
    // back to fill the last page: with 45 entries 40 becomes 35, and with 4 entries 0 becomes -6
    // and then 0 again.
    if (g_log_dir == -1) g_log_idx += 10;
    if (count - g_log_idx < 10) g_log_idx = count - 10;
    if (g_log_idx < 0) g_log_idx = 0;
    g_log_dir = 1;
    g_log_idx = ShowSystemLogPage(g_log_idx, mon);
    return 0;
  }
  if (k.held(kKeyUp) && g_log_idx > 0 && !g_log_retry) {
    DVR_KeyBeep();
    // After DOWN the index is already past the page on screen: if 40 came back for the page at 30,
    // the two steps lead to 20.
    if (g_log_dir == 1) g_log_idx -= 10;
    g_log_idx -= 10;
    if (g_log_idx < 0) g_log_idx = 0;
    g_log_dir = -1;
    ShowSystemLogPage(g_log_idx, mon);
    return 0;
  }
  if (k.held(kKeyLeft) && k.held(kKeyRight) && k.held_before(kKeyLeft) && k.held_before(kKeyRight) &&
      !g_log_retry) {
    // Counts the calls with LEFT and RIGHT down in this poll and the last; the 21st clears the
    // log.
    if (++g_log_clear_calls >= kClearCalls) {
      g_log_clear_calls = 0;
      OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", UI_Msg(sd, kMsgClearLogs));
      system_log_clear();
    }
    return 0;
  }
  // COPY starts an export. After a missing device ENTER repeats it, and until then paging,
  // clearing and COPY are off.
  if ((k.pressed(kKeyCopy) && !g_log_retry) || (k.pressed(kKeyEnter) && g_log_retry)) {
    g_log_retry = 0;
    const int r = UI_ExportOps()->SyslogExport_Set_tExpInfo(mon, sd);
    COM_DBG("[%s() %d] Set SyslogExport tExport --> %d\n", __func__, __LINE__, r);
    if (r == 1) g_log_retry = 1;
    if (show_log_export(mon, sd, r)) {
      m.prev_state = &StateFunc_Live;
      m.cur_state = &StateFunc_AnyKeyReturn;
    }
  }
  return 0;
}

// ---- notice over a menu page ----

int32_t menu_notice_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  PlayKeys k(now, before, sd);
  MonDesc& m = sd->mon[mon];
  const PlayMouse e = UI_TakeMouse(m);
  const bool enter = k.pressed(kKeyEnter) || e.left;
  const bool esc = !enter && (k.pressed(kKeyEsc) || e.right);
  if (!enter && !esc) return 0;
  DVR_KeyBeep();
  // ENTER returns to the same item, ESC to its parent; a node without a parent stays. Set before
  // the redraw, which is given no node of its own.
  if (esc && m.cur_node && m.cur_node->parent) m.cur_node = m.cur_node->parent;
  m.cur_state = m.prev_state.load();
  OsdClearScreen(mon, 3, 0, 0, 0, 0);
  OsdRedrawMenu(mon, sd);
  return 0;
}

}  // namespace

// Sets these five slots and leaves the rest of the table as it was.
void UI_InstallExportPromptStates() {
  tStateRoutineOps* ops = UI_StateRoutineOps();
  ops->routine[kStateRetryEnterEscIdx] = retry_routine;
  ops->routine[kStateFastburnEnterEscIdx] = confirm_routine;
  ops->routine[kStateExportBootLogRetryIdx] = log_retry_routine;
  ops->routine[kStateBootLogIdx] = boot_log_routine;
  ops->routine[kStateMenuNoticeIdx] = menu_notice_routine;
}
