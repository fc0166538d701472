// The POS module: its two threads (the receive thread of the serial port
// and the text thread that takes each record through to the overlay, the
// rings and POS.DB) and their life cycle.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "board/hx320_wrap.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/core_words.h"
#include "common/state/state_desc.h"
#include "common/state/unit_facts.h"
#include "serial/pos.h"
#include "serial/pos_internal.h"
#include "store/file_list.h"
#include "ui/state_table.h"
#include "ui/unit_info.h"

namespace {

constexpr tPosBoardOps kBoardOps = {DVR_SetTextEvent, DVR_OpenPosDbWhenReady, playback_get_time_range};
// Calls to the board go through this writable copy, so a caller of POS_BoardOps can replace single
// entries and POS_ResetBoardOps can put the constant table back. No lock guards it.
tPosBoardOps g_board = kBoardOps;

constexpr int64_t kIdleMs = 50;
constexpr int64_t kEndWaitMs = 3000;
constexpr time_t kStaleSec = 10;
constexpr time_t kDay = 86400;

// Two locks share this struct. mu covers the config pointer, the exit and running flags, the start
// results and last_day; g_cmu covers the done flags and wakes, which are waited on through g_cond.
// The done flags start true because no thread exists yet.
struct Module {
  std::mutex mu;
  uint8_t* cfg = nullptr;
  bool exit = false;
  bool rx_done = true;
  bool text_done = true;
  bool running = false;
  bool rx_ok = false;
  bool text_ok = false;
  pthread_t rx{};
  pthread_t text{};
  int wakes = 0;
  time_t last_day = -1;
};
Module g_mod;
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
pthread_mutex_t g_cmu = PTHREAD_MUTEX_INITIALIZER;

// The member pointer lets both threads, and a failed start, report through one function. Setting
// the flag under g_cmu means POS_Destroy cannot test it, miss the broadcast and then sleep.
void mark_done(bool Module::*which) {
  pthread_mutex_lock(&g_cmu);
  g_mod.*which = true;
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_cmu);
}

// Waits up to ms for a record or the exit.
void idle(int64_t ms) {
  pthread_mutex_lock(&g_cmu);
  // A wake that came before this call is still counted in wakes, so the wait is skipped instead of
  // the record lying until the timeout. Several wakes fold into one, which is why the caller
  // empties the whole ring each round.
  if (g_mod.wakes == 0 && !g_mod.exit) CLK_CondWaitMs(&g_cond, &g_cmu, ms);
  g_mod.wakes = 0;
  pthread_mutex_unlock(&g_cmu);
}

bool monitor_on(const StateDesc* sd, int mon) { return (sd->monbits_on >> mon) & 1u; }

int shown_ch(const MonDesc& m) {
  // -1 stands for no channel: the layout index is out of range or that layout has no list.
  // POS_CheckMonitors skips a monitor whose channel is negative.
  if (m.sp_mode_idx < 0 || m.sp_mode_idx >= kMaxLayouts || !m.ch_list[m.sp_mode_idx]) return -1;
  return m.ch_list[m.sp_mode_idx][0];
}

double entry_value(const uint8_t* e, size_t off) {
  // The field has a fixed width and may fill it without a terminator, so it is copied and closed
  // before strtod reads it. Text that is no number gives 0.
  char v[kPosExTextLen + 1];
  memcpy(v, e + off, kPosExTextLen);
  v[kPosExTextLen] = 0;
  return strtod(v, nullptr);
}

void* text_thread(void*) {
  pos_reset_out_rings();
  StateDesc* sd = DVR_GetStateDesc();
  // The database opens once the system is up; the wait ends with the module.
  while (!pos_exiting() && !ProgExit.load() && (!sd->system_ready.load() || sd->proc_disk.load() == -1))
    idle(kIdleMs);
  // Without a database the text thread ends; the receive thread goes on.
  const bool db = !pos_exiting() && g_board.DVR_OpenPosDbWhenReady() != -1;
  pos_remember_mount_point();
  char rec[kPosTextLen + 1];
  while (db && !pos_exiting()) {
    // Runs before the port and config test, so the daily trim also happens while no port is open
    // or no config is set.
    POS_TrimIfNewDay(CLK_Time(nullptr));
    const uint8_t* cfg = pos_section();
    if (cfg) POS_CheckMonitors(CLK_Time(nullptr));
    if (POS_PortFd() < 0 || !cfg) {
      idle(kIdleMs);
      continue;
    }
    int len = 0;
    // POS_PopText returning 0 means a record was taken. The exit test on each turn lets a long
    // backlog be left unfinished when the module stops.
    while (!pos_exiting() && POS_PopText(POS_InputRing(), rec, 0, &len) == 0) {
      rec[kPosTextLen] = 0;
      POS_ProcessRecord(rec, len);
    }
    idle(kIdleMs);
  }
  pos_reset_out_rings();
  COM_DBG("%s==TextDataProcess Thread exit!! ==\n", "POS");
  // Comes after the last work on the rings, because POS_Destroy takes this flag as leave to close
  // the database.
  mark_done(&Module::text_done);
  return nullptr;
}

