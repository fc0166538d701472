/*
 * Turns playback commands into changes of shared state (PbStart, PbSpeed, PbStep, PbStartTime and
 * PbEvent) and wakes the playback thread through PbThreadCond. Playback_IssueCommand takes
 * PbThreadMutex, then run_command checks the command against the present PbStart and either
 * refuses it or updates the state together with the on-screen text, audio route and decoder. An
 * exit command is final: once it has held the mutex, other commands are refused until
 * PB_ResetState. A separate mutex guards a one-shot table of key handlers, which plays no part in
 * the playback state.
 */
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/board_up_ops.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_ops.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/disk_seq.h"
#include "core/pb_ops.h"
#include "core/pb_state.h"
#include "core/playback.h"
#include "core/ring_slot.h"
#include "core/ui_ops.h"
#include "store/playback_reader.h"

pthread_mutex_t PbThreadMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t PbThreadCond = PTHREAD_COND_INITIALIZER;
std::atomic<int32_t> PbStart{0};
std::atomic<int32_t> PbSpeed{0};
std::atomic<int32_t> PbStep{0};
std::atomic<int32_t> PbActive{0};
int32_t PbStartTime = 0;
// Element 1 is -1 while no event row is selected; the start, restart and reset paths all put that
// mark back.
int32_t PbEvent[6] = {0, -1, 0, 0, 0, 0};
char PbStateText[16] = {};

