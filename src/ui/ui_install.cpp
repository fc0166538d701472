/*
 * Connects the screen code to the layers below it by filling the function tables that the startup,
 * core, board, configuration, disk, mail and exit code call through. Where a screen function
 * already has the shape of a table's row it is stored directly; otherwise a small adapter here
 * reorders arguments, finds the monitor's link or checks for null first. Most adapters work on the
 * one shared StateDesc, fetched at each call. UI_InstallOps also puts the monitors in live view
 * and connects the key routines of the states, so it has to run before keys or screen calls are
 * expected to work.
 */
#include "ui/ui_install.h"

#include <cstdio>

#include "board/board_up_ops.h"
#include "board/main_up_ops.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_ops.h"
#include "common/state/state_desc.h"
#include "common/syslog_text.h"
#include "disk/format_hd.h"
#include "net/mail_up_ops.h"
#include "core/pb_ops.h"
#include "core/prog_exit.h"
#include "core/reapply.h"
#include "core/startup_modules.h"
#include "core/ui_ops.h"
#include "ui/ch_info.h"
#include "ui/cmd_thread.h"
#include "ui/gps_text.h"
#include "ui/gui_shm.h"
#include "ui/keymap.h"
#include "ui/menu_adjust.h"
#include "ui/menu_states.h"
#include "ui/gui_presence.h"
#include "ui/ipc_link.h"
#include "ui/live_ops.h"
#include "ui/menu_tree.h"
#include "ui/monitor_class.h"
#include "ui/mouse_ctl.h"
#include "ui/opt_args.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/play_states.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"
#include "ui/time_text.h"
#include "ui/unit_info.h"