void* rx_thread(void* arg) {
  pos_receive_thread(arg);
  mark_done(&Module::rx_done);
  return nullptr;
}

}  // namespace

tPosBoardOps* POS_BoardOps() { return &g_board; }
void POS_ResetBoardOps() { g_board = kBoardOps; }

uint8_t* pos_section() {
  std::lock_guard<std::mutex> hold(g_mod.mu);
  return g_mod.cfg;
}

bool pos_exiting() {
  std::lock_guard<std::mutex> hold(g_mod.mu);
  return g_mod.exit;
}

void pos_wake_text_thread() {
  pthread_mutex_lock(&g_cmu);
  ++g_mod.wakes;
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_cmu);
}

int POS_ConfigState(int on, uint8_t* pos_cfg) {
  std::lock_guard<std::mutex> hold(g_mod.mu);
  if (on) {
    // Only the pointer is kept, so the caller's section must outlive its use here, and later edits
    // to it are seen by the threads.
    g_mod.cfg = pos_cfg;
    return 0;
  }
  if (!g_mod.cfg) {
    COM_DBG("[%s() %d] pos_config pointed to NULL\n", __func__, __LINE__);
    return -1;
  }
  if (!pos_cfg) return -1;
  // With on at 0 the kept section stays in place; just the keyword text of each exception entry is
  // copied from it into the caller's section, and the other fields there are left alone.
  for (int k = 0; k < kPosExEntries; ++k) {
    const size_t at = kPosGroupOn + kPosGroupSize * static_cast<size_t>(k) + kPosExKeyword;
    memcpy(pos_cfg + at, g_mod.cfg + at, kPosExTextLen);
  }
  return 0;
}

// Stale live texts leave the monitors; a monitor that moved on forgets its.
void POS_CheckMonitors(time_t now) {
  const uint8_t* cfg = pos_section();
  if (!cfg || !(cfg[kPosSecShow] & 1)) return;
  StateDesc* sd = DVR_GetStateDesc();
  for (int mon = 0; mon < kPosMonitors; ++mon) {
    tPosMonShow* s = POS_MonShow(mon);
    if (!monitor_on(sd, mon) || !s->shown || s->ch < 0 || s->ch >= kPosChannels) continue;
    const int r = POS_chk_routine(mon, s->ch);
    if (r == 3) {
      s->shown = false;
      s->ch = shown_ch(sd->mon[mon]);
      POS_DrawOSD(mon, 0, nullptr, 1);
    } else if (r == 2 && now - s->last[s->ch] > kStaleSec) {
      POS_DrawOSD(mon, 0, nullptr, 1);
      // Moving the time a day ahead keeps the same clear from being drawn on each pass. With last
      // at 1000 and now at 1011 the age of 11 exceeds 10, the text is cleared and last becomes
      // 87400; a new record sets it back to the real time.
      s->last[s->ch] += kDay;
    }
  }
  if (sd->mon[0].cur_state != &StateFunc_Live) POS_ClearFontLoaded();
}