namespace {

constexpr uint32_t kLogPbStart = 0x09000006;
constexpr uint32_t kLogPbStartAt = 0x09000008;
constexpr uint32_t kLogPbStop = 0x09000009;
constexpr uint32_t kCfgPbLogBit = 1u << 15;

// Last caller and command to have got PbThreadMutex. They are not cleared on unlock and serve the
// message printed when a later caller times out.
char g_holder[32] = "";
int g_holder_cmd = 0;
bool g_exit_taken = false;  // 255 took the lock: every later command is refused
int g_logged = 0;           // playbacks whose start is logged and stop not yet
int32_t g_log_start = 0;

pthread_mutex_t g_key_mu = PTHREAD_MUTEX_INITIALIZER;
int (*g_key_handlers[10])() = {};
int g_key_count = 0;

tCorePbUiOps* ui() { return CORE_PbUiOps(); }
tCorePbDevOps* dev() { return CORE_PbDevOps(); }
StateDesc* sd() { return DVR_GetStateDesc(); }

// Without a loaded configuration logging counts as off.
bool pb_logging() { return pCfg && (rd_be32(pCfg->raw, kCfgSysFlags) & kCfgPbLogBit); }

const char* cal_text(time_t t, char* out, size_t n) {
  struct tm tm;
  // The value is broken down as it stands, with no time zone applied. The buffer is returned so
  // that the call can sit inside a print's argument list.
  gmtime_r(&t, &tm);
  strftime(out, n, "%Y/%m/%d %H:%M:%S", &tm);
  return out;
}

int32_t first_recorded() {
  int32_t first = 0, last = 0;
  // With no time_range hook installed the result is 0, which callers treat as no known start.
  if (playback_func_table.time_range) playback_func_table.time_range(&first, &last);
  return first;
}

// The first channel of monitor 0's layout and whether it shows one picture.
void mon0_layout(int* first, bool* single) {
  const MonDesc& m = sd()->mon[0];
  // An index outside the layout table falls back to layout 0, and a layout without a channel list
  // yields channel 0.
  int idx = m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0;
  *first = m.ch_list[idx] ? *m.ch_list[idx] : 0;
  *single = m.win_cnt[idx] <= 1;
}

// Audio to live (playback false) or to playback.
void audio_route(bool playback) {
  int first;
  bool single;
  mon0_layout(&first, &single);
  tAudioState& a = sd()->audio;
  a.dsp_mode = 0;
  // Bit 1 says playback and bit 0 says more than one picture: live single is 0, live split 1,
  // playback single 2, playback split 3.
  a.route = static_cast<uint8_t>((playback ? 2 : 0) + (single ? 0 : 1));
  a.ach = static_cast<uint8_t>(first);
  ui()->DVR_SetAudioState(&a);
}

void mark_mon0(bool playing) {
  sd()->mon[0].disp_mode = playing ? 1 : 0;
  dev()->platform_split_disp(0);
}

// Leaves the end state by playing afresh: the event selection is dropped and the start time
// zeroed, so nothing of the earlier request carries over. The caller passes text and icon that
// match speed.
void restart_from_end(int speed, const char* text, int icon) {
  ui()->FastBurn_Set_Event_Info(sd()->cur_mon, nullptr);
  PbSpeed = speed;
  PbEvent[1] = -1;
  PB_PlayText(text, icon);
  PbStep = 0;
  PbStart = kPbPlay;
  PbStartTime = 0;
}

// Speed change of commands 5 (up 1) and 6 (down 1) while playing.
int change_speed(const char* caller, int value, int step) {
  int s = PbSpeed;
  // A value from -6 to 5 sets the speed outright, so a caller who wants a single step must pass
  // something outside that range. Steps stop at the same two ends and return -1 there.
  if (value >= -6 && value <= 5) {
    s = value;
  } else {
    if (step > 0 && s > 4) return -1;
    if (step < 0 && s <= -6) return -1;
    s += step;
  }
  PbSpeed = s;
  PbStep = 0;
  char text[16];
  // Speeds are powers of two, and the negative side is shifted by one because 0 already means
  // forward *1. Speed 3 gives "> *8" with icon 5, -1 gives "< *1" with icon 8, and -6 gives "<
  // *32" with icon 13.
  int factor = s >= 0 ? 1 << s : 1 << (-s - 1);
  snprintf(text, sizeof(text), s >= 0 ? "> *%d" : "< *%d", factor);
  PB_PlayText(text, s >= 0 ? s + 2 : 7 - s);
  COM_DBG("[%s() %d] Playback Fast Forward/Backward, Speed: %c%d\n", caller, __LINE__,
          s >= 0 ? '+' : '-', factor);
  return 0;
}

void decoder_reset() {
  dev()->Ah8xxDecPbModeM2();
  dev()->SPI_SendCmd17(3);
}

int cmd_start(int value, const int* event) {
  uint8_t lang = pCfg ? pCfg->raw[kCfgLanguage] : 0;
  if (lang == 2) CFG_UiOps()->SetMonPalette(sd()->cur_mon, sd(), 1);
  if (lang == 15) CFG_UiOps()->SetMonPalette(sd()->cur_mon, sd(), 2);
  CORE_UiOps()->OsdClearScreen(sd()->cur_mon, 0, 0, 0, 0, 1);
  mark_mon0(true);
  dev()->Ah8xxDecCtl41Clear();
  ui()->DVR_SetMonPlayState(0, 2);
  audio_route(true);
  BOARD_UpOps()->DVR_SetPbClockState(1);
  PB_PlayText("> *1", 2);
  PbSpeed = 0;
  PbStep = 0;
  PbStart = kPbPlay;
  // Cleared first, so that a start by time does not inherit the event of an earlier playback.
  PbEvent[1] = -1;
  if (event) {
    // The row is copied, so the caller's array need not outlive the call.
    memcpy(PbEvent, event, sizeof(PbEvent));
    ui()->FastBurn_Set_Event_Info(sd()->cur_mon, PbEvent);
  } else {
    PbStartTime = value;
    if (value == 0) {
      // A start time of 0 means no given time. Two brands then begin 600 or 60 seconds back from
      // now, but only if recordings began before that point; otherwise PbStartTime stays 0.
      int32_t now = static_cast<int32_t>(CLK_Time(nullptr));
      int32_t t = sd()->brand_id == 1 ? now - 600 : sd()->brand_id == 14 ? now - 60 : 0;
      if (t != 0 && t > first_recorded()) PbStartTime = t;
    }
    ui()->FastBurn_Set_Event_Info(sd()->cur_mon, nullptr);
    if (pb_logging()) {
      dev()->system_log_add(kLogPbStart, static_cast<uint32_t>(CLK_Time(nullptr)));
      dev()->system_log_add(kLogPbStartAt,
                     static_cast<uint32_t>(PbStartTime ? PbStartTime : DVR_GetPbLogStartTime()));
      // Counted so that cmd_stop logs a stop only against a logged start. Starts by event are
      // neither logged nor counted.
      ++g_logged;
    }
  }
  char tb[32];
  COM_DBG("Playback Start, start_t=%d[%s]\n", PbStartTime, cal_text(PbStartTime, tb, sizeof(tb)));
  return 0;
}

void cmd_stop(int cmd, bool reset) {
  if (pb_logging() && g_logged > 0) {
    --g_logged;
    // The stop is logged with the second last shown on decoder 0, or with the first recorded time
    // when there is none.
    uint32_t shown = sd()->ring_ctrl ? RCB_DecShownSec(sd()->ring_ctrl, 0) : 0;
    dev()->system_log_add(kLogPbStop, shown ? shown : static_cast<uint32_t>(first_recorded()));
  }
  if (!reset) {
    ui()->DVR_SetMonPlayState(0, 1);
    BOARD_UpOps()->DVR_SetPbClockState(0);
  }
  PbStateText[0] = 0;
  CORE_UiOps()->OsdClearStatusSlot(0, 0);
  dev()->Ah8xxDecCtl41Set();
  if (reset) decoder_reset();
  // The old state is kept because live and two-way sources need their own shutdown before PbStart
  // becomes kPbStop.
  int was = PbStart;
  if (was == kPbLive) DVR_PbWakeUp();
  if (was == kPbTwoWay) {
    dev()->SetTwoWayThreadState(2);
    COM_DBG("[%s() %d] Stop twoway audio playback!\n", __func__, __LINE__);
  }
  PbSpeed = 0;
  PbStep = 0;
  PbStart = kPbStop;
  COM_DBG("Playback Stop [0x%X]\n", cmd);
  CORE_UiOps()->SetGuiStatusIcon(sd()->cur_mon, 5, 0, 11, 1);
}

// Carries out cmd with the mutex held (or not, for 255). *signal says
// whether the thread is woken; -1 refuses.
int run_command(const char* caller, int cmd, int value, const int* event, bool* signal) {
  // One snapshot of the state decides whether the command is allowed. Several tests below compare
  // it by size, so they depend on the numeric order of the PbStart values: exit and end are
  // negative, stop is 0, play is 1.
  int pb = PbStart;
  switch (cmd) {
    case kPbCmdQuery:
      *signal = false;
      return PbActive;
    case kPbCmdStart:
      // A new start is accepted from stop or from the end of the recordings; running playback must
      // be stopped first.
      if (pb != kPbStop && pb != kPbEnd) return -1;
      return cmd_start(value, event);
    case kPbCmdStop:
    case kPbCmdStopReset:
      if (pb == kPbStop) return -1;
      cmd_stop(cmd, cmd == kPbCmdStopReset);
      return 0;
    case kPbCmdPause: {
      if (pb != kPbPlay) return -1;
      const char pause_text[] = {0x20, 0x20, 0x7E, 0};
      PB_PlayText(pause_text, 1);
      PbSpeed = 0;
      PbStart = kPbPause;
      PbStep = 0;
      COM_DBG("[%s() %d] Playback Pause\n", caller, __LINE__);
      *signal = false;
      return 0;
    }
    case kPbCmdPlay:
      // At the end there is no position to resume, so play begins again instead of continuing.
      if (pb == kPbEnd) {
        restart_from_end(0, "> *1", 2);
        COM_DBG("[%s() %d] Playback forward from file end\n", caller, __LINE__);
        return 0;
      }
      if (pb <= kPbPlay) return -1;
      PB_PlayText("> *1", 2);
      PbSpeed = 0;
      PbStart = kPbPlay;
      PbStep = 0;
      dev()->Ah8xxDecPbMode2();
      dev()->SPI_SetDecodeModeAll(1);
      COM_DBG("[%s() %d] Playback Continue\n", caller, __LINE__);
      return 0;
    case kPbCmdFastFwd:
    case kPbCmdFastBack:
      // From the end, the fast commands restart at *1 in their own direction and ignore value.
      if (pb == kPbEnd) {
        if (cmd == kPbCmdFastFwd) {
          restart_from_end(0, "> *1", 2);
          COM_DBG("[%s() %d] Playback forward from file end\n", caller, __LINE__);
        } else {
          restart_from_end(-1, "< *1", 8);
          COM_DBG("[%s() %d] Playback backward from file end\n", caller, __LINE__);
        }
        return 0;
      }
      if (pb != kPbPlay) return -1;
      *signal = false;
      return change_speed(caller, value, cmd == kPbCmdFastFwd ? 1 : -1);
    case kPbCmdStepFwd:
    case kPbCmdStepBack: {
      bool fwd = cmd == kPbCmdStepFwd;
      // Stepping needs playback to be out of the play state already, and a step still pending in
      // PbStep refuses the next one.
      if (pb <= kPbPlay || pb == kPbLive || pb == kPbAudioAlarm || pb == kPbTwoWay ||
          PbStep != 0)
        return -1;
      // The decoder can carry on when stepping forward from pause or in the same direction as
      // before. Stepping back from pause, or turning round, resets it first and gives it 10 ms.
      bool keep = fwd ? (pb == kPbPause || pb == kPbStepFwd) : pb == kPbStepBack;
      if (!keep) {
        decoder_reset();
        CLK_SleepMs(10);
      }
      dev()->Ah8xxDecPbMode2();
      dev()->SPI_SetDecodeModeAll(4);
      PbSpeed = 0;
      PbStep = fwd ? 1 : -1;
      PbStart = fwd ? kPbStepFwd : kPbStepBack;
      return 0;
    }
    case kPbCmdIpLive: {
      if (pb != kPbStop || sd()->total_ipcam <= 0) return -1;
      int waits = 0;
      // Waits for the earlier playback to go idle, for at most 100 rounds of 50 ms, about 5
      // seconds. The mutex is released during each sleep, since holding it would shut out everyone
      // else who needs it; it is held again when the loop ends.
      for (; PbActive != 0 && waits < 100; ++waits) {
        pthread_mutex_unlock(&PbThreadMutex);
        CLK_SleepMs(50);
        pthread_mutex_lock(&PbThreadMutex);
      }
      ui()->DVR_SetMonPlayState(0, 1);
      BOARD_UpOps()->DVR_SetPbClockState(0);
      PbSpeed = 0;
      sd()->mon[0].disp_mode = 0;
      PbStart = kPbLive;
      PbStep = 0;
      dev()->platform_split_disp(0);
      audio_route(false);
      COM_DBG("[%s() %d] IPCam live starts! timeout=%d\n", caller, __LINE__, waits);
      return 0;
    }
    case kPbCmdAudioAlarm:
      if (pb != kPbStop) return -1;
      PbStart = kPbAudioAlarm;
      COM_DBG("[%s() %d] Start audio alarm playback!\n", caller, __LINE__);
      // Returns -1 even when the alarm was started, so the result can't tell success from refusal;
      // Playback_IssueCommand exempts this command from its rule that -1 wakes nobody.
      return -1;
    case kPbCmdAudioAlarmOff:
      if (pb != kPbAudioAlarm) return -1;
      PbSpeed = 0;
      PbStep = 0;
      PbStart = kPbStop;
      COM_DBG("[%s() %d] Stop audio alarm playback!\n", caller, __LINE__);
      return 0;
    case kPbCmdTwoWay:
      if (pb != kPbStop) return -1;
      dev()->SetTwoWayAudioPort(8080);
      // The state changes only after the two-way thread has accepted the request, so a failure
      // leaves playback stopped.
      if (dev()->SetTwoWayThreadState(3) != 0) return -1;
      PbStart = kPbTwoWay;
      COM_DBG("[%s() %d] Start twoway audio playback!\n", caller, __LINE__);
      return 0;
    case kPbCmdTwoWayOff:
      if (pb != kPbTwoWay) return -1;
      if (dev()->SetTwoWayThreadState(2) != 0) return -1;
      PbStart = kPbStop;
      COM_DBG("[%s() %d] Stop twoway audio playback!\n", caller, __LINE__);
      return 0;
    case kPbCmdTestStart:
      mark_mon0(true);
      dev()->Ah8xxDecPbMode1();
      dev()->Ah8xxDecEnable(0);
      dev()->SPI_SetDecodeModeAll(1);
      ui()->DVR_SetMonPlayState(0, 2);
      audio_route(true);
      BOARD_UpOps()->DVR_SetPbClockState(1);
      PB_PlayText("> *1", 2);
      PbStart = kPbPlay;
      COM_DBG("[%s() %d] Playback Start\n", caller, __LINE__);
      return 0;
    case kPbCmdTestStop:
      mark_mon0(false);
      ui()->DVR_SetMonPlayState(0, 1);
      audio_route(false);
      BOARD_UpOps()->DVR_SetPbClockState(0);
      CORE_UiOps()->OsdClearStatusSlot(0, 0);
      PbStart = kPbStop;
      COM_DBG("[%s() %d] Playback Stop\n", caller, __LINE__);
      *signal = false;
      return 0;
    case kPbCmdRefresh:
      // Redraws the stored text without touching the state; the -1 here is the normal result.
      ui()->OsdShowPlayState(sd()->cur_mon, PbStateText);
      *signal = false;
      return -1;
    case kPbCmdExit:
      dev()->Ah8xxDecCtl41Set();
      // A live view's read waits on its queue: wake it, or the thread never ends.
      if (pb == kPbLive) DVR_PbWakeUp();
      PbSpeed = 0;
      PbStart = kPbExit;
      PbStep = 0;
      COM_DBG("[%s() %d] Playback Exit\n", caller, __LINE__);
      return 0;
    default:
      COM_DBG("[%s() %d] ERROR: Unknown command\n", caller, __LINE__);
      return -1;
  }
}

}  // namespace

