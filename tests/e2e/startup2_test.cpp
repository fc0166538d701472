// The whole recorder on a fresh stand-in root: it starts its modules in the
// fixed order, reaches the web server and the supervision loop, writes a
// first configuration and leaves a front-end stand-in on the root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/power.h"
#include "dvr_run.h"
#include "sim/board_prepare.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Keeps the names in log order with repeats, so comparing the result with a fixed list checks
// order, gaps and doubles at once. The tag has 14 characters and the closing bracket is dropped:
// "Start module [IPC_Create]" has 25 characters, so 25 - 14 - 1 = 10 are kept, "IPC_Create". A tag
// in the middle of a line doesn't count.
std::vector<std::string> Modules(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  const std::string tag = "Start module [";
  for (std::string l; std::getline(in, l);)
    if (l.rfind(tag, 0) == 0) out.push_back(l.substr(tag.size(), l.size() - tag.size() - 1));
  return out;
}

TEST(Startup2, ModulesStartInOrderOnAFreshRoot) {
  testutil::TempDir root, cwd;
  ASSERT_EQ(SIM_PrepareRoot(root.path()), 0);
  struct stat st {};
  ASSERT_EQ(stat((root.path() + "/velq").c_str(), &st), 0) << "the front-end stand-in";
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // The size line is appended to what SIM_PrepareRoot() wrote, because WriteFile() with the new
  // line alone would lose the other settings.
  testutil::WriteFile(root.path() + "/board/settings",
                      testutil::ReadFile(root.path() + "/board/settings") + "enc.size = 176x120\n");
  const std::string log = root.path() + "/dvr.log";
  // Built before fork: the child of a threaded test must not allocate.
  testutil::ChildEnv env({"DVR_ROOT=" + root.path(), "HOME=" + cwd.path()});
  char* const argv[] = {const_cast<char*>(DVR_BIN), const_cast<char*>("--guioff"), nullptr};
  const pid_t pid = fork();
  // The child leaves through _exit(), so a failed chdir() or execve() never runs the test
  // program's own exit handlers or flushes its copied buffers a second time.
  if (pid == 0) {
    if (chdir(cwd.path().c_str()) != 0) _exit(126);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    execve(DVR_BIN, argv, env.envp());
    _exit(127);
  }
  const bool up = testutil::WaitUntil(
      [&] { return testutil::ReadFile(log).find("RMT_Create() is DONE") != std::string::npos; }, 120000);
  // The recorder is stopped and reaped before the first assertion on its result: a failing ASSERT
  // returns from the test at once and would leave it running on a root that is being removed.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(up) << testutil::ReadFile(log);
  // A death by signal maps to -1, so the recorder has to catch SIGTERM and end by itself with
  // PWR_EXIT_KILLED to pass.
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, PWR_EXIT_KILLED);
  // The whole sequence is compared, so a module that is added, dropped or moved in the start has
  // to be changed here too.
  const std::vector<std::string> want = {
      "Layouts", "RecordLimits", "SoftWatchdogForceOff", "ChannelCountNotice", "DVR_UpdateUboot", "IPC_Create",
      "FrontEnd", "FrontEndThreads", "MainOutputPrepare", "DVR_ApplyMain1OutCfg", "ReleaseBoardEvt",
      "CallMonitor", "ReservedDramMap", "DVR_BuildChannelOptionTables", "SPI_Init",
      "OsdInit", "RTSP_ClientCreate", "Mail_Create", "DIAL_Create", "RecThread", "PbThread", "SeqThread",
      "EXP_Create", "KmsgRules", "open_mouse", "SYSLOADING_Create", "HID_Create", "UPS_Create", "DDNSUpThread",
      "GPS_SetConfigCallback", "Alert_Create", "EvtDetThread", "CamBlockOutDetThread", "ModulesStarted",
      "MouseThread", "AudioPbThread", "AutoReboot_BeepControl_Thread", "GPS_Create", "COM2_Create",
      "COM2_set_485_cfg", "Keyboard_SetUnitId", "Dome_CMD_Repeat_Create", "Keyboard_SetKeyTarget",
      "AlarmHub_Create", "NTP_Create",
      "DVR_SetupAudioAssociation", "SoftWatchdogThread", "KMSG_Create", "DVR_StartDiskWatchers",
      "FinishTouches", "CreateTwoWayThread"};
  const std::string text = testutil::ReadFile(log);
  EXPECT_EQ(Modules(text), want);
  // The web server comes after the store is up, and the modules before it.
  EXPECT_LT(text.find("Start module [CreateTwoWayThread]"), text.find("RMT_Create() is DONE"));
  EXPECT_TRUE(fs::exists(root.path() + "/mtd0/config_data")) << "a first-boot configuration";
  EXPECT_FALSE(fs::exists(root.path() + "/var/run/velq.args")) << "no front end with --guioff";
  // The working directory is also HOME, so this catches stray files written relative to either.
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