namespace {

// The table passes the mode last while OsdClearScreen takes it second; storing the function
// directly would mix up mode and position.
int clear_screen_row(int mon, int col, int row, int cols, int rows, int mode) {
  return OsdClearScreen(mon, mode, col, row, cols, rows);
}
// Read at each call, so the caller gets the present value and not the one from install time.
int state_attr_row() { return gOsdStateAttr; }
// The clock's two rows lie under the menu area.
int clock_row() { return gOsdBottomRow; }

void display_update_row(int mon, int value) { DVR_SendGuiDisplayUpdate(mon, value); }
// The board's texts are shown, never used as formats.
int message_box_row(int mon, int clear, int colour, int buttons, int flags, const char* text) {
  // A missing text answers -1 and shows nothing, which also covers a null from message_row.
  return text ? OsdShowMessageBox(mon, clear, colour, buttons, flags, "%s", text) : -1;
}
// Answers null for an unknown message and also for a language past the tables; there is no
// fallback to language 0 here, so callers must test the result.
const char* message_row(int id) {
  const StateDesc* sd = DVR_GetStateDesc();
  const int lang = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  return id >= 0 && id < kMsgCount && lang < kMsgLanguages ? MsgTable[lang][id] : nullptr;
}
int special_cmd_row(int mon, uint32_t cmd, uint32_t prio) {
  // Checked before the monitor number is used as an index. A monitor without a link gives the same
  // -1.
  if (mon < 0 || mon >= kMaxMonitors) return -1;
  tIPC* link = DVR_GetStateDesc()->mon[mon].ipc;
  // Goes through the state pages' link table, so a row replaced there also takes effect for
  // callers of this one.
  return link ? UI_StateLinkOps()->IPC_SendSpecialCmd(link, cmd, static_cast<int>(prio)) : -1;
}
void monitor_menus_row(uint32_t monbits_on) { DVR_AdjustMonitorMenus(DVR_GetStateDesc(), monbits_on); }
int pb_time_row(int mon, uint32_t t, int mode, int dst) {
  // The values follow the field order of tPbTimeInfo, and the casts are needed because braces
  // refuse narrowing conversions. The struct lives just for this call, so its address must not be
  // kept.
  const tPbTimeInfo info{static_cast<uint32_t>(mon), t, static_cast<uint32_t>(mode), static_cast<uint32_t>(dst)};
  return DVR_SetPbTimeInfo(&info);
}

// A refusal: any key goes back to where the user was.
void any_key_return_row(int mon) {
  StateDesc* sd = DVR_GetStateDesc();
  if (mon < 0 || mon >= kMaxMonitors) return;
  MonDesc& m = sd->mon[mon];
  // The state to come back to is saved before the new one is set, the order the state table's
  // header asks for. cur_state is atomic, hence the explicit load.
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
}
// The configuration store asks for the tables on the command endpoint.
int ch_tables_row(tIPC* link, uint32_t command, int prio) {
  if (!link || !link->CommandIPC.IPC_SendChTables) return -1;
  return link->CommandIPC.IPC_SendChTables(&link->CommandIPC, command, prio);
}

// The panel and USB keyboards hand their codes to the key map.
int key_code_row(void* arg, int code, int value) {
  // The caller may pass the state block as arg; a null arg means the shared one.
  DVR_KeyCodeToKeymap(static_cast<StateDesc*>(arg ? arg : DVR_GetStateDesc()), code, value);
  return 0;
}
// The command thread boots the store itself.
int opt_action_row(tIPC* link, OptDesc* rec, uint32_t action, int arg) {
  if (!link || !link->DataIPC.IPC_SendOptAction) return -1;
  return link->DataIPC.IPC_SendOptAction(&link->DataIPC, rec, action, arg);
}
// The clock and status blocks first, so the front end has them from its
// first screen; then the command thread.
int front_end_threads_row(StateDesc* sd) {
  GUI_StartClockExchange(sd);
  GUI_StartStatusExchange();
  // Turns the result round: UI_StartCmdThreads reports success as 0, and this row reports it as 1.
  return UI_StartCmdThreads(sd) == 0 ? 1 : 0;
}
// Prints before and after a wait that may block, so if the exit hangs the last line on the console
// names the thread being waited for.
void framed_join(const char* name, void (*join)()) {
  printf("[%s() %d] main(): wait for joining & closing %s...\n", __func__, __LINE__, name);
  join();
  printf("[%s() %d] main(): Closing %s OK!\n", __func__, __LINE__, name);
}
// The exit's notice on every monitor that is on, in the current language;
// where the front end does not own the monitor the box goes on its grid.
void exit_message_row(int msg) {
  const StateDesc* sd = DVR_GetStateDesc();
  const char* text = message_row(msg);
  // An unknown message, or a language without a table, shows no box on any monitor.
  if (!text) return;
  // Each bit of monbits_on stands for one monitor: a value of 5 selects monitors 0 and 2. The
  // shift binds tighter than the &, so no brackets are needed.
  for (int m = 0; m < kMaxMonitors; ++m)
    if (sd->monbits_on >> m & 1)
      OsdShowMessageBox(m, DVR_IsGuiMode(m, kGuiOwns) ? 0 : 1, -117, 0x40000, 0x101, "%s", text);
}
// The exit command through the command channel of every monitor that is on
// and has a link.
void front_end_exit_row(uint32_t cmd, int arg) {
  StateDesc* sd = DVR_GetStateDesc();
  for (int m = 0; m < kMaxMonitors; ++m) {
    tIPC* link = sd->mon[m].ipc;
    // A monitor that is off, has no link or has no send function is passed over, and the loop
    // still reaches the others.
    if (!link || !(sd->monbits_on >> m & 1) || !link->CommandIPC.IPC_SendSpecialCmd) continue;
    link->CommandIPC.IPC_SendSpecialCmd(&link->CommandIPC, cmd, arg);
  }
}
// Drops the redraws still pending on the monitors that are on; a monitor that is off keeps its
// value.
void clear_redraw_all_row() {
  StateDesc* sd = DVR_GetStateDesc();
  for (int m = 0; m < kMaxMonitors; ++m)
    if (sd->monbits_on >> m & 1) sd->mon[m].redraw = 0;
}
// Returns after all the threads that front_end_threads_row started have been joined, so they must
// have been told to stop before this is called.
void join_front_end_threads_row() {
  framed_join("RtcOsdQtExchangeThread", GUI_JoinClockExchange);
  framed_join("StatusQtExchangeThread", GUI_JoinStatusExchange);
  UI_JoinCmdThreads();
}

// Test mode: the current monitor walks the factory test program.
void enter_test_menu_row(StateDesc* sd, OptDesc* root) {
  MonDesc& m = sd->mon[sd->cur_mon];
  // Set before the state, because the test routine does nothing while cur_node is null. prev_state
  // is left as it was.
  m.cur_node = root;
  m.cur_state = &StateFunc_Test;
}

}  // namespace