void PB_PlayText(const char* text, int icon) {
  // The text is cut to 15 characters and kept, so that kPbCmdRefresh can draw it again later.
  snprintf(PbStateText, sizeof(PbStateText), "%s", text);
  int mon = DVR_GetStateDesc()->cur_mon;
  ui()->OsdShowPlayState(mon, PbStateText);
  CORE_UiOps()->SetGuiStatusIcon(mon, 5, icon, 11, 1);
}

int Playback_IssueCommand(const char* caller, int cmd, int timeout_ms, int value, const int* event,
                          int mon) {
  // Other monitors have no playback, so their commands report success and do nothing.
  if (mon != 0) return 0;
  if (!caller) caller = "?";
  bool locked = DVR_MutexLockTimeout(&PbThreadMutex, timeout_ms) == 0;
  // After an exit only another exit gets through, so no late command can bring PbStart back from
  // kPbExit.
  if (locked && g_exit_taken && cmd != kPbCmdExit) {
    pthread_mutex_unlock(&PbThreadMutex);
    return -1;
  }
  if (!locked) {
    COM_DBG("Failed to lock PbThreadMutex![%s,%d] - locked by [%s,%d]\n", caller, cmd, g_holder,
            g_holder_cmd);
    // Exit goes ahead even without the mutex, so a stuck holder can't block shutdown. Any other
    // command gives up here with the state unchanged.
    if (cmd != kPbCmdExit) return kPbTimedOut;
  } else {
    snprintf(g_holder, sizeof(g_holder), "%s", caller);
    g_holder_cmd = cmd;
    if (cmd == kPbCmdExit) g_exit_taken = true;
  }
  bool signal = true;
  int r = run_command(caller, cmd, value, event, &signal);
  // A refused command has changed nothing the thread must see, so it is not woken. Audio alarm is
  // exempt because it returns -1 on success too.
  if (r == -1 && cmd != kPbCmdAudioAlarm && cmd != kPbCmdRefresh) signal = false;
  if (signal) pthread_cond_broadcast(&PbThreadCond);
  // An exit that timed out never owned the mutex and must not unlock it.
  if (locked) pthread_mutex_unlock(&PbThreadMutex);
  return r;
}