// A unit set up for the graphical front end, whose front end stays up and
// notes its pid.
void GuiUnitWithAStayingFrontEnd(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  // The flag is or-ed into the big-endian word, which leaves the other factory flags as they were.
  wr_be32(cfg.raw, kCfgSysFlags, rd_be32(cfg.raw, kCfgSysFlags) | 0x2000);
  fs::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(cfg.raw), kDVRConfigSize));
  fs::remove(root + "/velq");
  // The shell writes its own pid and then becomes sleep through exec, which keeps that pid. So
  // velq.up names the one process that stays, and a signal to it leaves no separate sleep behind.
  testutil::WriteFile(root + "/velq",
                      "#!/bin/sh\n"
                      "d=$(dirname \"$0\")\n"
                      "mkdir -p \"$d/var/run\"\n"
                      "echo $$ > \"$d/var/run/velq.up\"\n"
                      "exec sleep 300\n");
  fs::permissions(root + "/velq", fs::perms::owner_all);
}

// A process that has ended but isn't reaped still has its /proc entry, so this turns true only
// after the reaping.
bool Gone(int pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

TEST(Startup2, NoFrontEndOutlivesTheRecorder) {
  e2e::Recorder rec("", {}, GuiUnitWithAStayingFrontEnd);
  ASSERT_TRUE(rec.WaitReady()) << rec.Log();
  const std::string up = rec.root() + "/var/run/velq.up";
  // An empty file reads as 0, which covers the moment between the shell creating velq.up and
  // writing to it. Asking for more than 1 also keeps the later kill() off pid 0, which would
  // signal the test's whole process group.
  ASSERT_TRUE(testutil::WaitUntil([&] { return std::atoi(testutil::ReadFile(up).c_str()) > 1; }, 60000))
      << rec.Log();
  const int gui = std::atoi(testutil::ReadFile(up).c_str());
  // The recorder notes the pid once the start returns: the front end may be up first.
  EXPECT_TRUE(testutil::WaitUntil(
      [&] { return std::atoi(testutil::ReadFile(rec.root() + "/var/run/velq.pid").c_str()) == gui; }, 60000))
      << testutil::ReadFile(rec.root() + "/var/run/velq.pid");
  // Without a live front end at this point, its absence after the stop would prove nothing.
  ASSERT_FALSE(Gone(gui));

  kill(rec.pid(), SIGTERM);
  const int code = rec.WaitExit();
  // Sampled once, right after the recorder's exit and with no grace period: the front end must be
  // gone by then. The result is kept because the kill() below would change it.
  const bool gone = Gone(gui);
  // A leftover is killed before the expectations report it, so a failing run doesn't leave the
  // sleep on the host.
  if (!gone) kill(gui, SIGKILL);
  EXPECT_EQ(code, PWR_EXIT_KILLED);
  EXPECT_TRUE(gone) << "the front end " << gui << " outlived the recorder";
  EXPECT_FALSE(fs::exists(rec.root() + "/var/run/velq.pid"));
}

}  // namespace
