// dvr: the recorder application.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/install.h"
#include "common/power.h"
#include "hal/root_path.h"
#include "common/clock.h"
#include "core/prog_exit.h"
#include "core/startup.h"
#include "core/startup_frontend.h"
#include "core/startup_modules.h"
#include "core/supervision.h"
#include "core/startup_options.h"
#include "common/state/state_desc.h"
#include "sim/board.h"
#include "sim/mem_window.h"

namespace {

pthread_t g_signal_thread;
sigset_t g_stop_signals;

// The board's power button stops the program the way SIGTERM does.
void request_stop() { pthread_kill(g_signal_thread, SIGTERM); }

// SIGTERM and SIGINT end the application; the power button's request
// (already noted by the power seam) becomes a halt or a reboot.
void* signal_thread(void*) {
  int sig = 0;
  sigwait(&g_stop_signals, &sig);
  const int code = PWR_StopCode();
  uint32_t type = kExitTypeExit;
  if (code == PWR_EXIT_HALT) type = kExitTypeHalt;
  if (code == PWR_EXIT_REBOOT) type = kExitTypeReboot;
  if (code != 0)
    printf("Power button: stopping\n");
  else
    printf("Signal %d: stopping\n", sig);
  ProgExitRoutine(type, 0);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  umask(022);  // never 0: files holding secrets are created 0600 where they are made

  DVR_InstallOps();
  StateDesc* sd = DVR_GetStateDesc();
  int rest = argc;
  if (DVR_ParseOptions(argc, argv, sd, &rest) == DVR_OPT_EXIT) return 0;

  if (ROOT_Dir().empty()) {
    fprintf(stderr,
            "dvr: DVR_ROOT is not set. The recorder runs on the stand-in board and needs its "
            "root folder (prepare one with ./run.sh --prepare ROOT).\n");
    return 1;
  }
  tzset();

  // SIGTERM and SIGINT end the program; only the main thread takes them.
  sigemptyset(&g_stop_signals);
  sigaddset(&g_stop_signals, SIGTERM);
  sigaddset(&g_stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &g_stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  DVR_MarkMainThread();
  if (pthread_create(&g_signal_thread, nullptr, signal_thread, nullptr) != 0) {
    fprintf(stderr, "dvr: the signal thread could not start\n");
    return 1;
  }
  pthread_detach(g_signal_thread);
  PWR_Ops()->DVR_RequestStop = request_stop;

  if (SIM_Start() != 0) {
    fprintf(stderr, "dvr: the stand-in board could not start under %s\n", ROOT_Dir().c_str());
    return 1;
  }
  SIM_RegisterMemWindow();  // the reserved-DRAM window is always the stand-in's
  int status = 0;
  if (DVR_StartupPlatform(argc, argv, rest, &status) == DVR_START_EXIT) {
    SIM_Stop();
    fflush(stdout);
    return status;
  }
  printf("Root folder: %s\n", ROOT_Dir().c_str());
  printf("Board console: %s%s\n", ROOT_Dir().c_str(), kSimSocketPath);
  switch (DVR_StartupModules(sd, &status)) {
    case DVR_MODULES_EXIT:
      DVR_StopGui();
      SIM_Stop();
      fflush(stdout);
      return status;
    case DVR_MODULES_REINIT:
      // The power-on monitor's reset callback completes the re-initialisation.
      while (!ProgExit.load()) CLK_SleepMs(100);
      DVR_ProgShutdown();
    default:
      break;
  }
  DVR_WaitSystemReadyOrExit(sd);
  DVR_StartWebServer(sd);
  if (!ProgExit.load()) DVR_SupervisionLoop(DVR_Eth0RetryCount());
  DVR_ProgShutdown();
}