int PbStartState() { return PbStart; }

int32_t DVR_GetPbLogStartTime() {
  int32_t first = first_recorded();
  // The stored time only moves forward here: with 500 stored and recordings beginning at 1000, it
  // becomes 1000 and stays so. DVR_SetPbLogStartTime can set it to any value, including an earlier
  // one.
  if (first > g_log_start) g_log_start = first;
  return g_log_start;
}

void DVR_SetPbLogStartTime(int32_t t) { g_log_start = t; }

int setupCmdThreadEvent_PressAnyKey(int (*handler)()) {
  pthread_mutex_lock(&g_key_mu);
  // Checked under the mutex, so two callers can't both take the last slot. The same handler may be
  // registered twice and then runs twice.
  if (g_key_count >= 10) {
    pthread_mutex_unlock(&g_key_mu);
    COM_DBG("No more handler could be set\n");
    return -1;
  }
  COM_DBG("setupCmdThreadEvent_PressAnyKey() has been invoked, No = %d\n", g_key_count);
  g_key_handlers[g_key_count++] = handler;
  pthread_mutex_unlock(&g_key_mu);
  return 0;
}

int DVR_RunPressAnyKeyHandlers() {
  pthread_mutex_lock(&g_key_mu);
  const int n = g_key_count;
  if (n > 0) COM_DBG("Trigger the pressed any key event handler(total %d handlers)\n", n);
  for (int i = 0; i < n; ++i) {
    // Handlers run with g_key_mu held, so a handler must not register another one: the mutex is
    // not recursive and the thread would block on itself. A null entry is skipped with result 0
    // but still counts in the total.
    const int rc = g_key_handlers[i] ? g_key_handlers[i]() : 0;
    COM_DBG("For key pressed event handler %d, result = %d\n", i, rc);
    g_key_handlers[i] = nullptr;
  }
  g_key_count = 0;
  pthread_mutex_unlock(&g_key_mu);
  return n;
}

