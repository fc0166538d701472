#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "hal/hal.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

int cmd_echo(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  for (size_t i = 1; i < args.size(); ++i) reply->push_back(args[i]);
  return 0;
}

TEST(ControlSocket, ConsoleTalksToTheBoard) {
  testutil::TempRoot root;
  ASSERT_EQ(SIM_Start(), 0);
  SIM_RegisterCommand("echo", "reply with the arguments, one a line", cmd_echo);
  SIM_Journal("run", "ifconfig eth0 down");

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"ping"}, 0, "pong\n"},
      {{"echo", "a", "b"}, 0, "a\nb\n"},
      {{"power"}, 0, "none\n"},
      {{"journal"}, 0, "run ifconfig eth0 down\n"},
      {{"nonsense"}, 1, "ERR unknown command: nonsense\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {DVR_BOARD_CONSOLE, "-r", root.path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testutil::RunResult r = testutil::Run(argv);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  SIM_Stop();
  testutil::RunResult r = testutil::Run({DVR_BOARD_CONSOLE, "-r", root.path(), "ping"});
  EXPECT_EQ(r.exit_code, 2);
}

// The console sets the figures statfs reports for a board mount point,
// so a person or a test can fill a disk without writing to it.
TEST(ControlSocket, DiskFiguresSetWhatStatfsReports) {
  testutil::TempRoot root;
  ASSERT_EQ(SIM_Start(), 0);
  ASSERT_EQ(ROOT_Mkdir("/ext_007", 0755), 0);
  struct statfs real;
  ASSERT_EQ(statfs((root.path() + "/ext_007").c_str(), &real), 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    unsigned long long total, free_bytes, inodes;  // what statfs shows after
  } cases[] = {
      {{"/ext_007", "1G", "256M", "5000"}, 0, 1ULL << 30, 256ULL << 20, 5000},
      {{"/ext_007", "1G"}, 1, 1ULL << 30, 256ULL << 20, 5000},
      {{"ext_007", "1G", "1G", "1"}, 1, 1ULL << 30, 256ULL << 20, 5000},
      {{"/ext_007", "1G", "2G", "1"}, 1, 1ULL << 30, 256ULL << 20, 5000},
      {{"/ext_007", "12X", "1", "1"}, 1, 1ULL << 30, 256ULL << 20, 5000},
      {{"/ext_007", "8192", "4096", "7"}, 0, 8192, 4096, 7},
      {{"/ext_007", "0", "0", "0"}, 0, 0, 0, 0},  // dropped: the backing's own figures
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {DVR_BOARD_CONSOLE, "-r", root.path(), "disk-figures"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testutil::RunResult r = testutil::Run(argv);
    const std::string name = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.exit_code, c.code) << name;
    if (c.code != 0) {
      EXPECT_EQ(r.out.rfind("ERR usage: disk-figures", 0), 0u) << name;
    }
    struct statfs st;
    ASSERT_EQ(hal_statfs("/ext_007", &st), 0);
    if (c.total == 0) {
      EXPECT_EQ(st.f_blocks, real.f_blocks) << name;
      continue;
    }
    EXPECT_EQ(st.f_blocks * st.f_bsize, c.total) << name;
    EXPECT_EQ(st.f_bavail * st.f_bsize, c.free_bytes) << name;
    EXPECT_EQ(st.f_files, c.inodes) << name;
  }
  SIM_Stop();
}

