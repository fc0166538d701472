/*
 * Stores timed requests as small text files and, in the watching process, carries them out when
 * due. DM_SetWatchdog writes an absolute due time; DM_WatchdogScan matches file names to the kind
 * table, hands each text to that row's handler and, on 0, removes the file before running the
 * row's power step. The handlers share seconds_left for parsing and timing, and a request that is
 * malformed or not yet due stays in the folder for the next look. The one thing kept in memory is
 * the count of running re-runs.
 */
#include "net/dm_watchdog.h"

#include <dirent.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/file_util.h"
#include "common/power.h"
#include "common/shell_runner.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

// The watcher reads at most this much of a request.
constexpr int kRequestRead = 80;

// Raised by the scanning thread and lowered by each re-run's own thread, hence atomic.
std::atomic<int> g_reruns{0};

struct WdKind {
  int kind;
  const char* name;                  // up to 15 characters
  int (*handler)(const char* content);
  void (*power)(const char* why);  // ends the process, after the file is gone
};
constexpr WdKind kKinds[] = {
    {kDmWdReboot, "REBOOT", DM_WatchdogReboot, PWR_Reboot},
    {kDmWdShutdown, "SHUTDOWN", DM_WatchdogShutdown, PWR_Halt},
    {kDmWdRerun, "RERUN", DM_WatchdogRerun, nullptr},
};

// Seconds until due (0 for due at once or past); -1 for text that is no request.
long seconds_left(const char* content, long* due, const char** cmd) {
  if (DM_ParseRequest(content, due, cmd) != 0) return -1;
  const long now = static_cast<long>(CLK_Time(nullptr));
  // With the clock at 1000, a due time of 1030 gives 30 and one of 990 gives 0.
  return *due != 0 && *due > now ? *due - now : 0;
}

}  // namespace

int DM_SetWatchdog(int kind, int seconds, const char* cmd) {
  const WdKind* row = nullptr;
  for (const WdKind& k : kKinds)
    if (k.kind == kind) row = &k;
  if (!row) {
    COM_DBG("Undefined flag[0x%02X]\n", static_cast<unsigned>(kind));
    return -1;
  }
  char path[64];
  snprintf(path, sizeof(path), "%s/%s", kDmWatchdogFolder, row->name);
  // The file holds a point in time, not a delay, so it does not matter when the watcher first sees
  // it: 30 seconds asked for at clock 1000 is stored as "1030".
  const long due = static_cast<long>(CLK_Time(nullptr)) + seconds;
  char text[320];
  int n = kind == kDmWdRerun ? snprintf(text, sizeof(text), "%ld,%s", due, cmd ? cmd : "")
                             : snprintf(text, sizeof(text), "%ld", due);
  // snprintf returns the length it wanted, so for a long command n is brought back to the 319
  // characters text really holds.
  if (n >= static_cast<int>(sizeof(text))) n = sizeof(text) - 1;
  COM_SaveDataIntoFile(path, text, n);
  return kind;
}

int DM_ParseRequest(const char* content, long* due, const char** cmd) {
  // strtoll turns text without digits into 0, which would mean due at once, so the first character
  // must be a digit. This also refuses a sign or leading blanks.
  if (!content || !isdigit(static_cast<unsigned char>(content[0]))) return -1;
  errno = 0;
  const long long v = strtoll(content, nullptr, 10);
  // A due time past what a long holds is never reached.
  *due = errno == ERANGE || v > LONG_MAX ? LONG_MAX : static_cast<long>(v);
  if (cmd) {
    const char* comma = strchr(content, ',');
    *cmd = comma ? comma + 1 : nullptr;
  }
  return 0;
}

int DM_WatchdogReboot(const char* content) {
  long due = 0;
  const long left = seconds_left(content, &due, nullptr);
  if (left < 0) return -1;
  COM_DBG("%ld sec before reboot!\n", left);
  if (left > 0) return -1;
  hal_sync();
  hal_sync();
  return 0;
}

int DM_WatchdogShutdown(const char* content) {
  long due = 0;
  const long left = seconds_left(content, &due, nullptr);
  if (left < 0) return -1;
  COM_DBG("%ld sec before shutdown!\n", left);
  if (left > 0) return -1;
  hal_sync();
  return 0;
}

int DM_WatchdogRerun(const char* content) {
  long due = 0;
  const char* cmd = nullptr;
  const long left = seconds_left(content, &due, &cmd);
  if (left < 0) return -1;
  COM_DBG("%ld sec before re-run [%s]!\n", left, content);
  if (left > 0 || !cmd) return -1;
  COM_DBG("[%s] => path = %s\n", content, cmd);
  // Only the recorder writes these files; the runner still judges and
  // journals the line. The watcher goes on looking meanwhile.
  ++g_reruns;
  // The thread owns a copy of the command, because cmd points into the scan's stack buffer, which
  // may be gone before the detached thread reads it.
  std::thread([line = std::string(cmd)] {
    COM_DBG("Child : Rerun [%s] at %ld\n", line.c_str(), static_cast<long>(CLK_Time(nullptr)));
    syscall_inhibitfd("%s", line.c_str());
    --g_reruns;
  }).detach();
  COM_DBG("Parent : Rerun [%s] at %ld\n", cmd, static_cast<long>(CLK_Time(nullptr)));
  return 0;
}

int DM_WatchdogRerunsRunning() { return g_reruns.load(); }

void DM_WatchdogScan(const char* folder) {
  DIR* d = ROOT_Opendir(folder);
  if (!d) return;  // looked at again a second later
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (!strcmp(name, ".") || !strcmp(name, "..") || !strcmp(name, "lost+found")) continue;
    for (const WdKind& k : kKinds) {
      if (strncmp(name, k.name, strlen(k.name)) != 0) continue;
      const std::string path = std::string(folder) + "/" + name;
      char content[kRequestRead] = {};
      if (COM_GetFileContent(path.c_str(), content, sizeof content) != 0) continue;
      if (k.handler(content) != 0) continue;
      // Gone before the board goes down, or the next start would find it due.
      if (ROOT_Unlink(path.c_str()) != 0) COM_DBG("unlink(%s) error : %s\n", path.c_str(), strerror(errno));
      // A re-run has no power step, so the scan goes on with the next name.
      if (k.power) {
        closedir(d);
        k.power("watchdog");
      }
    }
  }
  closedir(d);
}

void DM_Watchdog(const char* folder) {
  if (!folder) {
    COM_DBG("Invalid pFolder - Watchdog exit\n");
    return;
  }
  // A folder that is already there is the normal case after the first start. Other failures are
  // logged and the loop still runs, so a folder that turns up later is picked up.
  if (ROOT_Mkdir(folder, 0755) != 0 && errno != EEXIST)
    COM_DBG("mkdir(%s) error : %s\n", folder, strerror(errno));
  for (;;) {
    DM_WatchdogScan(folder);
    CLK_SleepMs(1000);
  }
}
