// outside-watchdog [-r ROOT]: the board's watchdog process beside the
// recorder. It watches the recorder's request files under the root's
// "/var/watchdog" and carries each out when due: a reboot or shutdown ends
// this process with the board's reboot or halt code (journaled), a re-run
// starts its command line through the runner.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hal/root_path.h"
#include "net/dm_watchdog.h"
#include "sim/board.h"

int main(int argc, char** argv) {
  const char* root = getenv("DVR_ROOT");
  if (argc == 3 && strcmp(argv[1], "-r") == 0) {
    root = argv[2];
  } else if (argc != 1) {
    root = nullptr;
  }
  if (!root || !*root) {
    fprintf(stderr, "usage: %s [-r ROOT]   (or set DVR_ROOT)\n", argv[0]);
    return 2;
  }
  setenv("DVR_ROOT", root, 1);
  ROOT_Set(root);
  SIM_InstallBoard();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  DM_Watchdog(kDmWatchdogFolder);
  return 1;
}