// Plain assignments, so a second call writes the same rows again, but it also throws every monitor
// back to live view.
void UI_InstallOps() {
  CORE_StartupUpOps()->DVR_KeyCodeToKeymap = key_code_row;
  CORE_StartupUpOps()->StartFrontEndThreads = front_end_threads_row;
  PEX_Ops()->JoinFrontEndThreads = join_front_end_threads_row;
  PEX_Ops()->ShowExitMessage = exit_message_row;
  PEX_Ops()->SendFrontEndExit = front_end_exit_row;
  PEX_Ops()->ClearRedrawAll = clear_redraw_all_row;
  // The state records exist from program start, so monitors can point at Live before its routine
  // is connected; a key arriving in between meets the placeholder row and changes nothing.
  UI_SetLiveStates(DVR_GetStateDesc());
  UI_InstallMenuStates();
  UI_InstallLiveRoutines();
  CORE_StartupUpOps()->MouseThread = UI_StartMouseThread;
  CORE_UiOps()->EnterAnyKeyReturn = any_key_return_row;
  CFG_UiOps()->ConvertChannelTitles = ConvertChannelTitles;
  CORE_UiOps()->AdjustMenuByModel = AdjustMenuByModel;
  CORE_UiOps()->DVR_SetChannelMenuMasks = DVR_SetChannelMenuMasks;
  CORE_UiOps()->SetOptLinkByModel = SetOptLinkByModel;
  CORE_UiOps()->InitMenu = InitMenu;
  CORE_UiOps()->EnterTestMenu = enter_test_menu_row;
  CFG_UiOps()->GetOptPalette = GetOptPalette;
  BOARD_UpOps()->DVR_SetPbClockState = DVR_SetPbClockState;
  // These three go through adapters: one reorders arguments, the other two turn variables into
  // calls.
  CORE_UiOps()->OsdClearScreen = clear_screen_row;
  CORE_UiOps()->osd_attr = state_attr_row;
  CORE_UiOps()->osd_clock_row = clock_row;
  CORE_UiOps()->OsdChInfoInit = OsdChInfoInit;
  CORE_UiOps()->OsdBufInit = OsdBufInit;
  CORE_PbUiOps()->OsdShowPlayState = OsdShowPlayState;
  CFG_UiOps()->DVR_IsGuiMode = DVR_IsGuiMode;
  CFG_UiOps()->SetMonPalette = SetMonPalette;
  BOARD_UpOps()->DVR_SendGuiDisplayUpdate = display_update_row;
  // The board gets the adapter that takes a finished text, since the function itself expects a
  // format and its arguments.
  BOARD_UpOps()->OsdShowMessageBox = message_box_row;
  BOARD_UpOps()->MsgTable = message_row;
  BOARD_UpOps()->OsdShowStateInfo = OsdShowStateInfo;
  BOARD_UpOps()->OsdShowWholeStateInfo = OsdShowWholeStateInfo;
  BOARD_UpOps()->OsdShowPbTime = OsdShowPbTime;
  BOARD_UpOps()->DVR_GetTimeString = DVR_GetTimeString;
  BOARD_UpOps()->DVR_AdjustMonitorMenus = monitor_menus_row;
  BOARD_UpOps()->DVR_SetPbTimeInfo = pb_time_row;
  MAIN_UpOps()->GUI_SendSpecialCmd = special_cmd_row;
  CORE_ReapplyOps()->FreeMenu = FreeMenu;
  FMT_Ops()->GetProgressBar = GetProgressBar;
  SyslogText_Ops()->OptValueText = OptValueText;
  CORE_UiOps()->DVR_GetRecResolution = DVR_GetRecResolution;
  // Mail gets the same function as the board's table above, so both write times by the same rules.
  MAIL_UpOps()->DVR_GetTimeString = DVR_GetTimeString;
  MAIL_UpOps()->DVR_GetRecResolution = DVR_GetRecResolution;
  CORE_UiOps()->DVR_GetFirmwareVersion = DVR_GetFirmwareVersion;
  CORE_UiOps()->DVR_GpsUpdateCallback = DVR_GpsUpdateCallback;
  CORE_UiOps()->DVR_GpsGetConfigCallback = DVR_GpsGetConfigCallback;
  CFG_UiOps()->IPC_SendChTables = ch_tables_row;
  CORE_UiOps()->IPC_Create = IPC_Create;
  CORE_UiOps()->IPC_IsAllListening = IPC_IsAllListening;
  CORE_UiOps()->IPC_IsConnected = IPC_IsConnected;
  CORE_UiOps()->IPC_SendOptAction = opt_action_row;
  UI_InstallOsdOps();
  UI_InstallMonitorClassOps();
  UI_InstallPlaybackStates();
  UI_InstallExportPromptStates();
  UI_InstallArchiveState();
  UI_InstallDomeState();
  // Like the test state's installer, a state installer writes its routine into the row of its id,
  // so UI_ResetStateRoutineOps must not run after this point. A state that nobody connects keeps
  // its placeholder, which logs once and answers 0.
  UI_InstallTestState();
  UI_InstallDeterrentState();
}
