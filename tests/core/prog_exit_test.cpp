// The exit routine and the shutdown end the process, so each case runs in a
// child on the stand-in board of a temp root; the parent reads its exit
// code, its log and the files it left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "board/main_board_requests.h"
#include "common/clock.h"
#include "common/power.h"
#include "common/state/state_desc.h"
#include "core/prog_exit.h"
#include "core/supervision.h"
#include "hal/hal.h"
#include "sim/board.h"
#include "sim/mem_window.h"
#include "test_util.h"

namespace {

struct Outcome {
  int code = -1;
  std::string log;
};

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// The child: board up, pid and run files in place, then body(); it must
// end the process.
bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// fake_clock: sleeps pass at once (the main thread's own waits only).
Outcome RunChild(const testutil::TempRoot& root, void (*body)(), bool fake_clock = false) {
  const std::string log = root.path() + "/child.log";
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(log.c_str(), "w", stdout)) _exit(90);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (SIM_Start() != 0 || SIM_RegisterMemWindow() != 0) _exit(91);
    MainBoardFd = hal_open(kMainBoardDevice, O_RDWR);
    testutil::WriteFile(root.path() + "/var/run/hx320-embed.pid", "1\n");
    testutil::WriteFile(root.path() + "/var/run/hx320_run", "1\n");
    DVR_MarkMainThread();
    if (fake_clock) {
      CLK_FakeEnable(CLK_Now(CLOCK_REALTIME));
      CLK_FakeAutoAdvance(true);
    }
    body();
    _exit(92);
  }
  Outcome o;
  int st = 0;
  waitpid(pid, &st, 0);
  o.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  o.log = testutil::ReadFile(log);
  return o;
}

// Another thread asks; the main thread runs the loop and the shutdown.
void AskFromThread(uint32_t type, int flags) {
  static uint32_t t;
  static int f;
  t = type;
  f = flags;
  pthread_t th;
  pthread_create(&th, nullptr, [](void*) -> void* {
    ProgExitRoutine(t, f);
    return nullptr;
  }, nullptr);
  DVR_SupervisionLoop();
  DVR_ProgShutdown();
}

// Writes the board requests seen to "<root>/requests" before the real end.
std::string g_req_file;
[[noreturn]] void RecordRequestsThenEnd(uint32_t type) {
  std::string text;
  for (const SimBoardRequest& q : SIM_CoreBoardRequests()) {
    char w[32];
    snprintf(w, sizeof(w), "%08X:%s\n", q.word, testutil::Hex(q.payload.data(), q.payload.size()).c_str());
    text += w;
  }
  testutil::WriteFile(g_req_file, text);
  PWR_KillGroup(type == kExitTypeReboot ? "reboot" : "other");
}

long ReadDue(const testutil::TempRoot& root, const char* kind) {
  return atol(testutil::ReadFile(root.path() + "/var/watchdog/" + kind).c_str());
}

TEST(prog_exit, RebootFromAThreadEndsWithTheShortWatchdogRequestAndCleanFiles) {
  testutil::TempRoot root;
  const long before = static_cast<long>(time(nullptr));
  Outcome o = RunChild(root, [] { AskFromThread(kExitTypeReboot, 0); });
  const long after = static_cast<long>(time(nullptr));
  EXPECT_EQ(o.code, PWR_EXIT_REBOOT) << o.log;
  const long due = ReadDue(root, "REBOOT");
  EXPECT_GE(due, before + 5);
  EXPECT_LE(due, after + 5);  // the 5-s request replaced the 45-s one
  EXPECT_FALSE(Exists(root.path() + "/var/run/hx320-embed.pid"));
  EXPECT_FALSE(Exists(root.path() + "/var/run/hx320_run"));
  const size_t a = o.log.find("Close database and umount disks");
  const size_t b = o.log.find("SPI_Destroy() ok");
  const size_t c = o.log.find("close(Fd_Main)");
  ASSERT_NE(a, std::string::npos) << o.log;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(o.log.find("Terminate"), std::string::npos);
}

