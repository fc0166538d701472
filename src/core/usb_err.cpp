/*
 * Reacts to kernel messages about a failing USB disk and adds a few start-up helpers. An error is
 * logged once for each device through a small table guarded by a mutex, while the screen text,
 * relay and buzzer are driven at each message. The inspection thread is separate: it sleeps on its
 * own condition variable until the exit flag is set.
 */
#include "core/usb_err.h"

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "board/board_up_ops.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/alarm_out.h"
#include "core/buzzer.h"
#include "core/ui_ops.h"
#include "hal/root_path.h"

namespace {

constexpr uint32_t kLogDiskError = 0x04000005;
constexpr int kLoggedMax = 64;
constexpr int kMons = 6;

std::mutex g_mu;
int32_t g_logged[kLoggedMax];
int g_logged_cnt = 0;

// True when dev is new and there is room: it is remembered.
bool log_once(int32_t dev) {
  std::lock_guard<std::mutex> lk(g_mu);
  for (int i = 0; i < g_logged_cnt; ++i)
    if (g_logged[i] == dev) return false;
  // With 64 devices remembered, a new one is reported as already seen: it gets no log entry but
  // still reaches the screen and buzzer.
  if (g_logged_cnt >= kLoggedMax) return false;
  g_logged[g_logged_cnt++] = dev;
  return true;
}

template <typename F>
void each_monitor_on(const StateDesc* sd, F f) {
  for (int m = 0; m < kMons; ++m)
    if (sd->monbits_on & (1u << m)) f(m);
}

}  // namespace

void USBERR_Reset() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_logged_cnt = 0;
}

int32_t DVR_USB_IOErr(int32_t dev, tKMSGEntry*) {
  const StateDesc* sd = DVR_GetStateDesc();
  if (log_once(dev)) system_log_add(kLogDiskError, static_cast<uint32_t>(system_log_dev_code(2, dev)));
  each_monitor_on(sd, [](int m) { BOARD_UpOps()->OsdShowStateInfo(m, "DEVICE ERR", 11, 1); });
  DVR_SetDevErrOutput(1, 1);
  DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
  DVR_SetBuzzer(1000);
  // The caller is held for this second so that the text can be read before its slot is cleared.
  const struct timespec one_s = {1, 0};
  if (CLK_NanoSleep(&one_s, nullptr) != 0) printf("nanosleep error!\n");
  each_monitor_on(sd, [](int m) { CORE_UiOps()->OsdClearStatusSlot(m, 1); });
  return 0;
}

void DVR_MobilePresentCallback() { DVR_GetStateDesc()->vehicle_power = 1; }

int DVR_GetFirstIdeLetter() {
  DIR* d = ROOT_Opendir("/proc/ide");
  if (!d) return 'a';
  int letter = 'a';
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, "pdcnew") == 0) letter = 'e';
  closedir(d);
  return letter;
}

int DVR_CheckStdin(const char* tag, int line) {
  // target is zeroed and one byte longer than the 80 readlink may fill, since readlink adds no
  // terminator.
  char link[32], target[81] = {};
  snprintf(link, sizeof(link), "/proc/%d/fd/0", static_cast<int>(getpid()));
  const ssize_t n = readlink(link, target, 80);
  if (n < 0) COM_DBG("readlink(%s) failed : %s\n", link, strerror(errno));
  if (strncmp(target, "/dev/tty", 8) != 0)
    return printf("%s,%d: stdin fd been changed!! -> \"%s\"\n", tag, line, target);
  return printf("%s,%d: stdin fd seems normal!!\n", tag, line);
}

namespace {
pthread_mutex_t g_raid_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_raid_cv = PTHREAD_COND_INITIALIZER;
}  // namespace

void* RAIDErrorInspectionThread(void*) {
  pthread_mutex_lock(&g_raid_mu);
  while (ProgExit.load() == 0) CLK_CondWaitMs(&g_raid_cv, &g_raid_mu, 3000);
  pthread_mutex_unlock(&g_raid_mu);
  return nullptr;
}

void RAID_WakeInspection() {
  // Taking the mutex keeps the broadcast from falling between the thread's look at the exit flag
  // and its wait, so the flag must be set before this call.
  pthread_mutex_lock(&g_raid_mu);
  pthread_cond_broadcast(&g_raid_cv);
  pthread_mutex_unlock(&g_raid_mu);
}