void PB_ResetState() {
  pthread_mutex_lock(&PbThreadMutex);
  PbStart = 0;
  PbSpeed = 0;
  PbStep = 0;
  PbActive = 0;
  PbStartTime = 0;
  memset(PbEvent, 0, sizeof(PbEvent));
  // Zeroing the row would leave a valid-looking 0 in element 1, so the no-event mark is restored.
  PbEvent[1] = -1;
  PbStateText[0] = 0;
  g_holder[0] = 0;
  g_holder_cmd = 0;
  // Lifts the refusal left by an exit, so that commands are accepted again.
  g_exit_taken = false;
  g_logged = 0;
  g_log_start = 0;
  pthread_mutex_unlock(&PbThreadMutex);
  // Taken after PbThreadMutex is released, so the two mutexes are not nested here. Resetting the
  // count is enough to empty the table, as new registrations overwrite the old slots.
  pthread_mutex_lock(&g_key_mu);
  g_key_count = 0;
  pthread_mutex_unlock(&g_key_mu);
}

std::atomic<int32_t> DiskErrAlarm{0};
std::atomic<int32_t> DiskErrBeep{0};

// Takes no arguments and returns int, so it fits setupCmdThreadEvent_PressAnyKey and can serve as
// a key handler that silences the alarm.
int DiskErrHandler() {
  COM_DBG("DiskErrHandler is triggered\n");
  DiskErrAlarm = 0;
  DiskErrBeep = 0;
  return 0;
}