// A raw client of the control socket.
int Connect(const std::string& root) {
  const std::string path = root + kSimSocketPath;
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends text (as much as the board takes) and reads the reply to its end.
std::string Ask(int fd, const std::string& text) {
  for (size_t off = 0; off < text.size();) {
    ssize_t n = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) reply.append(buf, static_cast<size_t>(n));
  return reply;
}

// True while the board keeps fd open: nothing to read, no hang-up.
bool StillOpen(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

TEST(ControlSocket, SilentClientsHoldNobody) {
  testutil::TempRoot root;
  ASSERT_EQ(SIM_Start(), 0);
  std::vector<int> silent;
  for (int i = 0; i < 50; ++i) {
    silent.push_back(Connect(root.path()));
    ASSERT_GE(silent.back(), 0);
  }
  const auto t0 = std::chrono::steady_clock::now();
  int fd = Connect(root.path());
  EXPECT_EQ(Ask(fd, "ping\n"), "pong\n.\n");
  close(fd);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_LT(ms.count(), 2000);
  // Answered before any silent client's time-out came: they are all still held.
  for (int s : silent) EXPECT_TRUE(StillOpen(s));

  // Up to the bound; one more is served, and the longest-idle client is
  // told so and closed to make room.
  while (silent.size() < static_cast<size_t>(kSimConsoleClients)) silent.push_back(Connect(root.path()));
  fd = Connect(root.path());
  EXPECT_EQ(Ask(fd, "ping\n"), "pong\n.\n");
  close(fd);
  EXPECT_EQ(Ask(silent[0], ""), "ERR busy\n.\n");
  for (size_t i = 1; i < silent.size(); ++i) EXPECT_TRUE(StillOpen(silent[i])) << i;
  for (int s : silent) close(s);
  EXPECT_TRUE(testutil::WaitUntil([&] {
    int c = Connect(root.path());
    bool pong = Ask(c, "ping\n") == "pong\n.\n";
    close(c);
    return pong;
  }));
  SIM_Stop();
}

// A burst of connects as large as the client limit is queued, not refused.
TEST(ControlSocket, ABurstUpToTheClientLimitIsQueued) {
  testutil::TempRoot root;
  ASSERT_EQ(SIM_Start(), 0);
  // Connects that do not wait, as a client with a deadline makes them: a
  // full queue would answer EAGAIN.
  const std::string path = root.path() + kSimSocketPath;
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  std::vector<int> fds;
  for (int i = 0; i < kSimConsoleClients; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0) << i << ": " << strerror(errno);
    fcntl(fd, F_SETFL, 0);
    fds.push_back(fd);
  }
  for (int fd : fds) {
    EXPECT_EQ(Ask(fd, "ping\n"), "pong\n.\n");
    close(fd);
  }
  SIM_Stop();
}

TEST(ControlSocket, SlowAndSilentClientsAreClosedAtTheirTimeOut) {
  testutil::TempRoot root;
  testutil::WriteFile(root.path() + "/board/settings",
                      testutil::ReadFile(root.path() + "/board/settings") + "console.timeout_ms = 300\n");
  SIM_ReloadSettings();
  ASSERT_EQ(SIM_Start(), 0);
  int silent = Connect(root.path()), slow = Connect(root.path());
  ASSERT_EQ(send(slow, "pi", 2, MSG_NOSIGNAL), 2);
  EXPECT_EQ(Ask(silent, ""), "ERR time-out\n.\n");
  EXPECT_EQ(Ask(slow, ""), "ERR time-out\n.\n");
  close(silent);
  close(slow);
  SIM_Stop();
}

TEST(ControlSocket, OverlongLineIsRefusedAndTheNextClientServed) {
  testutil::TempRoot root;
  ASSERT_EQ(SIM_Start(), 0);
  int big = Connect(root.path());
  std::string reply;
  std::thread sender([&] { reply = Ask(big, std::string(1 << 20, 'a') + "\n"); });
  int fd = Connect(root.path());
  EXPECT_EQ(Ask(fd, "ping\n"), "pong\n.\n");
  close(fd);
  sender.join();
  close(big);
  EXPECT_EQ(reply.rfind("ERR line too long", 0), 0u) << reply.substr(0, 80);
  fd = Connect(root.path());
  EXPECT_EQ(Ask(fd, "ping\n"), "pong\n.\n");
  close(fd);
  SIM_Stop();
}

// Whatever the modes on the way, only root and the board's own user are
// served: the peer is checked on every connection.
TEST(ControlSocket, OtherUsersAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  testutil::TempRoot root;
  ASSERT_EQ(SIM_Start(), 0);
  for (const std::string& p : {root.path(), root.path() + "/var", root.path() + "/var/run",
                               root.path() + kSimSocketDir})
    ASSERT_EQ(chmod(p.c_str(), 0755), 0) << p;
  ASSERT_EQ(chmod((root.path() + kSimSocketPath).c_str(), 0666), 0);
  const std::string path = root.path() + kSimSocketPath;
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  static const char kRefused[] = "ERR not allowed\n.\n";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // only system calls from here: other threads held locks at the fork
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) _exit(4);
    // The board may refuse and close before the request goes out; only its answer counts.
    (void)send(fd, "ping\n", 5, MSG_NOSIGNAL);
    char buf[64];
    size_t got = 0;
    ssize_t n;
    while (got < sizeof(buf) && (n = read(fd, buf + got, sizeof(buf) - got)) > 0) got += static_cast<size_t>(n);
    _exit(got == sizeof(kRefused) - 1 && memcmp(buf, kRefused, got) == 0 ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  int fd = Connect(root.path());
  EXPECT_EQ(Ask(fd, "ping\n"), "pong\n.\n");
  close(fd);
  SIM_Stop();
}

TEST(ControlSocket, ClientThatNeverReadsItsReplyHoldsNobody) {
  testutil::TempRoot root;
  ASSERT_EQ(SIM_Start(), 0);
  for (int i = 0; i < 20000; ++i) SIM_Journal("run", "a line the journal keeps, number %05d", i);
  int greedy = Connect(root.path());
  ASSERT_GE(greedy, 0);
  ASSERT_EQ(send(greedy, "journal\n", 8, MSG_NOSIGNAL), 8);
  for (int i = 0; i < 3; ++i) {
    int fd = Connect(root.path());
    EXPECT_EQ(Ask(fd, "ping\n"), "pong\n.\n");
    close(fd);
  }
  close(greedy);
  SIM_Stop();
}

TEST(ControlSocket, SocketIsTheOwnersAlone) {
  testutil::TempRoot root;
  ASSERT_EQ(SIM_Start(), 0);
  struct stat sock, dir;
  ASSERT_EQ(stat((root.path() + kSimSocketPath).c_str(), &sock), 0);
  ASSERT_EQ(stat((root.path() + kSimSocketDir).c_str(), &dir), 0);
  EXPECT_TRUE(S_ISSOCK(sock.st_mode));
  EXPECT_EQ(sock.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  SIM_Stop();
}

// Requests checked before they act: numbers out of range are refused, and
// what a client sent comes back only escaped.
TEST(ControlSocket, RequestsOutOfRangeAreRefusedAndInputEchoedEscaped) {
  testutil::TempRoot root;  // one DSP board, no AH8xx chips
  ASSERT_EQ(SIM_RegisterDevices(), 0);
  struct Case {
    std::string line;
    int rc;
    std::string first;  // the first reply line
  } cases[] = {
      {"i2c fail -1", -1, "ERR usage: i2c"},
      {"i2c fail x", -1, "ERR usage: i2c"},
      {"i2c fail 2", 0, ""},
      {"i2c fail 0", 0, ""},
      {"ah8xx hold 9999 1", -1, "ERR no AH8xx chips"},
      {"ah8xx hold 0 1", -1, "ERR no AH8xx chips"},
      {"ah8xx counters", 0, "no AH8xx chips on this board"},
      {"dsp counters", 0, "board 0"},
      {"dsp counters 0", 0, "packets 0"},
      {"dsp counters 8", -1, "ERR bad board"},
      {"dsp counters -1", -1, "ERR bad board"},
      {"dsp counters 0x0", -1, "ERR bad board"},
      {"dsp fail 0 -3", -1, "ERR bad number: -3"},
      {"dsp fail 0 0", 0, ""},
      {"\x01\x1b[2J\xff\xc3\xa9", -1, "ERR unknown command: \\x01\\x1B[2J\\xFF\xc3\xa9"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> reply;
    EXPECT_EQ(SIM_Execute(c.line, &reply), c.rc) << c.line;
    const std::string first = reply.empty() ? "" : reply[0];
    EXPECT_EQ(first.substr(0, c.first.size()), c.first) << c.line;
  }
  std::vector<std::string> reply;
  ASSERT_EQ(SIM_Execute("dsp counters", &reply), 0);
  EXPECT_EQ(reply.size(), 2u);  // one board: its name and its command counters
}

}  // namespace
