/*
 * Starts and ends the separate display program velq. A start first stops the running one, builds a
 * command line with the token and spawns it, then keeps the pid twice: in g_started for this run's
 * child, which can be waited for, and in the pid file for the next run. A pid known only from the
 * file is signalled only if /proc still shows velq under it.
 */
#include "core/startup_frontend.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <cstring>

#include "common/atomic_file.h"
#include "common/child_spawn.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/process_control.h"
#include "common/process_runner.h"
#include "common/state/state_desc.h"
#include "core/startup_platform.h"
#include "hal/root_path.h"

namespace {

// Both sides are built with it; a unit may replace it in the setting file.
constexpr const char* kBuildToken = "5d1c0e7a9b3f4826a1e0c7d94b2f6a18";

bool token_ok(const char* t, size_t n) {
  // The length test comes first, so an empty or cut-off file fails before any character is read.
  if (n != 32) return false;
  for (size_t i = 0; i < n; ++i)
    if (!((t[i] >= '0' && t[i] <= '9') || (t[i] >= 'a' && t[i] <= 'f'))) return false;
  return true;
}

// The first word of a running process's command line; empty when gone.
std::string process_program(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[512];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return {};
  buf[n] = 0;
  // Arguments in cmdline are separated by zero bytes, so returning buf as a C string stops after
  // the first: "/velq" followed by "-c" gives "/velq".
  return buf;
}

// The front end this run started; 0 when none. Until it is reaped its pid
// cannot name another process.
std::atomic<int> g_started{0};

// The pid the file records; 0 when there is none.
int recorded_pid() {
  FILE* f = ROOT_Fopen(kGuiPidPath, "r");
  if (!f) return 0;
  int pid = 0;
  if (fscanf(f, "%d", &pid) != 1) pid = 0;
  fclose(f);
  return pid;
}

bool runs_velq(int pid) {
  const std::string prog = process_program(pid);
  const size_t slash = prog.rfind('/');
  return (slash == std::string::npos ? prog : prog.substr(slash + 1)) == "velq";
}

}  // namespace

std::string DVR_GuiToken() {
  char buf[64] = {};
  const int fd = ROOT_Open(kGuiTokenPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    size_t len = n > 0 ? static_cast<size_t>(n) : 0;
    while (len && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) --len;
    if (token_ok(buf, len)) return std::string(buf, len);
  }
  // A missing file, a symbolic link refused by O_NOFOLLOW and a malformed token all end here; a
  // failed write is logged and the build's token is still returned.
  if (COM_AtomicWriteFile(kGuiTokenPath, kBuildToken, strlen(kBuildToken), 0600) != 0)
    COM_DBG("[%s] cannot be written: %s\n", kGuiTokenPath, strerror(errno));
  return kBuildToken;
}

std::string DVR_GuiCommandLine(const StateDesc* sd, const std::string& token) {
  const int lang = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  const BrandDesc* brand = DVR_GetBrandDesc(static_cast<int>(sd->brand_idx));
  const int brand_gui = brand ? brand->gui : 0;
  char cmd[512];
  // -c is the channels in use: 16 in total with 4 disabled gives 12.
  snprintf(cmd, sizeof cmd, "/velq -c %d -b %d -l %d -p %d -m %s -qws %s -t %d -a %d -n %d -i %d -s %d",
           sd->total_chnr - sd->disabled_chnr, static_cast<int>(sd->brand_id), lang, sd->vstd ? 1 : 0,
           COM_SecretArg(token.c_str()).c_str(), "-display voyagerlib:/dev/fb0", sd->test_mode ? 1 : 0,
           brand_gui, kOptCount, static_cast<int>(sd->model_id), static_cast<int>(sd->subsys));
  return cmd;
}

int DVR_KillOldGui() {
  const int pid = recorded_pid();
  // The file goes even when nothing is signalled, so a stale pid is not considered again.
  ROOT_Unlink(kGuiPidPath);
  if (pid <= 1 || pid == getpid() || !runs_velq(pid)) return 0;
  printf("Kill old GUI (pid %d)\n", pid);
  COM_KillProcess(nullptr, pid, SIGKILL);
  return 1;
}

int DVR_StartGui(StateDesc* sd) {
  DVR_StopGui();  // one front end on the display at a time
  const std::string cmd = DVR_GuiCommandLine(sd, DVR_GuiToken());
  printf("(total_chnr, disabled_chnr) = (%d, %d)\n", sd->total_chnr, sd->disabled_chnr);
  printf("Start GUI [%s]\n", CHILD_LogText(cmd).c_str());
  int pid = 0;
  COM_System2(cmd.c_str(), &pid, 0);
  if (pid <= 0) return -1;
  // Kept before the file is written, so DVR_StopGui can still reap the child if that write fails.
  g_started = pid;
  char text[16];
  const int n = snprintf(text, sizeof text, "%d", pid);
  if (COM_AtomicWriteFile(kGuiPidPath, text, static_cast<size_t>(n), 0600) != 0)
    COM_DBG("[%s] cannot be written\n", kGuiPidPath);
  return 0;
}

int DVR_StopGui() {
  const int recorded = recorded_pid();
  ROOT_Unlink(kGuiPidPath);
  int ended = 0;
  // The exchange takes the pid out in one step, so two callers cannot both wait for the same
  // child.
  if (const int ours = g_started.exchange(0); ours > 0) {
    // Our child: ended or not, its pid stays ours until this wait.
    if (waitpid(ours, nullptr, WNOHANG) == 0) {
      printf("Stop GUI (pid %d)\n", ours);
      COM_KillProcess(nullptr, ours, SIGKILL);
      waitpid(ours, nullptr, 0);
    }
    // With 310 in both places the work is done; a different recorded pid may be a front end of an
    // earlier run and gets the checks below.
    if (recorded == ours) return 1;
    ended = 1;
  }
  if (recorded <= 1 || recorded == getpid() || !runs_velq(recorded)) return ended;
  printf("Stop GUI (pid %d)\n", recorded);
  COM_KillProcess(nullptr, recorded, SIGKILL);
  return 1;
}
