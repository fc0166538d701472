#include "net/dm_watchdog.h"

#include <cstdio>
#include <ctime>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/file_util.h"

namespace {

struct WdKind {
  int kind;
  const char* name;
};
constexpr WdKind kKinds[] = {{kDmWdReboot, "REBOOT"}, {kDmWdShutdown, "SHUTDOWN"}, {kDmWdRerun, "RERUN"}};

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
  const long due = static_cast<long>(CLK_Time(nullptr)) + seconds;
  char text[320];
  int n = kind == kDmWdRerun ? snprintf(text, sizeof(text), "%ld,%s", due, cmd ? cmd : "")
                             : snprintf(text, sizeof(text), "%ld", due);
  if (n >= static_cast<int>(sizeof(text))) n = sizeof(text) - 1;
  COM_SaveDataIntoFile(path, text, n);
  return kind;
}