int POS_CheckException(double amount, const char* text) {
  const uint8_t* cfg = pos_section();
  if (!cfg || !text) return 0;
  for (int k = 0; k < kPosExEntries; ++k) {
    const uint8_t* e = cfg + kPosGroupOn + kPosGroupSize * static_cast<size_t>(k);
    char key[kPosExTextLen + 1];
    memcpy(key, e + kPosExKeyword, kPosExTextLen);
    key[kPosExTextLen] = 0;
    // Entries that are switched off, have an empty keyword or whose keyword is not in the text are
    // passed over. An empty keyword must be skipped because strstr finds it in every text.
    if (!e[0] || !key[0] || !strstr(text, key)) continue;
    const double v1 = entry_value(e, kPosExValue1), v2 = entry_value(e, kPosExValue2);
    bool hit = false;
    switch (e[kPosExCond]) {
      case 0: hit = true; break;
      case 1: hit = amount == v1; break;
      case 2: hit = amount >= v1; break;
      case 3: hit = amount <= v1; break;
      case 4: hit = amount >= v1 && amount <= v2; break;
      case 5: hit = amount <= v1 || amount >= v2; break;
      default: break;
    }
    // The first entry whose keyword is found decides alone: if its amount condition fails the
    // result is 0 and later entries are not tried. The result is the entry's index plus one, so 0
    // can mean no event.
    return hit ? k + 1 : 0;
  }
  return 0;
}

int POS_TrimIfNewDay(time_t now) {
  // Days are counted in whole 86400-second steps of the clock value: 86399 gives day 0 and 86400
  // gives day 1. Any change of day counts, including a clock set back.
  const time_t day = now / kDay;
  {
    std::lock_guard<std::mutex> hold(g_mod.mu);
    if (g_mod.last_day < 0) g_mod.last_day = day;  // the start is no boundary
    if (day == g_mod.last_day) return 0;
    // Stored before the lock is dropped, so the trim runs once per change and the slow board and
    // database calls run without holding mu.
    g_mod.last_day = day;
  }
  int32_t first = 0, last = 0;
  g_board.playback_get_time_range(&first, &last);
  COM_DBG("start time=%d\n", first);
  POS_CircularDelete(first);
  return 1;
}

void POS_ProcessRecord(const char* rec, int len) {
  const uint8_t* cfg = pos_section();
  // At least three bytes are needed because the header checks read up to u[2] and up to three
  // bytes are skipped; n below therefore cannot become negative.
  if (!cfg || !rec || len < 3 || len > kPosRangeLimit - 1) return;
  const uint8_t* u = reinterpret_cast<const uint8_t*>(rec);
  char text[kPosTextLen + 1];
  int ch = 0, skip = 0;
  bool qv_flag = false;
  const int protocol = cfg[kPosSecProtocol];
  if (protocol == 0) {
    // The channel comes from the config as a signed byte counted from 0, so 0xFF becomes -1 + 1 =
    // 0 and the range check below rejects the record.
    ch = static_cast<int8_t>(cfg[kPosSecChannel]) + 1;
  } else if (protocol == 1 && u[0] == 0x1B) {
    ch = u[1];
    skip = 2;
  } else if (protocol == 2 && u[0] == 0x1B) {
    // The low four bits hold the channel counted from 0: 0x32 gives 2 + 1 = 3. Protocol 1 above
    // sends it already counted from 1.
    ch = (u[2] & 0x0F) + 1;
    skip = 3;
  } else if (protocol == 3) {
    ch = u[0] + 1;
    qv_flag = u[1] & 1;
    skip = 2;
  } else {
    COM_DBG("wrong input protocal : [0x%02X 0x%02X]\n", u[0], u[1]);
    COM_DBG("[%s() %d] !!(%d, %d)!!!![%.*s]\n", __func__, __LINE__, cfg[kPosSecCmdSet], len, len, rec);
    return;
  }
  int n = len - skip;
  memcpy(text, rec + skip, static_cast<size_t>(n));
  POS_FilterPrinterCmd(cfg, text, &n);
  // Checked after the printer commands are filtered out, since that can shorten the text. From
  // here on ch is counted from 1, and the rings, monitors and event calls take ch - 1.
  if (ch < 1 || ch > DVR_GetChannelCount() || ch > kPosChannels || n < 3) return;
  text[n] = 0;
  // The stored item is the line without its end; the overlay and the
  // record rings take the text as it came.
  int item_n = n;
  while (item_n > 0 && (text[item_n - 1] == '\n' || text[item_n - 1] == '\r')) --item_n;
  tPosRow row{};
  memcpy(row.item, text, static_cast<size_t>(item_n));
  row.item_len = item_n;
  row.channel = ch;
  row.dvr_time = static_cast<int32_t>(CLK_Time(nullptr));
  double amount = 0;
  row.has_money = POS_GetValue(text, &amount) == 0;
  row.money = amount;
  const int e = POS_CheckException(amount, text);
  row.event = qv_flag ? 1 : e;
  int word = -1;
  // A matched entry picks its own event word, counted from 0, and takes precedence over the flag
  // in the protocol 3 header, which falls back to word 0.
  if (e >= 1) word = e - 1;
  else if (qv_flag) word = 0;
  if (word >= 0) g_board.DVR_SetTextEvent(ch - 1, word, 1);
  if (cfg[kPosSecShow] & 1) {
    StateDesc* sd = DVR_GetStateDesc();
    for (int mon = 0; mon < kPosMonitors; ++mon) {
      if (!monitor_on(sd, mon) || POS_chk_routine(mon, ch - 1) != 2) continue;
      tPosMonShow* s = POS_MonShow(mon);
      s->ch = ch - 1;
      s->shown = true;
      POS_DrawOSD(mon, ch - 1, text, 0);
      s->last[ch - 1] = CLK_Time(nullptr);
    }
  }
  const uint32_t now = static_cast<uint32_t>(CLK_Time(nullptr));
  POS_PushText(POS_RecRing(ch - 1), text, now, n);
  for (int slot = 0; slot < kPosWebSlots; ++slot) POS_PushText(POS_WebLiveRing(slot, ch - 1), text, now, n);
  POS_StoreRow(&row);
  // The bit only marks this record: it goes off again whatever the insert did.
  if (word >= 0) g_board.DVR_SetTextEvent(ch - 1, word, 0);
}

