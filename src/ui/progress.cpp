// The progress box of a long job (disk format, file copy): the job's thread
// announces it and never draws; this thread keeps the box up to date on the
// monitor that asked.
//
// Status and type change under the progress mutex, and the thread tests the
// status under it before it waits, so a job announced while the thread still
// clears up the previous one is not lost.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "board/fpga.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/disk_words.h"
#include "common/state/state_desc.h"
#include "disk/format_progress.h"
#include "ui/cmd_thread.h"
#include "ui/gui_presence.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"

namespace {

pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
std::atomic<int32_t> g_type{0};
std::atomic<int32_t> g_status{0};  // 1 running, 0 stopped, -1 the thread ends
std::atomic<int32_t> g_mon{0};
tProgressRec g_pub{};  // under g_mu

constexpr int kMsgFormatPercent = 63;

void publish(int32_t percent) {
  pthread_mutex_lock(&g_mu);
  g_pub.percent = percent;
  pthread_mutex_unlock(&g_mu);
}

// Waits up to ms, ending early once the job is no longer running.
void wait_running(int64_t ms) {
  const int64_t end = CLK_MonoMs() + ms;
  pthread_mutex_lock(&g_mu);
  for (int64_t left = ms; g_status.load() == 1 && left > 0; left = end - CLK_MonoMs())
    CLK_CondWaitMs(&g_cond, &g_mu, left);
  pthread_mutex_unlock(&g_mu);
}

const char* message(int id) {
  const StateDesc* sd = DVR_GetStateDesc();
  const int lang = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  const char* t = lang >= 0 && lang < kMsgLanguages ? MsgTable[lang][id] : nullptr;
  return t ? t : MsgTable[0][id];
}

// One running job until its status leaves 1.
void show_job(StateDesc* sd, int remembered, int* clear_first) {
  int32_t last = -1;
  while (g_status.load() == 1) {
    const int mon = g_mon.load();
    if (DVR_IsGuiMode(mon, kGuiOwns)) *clear_first = 0;
    const int t = g_type.load();
    const int type = t != 0 ? t : remembered;
    if (type == kProgressFormat) {
      uint32_t pct = 0;
      get_format_progress(&pct);
      if (static_cast<int32_t>(pct) != last) {
        last = static_cast<int32_t>(pct);
        CMD_ClearOsdBlock(mon);
        CLK_SleepMs(30);
        OsdShowMessageBox(mon, *clear_first, 10, 0x40000, 0x200, message(kMsgFormatPercent), pct);
        printf("[%s() %d] Formatting %3u. CLEAR_ALL: %0X\n", __func__, __LINE__, pct, *clear_first);
        publish(last);
        fpga_kick_watchdog();
      }
      wait_running(250);
    } else if (type == kProgressCopy) {
      uint32_t pct = 0;
      get_copy_progress(&pct);
      printf("[%s() %d] %3u%% has been copied.\n", __func__, __LINE__, pct);
      publish(static_cast<int32_t>(pct));
      wait_running(1000);
    } else {
      char stamp[32];
      COM_FormatTime(stamp, CLK_Time(nullptr));
      printf("%s (MainId, Type, Status) = (%d, %d[%d], %d)\n", stamp, mon, type, g_type.load(),
             g_status.load());
      wait_running(800);
    }
  }
  (void)sd;
}

}  // namespace

int SetProgressBar(int type, const char* text, int mon) {
  pthread_mutex_lock(&g_mu);
  snprintf(g_pub.text, sizeof g_pub.text, "%s", text ? text : "");
  g_pub.type = type;
  g_mon = mon;
  g_type = type;
  // An end already asked for stays asked for.
  if (g_status.load() != -1) g_status = 1;
  printf("ProgressType set as %d\n", type);
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_mu);
  return 0;
}

int UnsetProgressBar() {
  pthread_mutex_lock(&g_mu);
  g_pub.type = 0;
  if (g_status.load() != -1) g_status = 0;
  g_type = 0;
  printf("ProgressType set as %d\n", 0);
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_mu);
  return 0;
}

int GetProgressBar() { return g_type.load(); }

tProgressRec GetProgressRec() {
  pthread_mutex_lock(&g_mu);
  const tProgressRec r = g_pub;
  pthread_mutex_unlock(&g_mu);
  return r;
}

void ProgressStop() {
  pthread_mutex_lock(&g_mu);
  g_status = -1;
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_mu);
}

void ProgressReset() {
  pthread_mutex_lock(&g_mu);
  g_status = 0;
  g_type = 0;
  g_pub = tProgressRec{};
  pthread_mutex_unlock(&g_mu);
}

void* ProgressThread(void*) {
  StateDesc* sd = DVR_GetStateDesc();
  DVR_ThreadEnter(kThProgress);
  int clear_first = 1;
  pthread_mutex_lock(&g_mu);
  for (;;) {
    while (g_status.load() == 0) {
      printf("[%s() %d] Wait for signal....\n", __func__, __LINE__);
      pthread_cond_wait(&g_cond, &g_mu);
    }
    if (g_status.load() == -1) break;
    const int remembered = g_type.load();
    printf("[%s() %d] Wake up by signal. Type = %d\n", __func__, __LINE__, remembered);
    pthread_mutex_unlock(&g_mu);
    sd->proc_disk = 2;
    show_job(sd, remembered, &clear_first);
    CMD_ClearOsdBlock(g_mon.load());
    sd->proc_disk = 0;
    pthread_mutex_lock(&g_mu);
  }
  pthread_mutex_unlock(&g_mu);
  DVR_ThreadLeave(kThProgress);
  printf("[%s() %d] Exit successfully.\n", __func__, __LINE__);
  return nullptr;
}