TEST(prog_exit, MainThreadCallsByTypeAndFlags) {
  struct Case {
    const char* name;
    void (*body)();
    int code;
    const char* line;  // a line the log must hold
    const char* due_kind;
    long due_s;  // seconds ahead of the time of the call, 0: no check
  } cases[] = {
      {"thread keeps its bit", [] {
         std::thread([] { DVR_ThreadEnter(kThEvt); for (;;) CLK_SleepMs(1000); }).detach();
         while (!(ThreadStatus.load() & (1u << kThEvt))) CLK_SleepMs(1);
         ProgExitRoutine(kExitTypeReboot, 0);
       }, PWR_EXIT_REBOOT, "Failed to stop all thread (0x00000004)! Force to stop program!", "REBOOT", 0},
      {"undefined type", [] { ProgExitRoutine(0x12345678, 0); }, PWR_EXIT_KILLED,
       "Not defined exit_type(0x12345678) -> reboot", "REBOOT", 45},
      {"halt", [] { ProgExitRoutine(kExitTypeHalt, 0); }, PWR_EXIT_HALT, "Close database and umount disks",
       "SHUTDOWN", 25},
      {"application exit", [] { ProgExitRoutine(kExitTypeExit, 0); }, PWR_EXIT_KILLED,
       "Terminate hx930 Main Program [", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempRoot root;
    const long before = static_cast<long>(time(nullptr));
    Outcome o = RunChild(root, c.body, true);
    EXPECT_EQ(o.code, c.code) << o.log;
    EXPECT_NE(o.log.find(c.line), std::string::npos) << o.log;
    EXPECT_EQ(o.log.find("count down"), std::string::npos) << "the main thread never counts down";
    if (c.due_s) {
      const long due = ReadDue(root, c.due_kind);
      EXPECT_GE(due, before + c.due_s);
      EXPECT_LE(due, before + c.due_s + 30);
    }
  }
}

// Flags 2 (a disk-error reboot) tell the board nothing; the exit notice
// goes out whatever the flags.
TEST(prog_exit, BoardNoticesByFlags) {
  struct Case {
    int flags;
    const char* want;
  } cases[] = {
      {0, "80044469:00004e20\n80044403:00000000\n"},
      {2, "80044403:00000000\n"},
      {4, "80044403:00000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    testutil::TempRoot root;
    g_req_file = root.path() + "/requests";
    static int flags;
    flags = c.flags;
    Outcome o = RunChild(root, [] {
      SIM_ClearCoreBoardRequests();
      PEX_Ops()->EndProcess = RecordRequestsThenEnd;
      ProgExitRoutine(kExitTypeReboot, flags);
    }, true);
    EXPECT_EQ(o.code, PWR_EXIT_KILLED) << o.log;
    EXPECT_EQ(testutil::ReadFile(g_req_file), c.want);
  }
}

void Named(const char* what) { printf("destroy %s\n", what); }

// Only the application exit joins the dial-up, mail, export and web-playback threads.
TEST(prog_exit, ApplicationExitAloneJoinsTheServiceThreads) {
  for (uint32_t type : {kExitTypeExit, kExitTypeHalt}) {
    testutil::TempRoot root;
    static uint32_t t;
    t = type;
    Outcome o = RunChild(root, [] {
      tProgExitOps* ops = PEX_Ops();
      ops->DIAL_Destory = [] { Named("dial"); };
      ops->Mail_Destroy = [] { Named("mail"); };
      ops->EXP_Destory = [] { Named("export"); };
      ops->DVR_DestroyWebPb = [] { Named("webpb"); };
      ProgExitRoutine(t, 0);
    }, true);
    const size_t want = type == kExitTypeExit ? 1 : 0;
    for (const char* n : {"destroy dial", "destroy mail", "destroy export", "destroy webpb"})
      EXPECT_EQ(Count(o.log, n), want) << n << "\n" << o.log;
    if (type == kExitTypeExit) {
      EXPECT_LT(o.log.find("destroy dial"), o.log.find("destroy mail"));
      EXPECT_LT(o.log.find("destroy export"), o.log.find("destroy webpb"));
    }
  }
}

// In test mode the serial echo stops before the test-mode thread is joined.
TEST(prog_exit, TestModeExitStopsTheSerialEcho) {
  for (uint8_t mode : {0, 1}) {
    testutil::TempRoot root;
    static uint8_t m;
    m = mode;
    Outcome o = RunChild(root, [] {
      DVR_GetStateDesc()->test_mode = m;
      PEX_Ops()->TestComport_Destroy = [] { Named("comport"); };
      ProgExitRoutine(kExitTypeExit, 0);
    }, true);
    EXPECT_EQ(Count(o.log, "destroy comport"), mode) << o.log;
  }
}

// The IP channels stop before the record threads that drain their ring;
// the NAS (with eth1), serial and mobile modules after them, in this order,
// and the power-on counters only on the brands that count.
TEST(prog_exit, ShutdownStopsTheModulesInOrder) {
  struct Case {
    uint8_t eth1;
    uint32_t brand;
    const char* want;
  } cases[] = {
      {1, 5, "twoway ipcam nas com2 dome hub mobile gps poweron "},
      {0, 0, "twoway ipcam com2 dome hub mobile gps "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    testutil::TempRoot root;
    static const Case* cur;
    cur = &c;
    const std::string order = root.path() + "/order";
    static std::string order_file;
    order_file = order;
    Outcome o = RunChild(root, [] {
      StateDesc* sd = DVR_GetStateDesc();
      sd->eth1_present = cur->eth1;
      sd->brand_id = cur->brand;
      static std::string seen;
      // Each row adds its name; the end writes them where the parent reads.
      static auto add = [](const char* n) { seen += std::string(n) + " "; };
      tProgExitOps* ops = PEX_Ops();
      ops->DestroyTwoWayThread = [] { add("twoway"); return 0; };
      ops->IPCAM_StopClients = [] { add("ipcam"); };
      ops->NAS_Destroy = [] { add("nas"); };
      ops->COM2_Destroy = [] { add("com2"); };
      ops->Dome_CMD_Repeat_Destroy = [] { add("dome"); };
      ops->AlarmHub_Destroy = [] { add("hub"); };
      ops->Mobile_Destroy = [] { add("mobile"); return 0; };
      ops->GPS_Destroy = [] { add("gps"); return 0; };
      ops->PowerOnMonitor_Destroy = [] { add("poweron"); return 0; };
      ops->EndProcess = [](uint32_t) {
        testutil::WriteFile(order_file, seen);
        PWR_KillGroup("test");
      };
      ProgExitRoutine(kExitTypeExit, 0);
    }, true);
    EXPECT_EQ(o.code, PWR_EXIT_KILLED) << o.log;
    EXPECT_EQ(testutil::ReadFile(order), c.want) << o.log;
    EXPECT_EQ(o.log.find("Destory TwoWayThread failed."), std::string::npos);
  }
}

// Two threads ask at once: one announcement, one shutdown.
TEST(prog_exit, ConcurrentCallersGiveOneShutdown) {
  testutil::TempRoot root;
  Outcome o = RunChild(root, [] {
    for (int i = 0; i < 2; ++i)
      std::thread([] { ProgExitRoutine(kExitTypeExit, 0); }).detach();
    DVR_SupervisionLoop();
    DVR_ProgShutdown();
  });
  EXPECT_EQ(o.code, PWR_EXIT_KILLED) << o.log;
  EXPECT_EQ(Count(o.log, "Close database and umount disks"), 1u) << o.log;
  EXPECT_EQ(Count(o.log, "Terminate hx930 Main Program"), 1u) << o.log;
  EXPECT_LE(Count(o.log, "10 sec count down"), 1u) << o.log;
}

}  // namespace