int POS_Create() {
  {
    std::lock_guard<std::mutex> hold(g_mod.mu);
    if (g_mod.running || !g_mod.cfg) return -1;
    g_mod.exit = false;
    g_mod.running = true;
  }
  pthread_mutex_lock(&g_cmu);
  // Cleared before the threads start; done later, it could wipe out the mark of a thread that had
  // already ended.
  g_mod.rx_done = g_mod.text_done = false;
  pthread_mutex_unlock(&g_cmu);
  int rc = pthread_create(&g_mod.rx, nullptr, rx_thread, pos_section());
  if (rc != 0) {
    COM_DBG("%s, %d: Error Create Thread for rs232_receive\n", __func__, __LINE__);
    // No thread will ever report here, so the flag is set at once and POS_Destroy does not sit out
    // its full wait. The call still returns 0, and the other thread runs on.
    mark_done(&Module::rx_done);
  }
  const bool rx_ok = rc == 0;
  rc = pthread_create(&g_mod.text, nullptr, text_thread, nullptr);
  if (rc != 0) {
    COM_DBG("%s, %d: Error Create Thread for TextDataProcess\n", __func__, __LINE__);
    mark_done(&Module::text_done);
  }
  std::lock_guard<std::mutex> hold(g_mod.mu);
  g_mod.rx_ok = rx_ok;
  g_mod.text_ok = rc == 0;
  return 0;
}

int POS_Destroy() {
  COM_DBG("%s: Destroy POS fd..\n", __func__);
  bool rx_ok, text_ok;
  {
    std::lock_guard<std::mutex> hold(g_mod.mu);
    if (!g_mod.running) return 0;
    g_mod.exit = true;
    rx_ok = g_mod.rx_ok;
    text_ok = g_mod.text_ok;
  }
  // exit is set before these calls, so a thread they wake finds it on its next test.
  pos_wake_receive();
  pos_wake_text_thread();
  POS_CloseFd();
  pthread_mutex_lock(&g_cmu);
  // One fixed deadline for both threads: wakeups in between, such as the first thread ending, do
  // not start the three seconds again.
  const struct timespec until = CLK_Deadline(CLOCK_MONOTONIC, kEndWaitMs);
  while (!(g_mod.rx_done && g_mod.text_done))
    if (CLK_CondTimedWait(&g_cond, &g_cmu, &until, CLOCK_MONOTONIC) == ETIMEDOUT) break;
  pthread_mutex_unlock(&g_cmu);
  POS_CloseDB();
  // A pthread_t is valid only if its create succeeded, hence the kept results. running is cleared
  // after the joins, so POS_Create refuses to start a new pair while the old one is still ending.
  if (rx_ok) pthread_join(g_mod.rx, nullptr);
  if (text_ok) pthread_join(g_mod.text, nullptr);
  {
    std::lock_guard<std::mutex> hold(g_mod.mu);
    g_mod.running = false;
  }
  COM_DBG("%s: Destroy POS fd finish..\n", __func__);
  return 0;
}
