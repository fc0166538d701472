// The recorder started in the background on a temp root prepared as
// ./run.sh prepares one (board-prepare with a free web port), with an empty
// working folder and HOME, so anything it wrote outside the root shows.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/config_block.h"
#include "netns_util.h"
#include "sim/console_client.h"
#include "ui/gui_shm.h"
#include "test_util.h"

namespace e2e {

// Waits until cond holds, as testutil::WaitUntil does, but asks less often
// as the wait goes on (every 5 ms at first, every 50 ms after a moment): a
// long wait on the board console does not keep the recorder answering it
// two hundred times a second.
inline bool Poll(const std::function<bool()>& cond, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testutil::Bound(timeout_ms));
  int pause = 5;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    pause = std::min(pause * 2, 50);
  }
  return true;
}

class Recorder {
 public:
  // extra: settings lines added to the prepared ones (later keys win);
  // args: the program's options; prepare: called with the prepared root
  // before the start (to leave a stored configuration there, say).
  explicit Recorder(const std::string& extra = "", const std::vector<std::string>& args = {},
                    const std::function<void(const std::string&)>& prepare = {}) {
    const testutil::RunResult prepared = testutil::Run({DVR_BOARD_PREPARE, root_.path(), "--web-port", "0"});
    const size_t at = prepared.out.find("web port ");
    if (at != std::string::npos) web_port_ = std::atoi(prepared.out.c_str() + at + 9);
    // The stand-in encoders began before the recorder asked, so its drop of
    // their first 15 s ends at their first frame (extra may set it to 0).
    testutil::WriteFile(root_.path() + "/board/settings",
                        testutil::ReadFile(root_.path() + "/board/settings") + "enc.lead = 16\n" + extra);
    if (prepare) prepare(root_.path());
    std::filesystem::create_directories(cwd_.path());
    // Built before the fork: the child only calls what is safe after one.
    const std::string log = root_.path() + "/dvr.log";
    std::vector<std::string> words = {DVR_BIN};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    testutil::ChildEnv env({"DVR_ROOT=" + root_.path(), "HOME=" + cwd_.path()});
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(cwd_.path().c_str()) != 0) _exit(126);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      execve(DVR_BIN, argv.data(), env.envp());
      _exit(127);
    }
  }
  ~Recorder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // Nor end the front end it started: it must not write into a removed root.
    const int gui = std::atoi(testutil::ReadFile(root_.path() + "/var/run/velq.pid").c_str());
    if (gui > 1 && testutil::ReadFile("/proc/" + std::to_string(gui) + "/cmdline").find(root_.path() + "/velq") !=
                       std::string::npos)
      kill(gui, SIGKILL);
    // A killed recorder cannot remove its front-end segments: they would
    // outlive it on the host.
    key_t keys[2] = {};
    if (GUI_ShmKeysOf(root_.path(), &keys[0], &keys[1]) == 0)
      for (key_t k : keys)
        if (const int id = shmget(k, 0, 0); id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
  // A request to the board console, sent as board-console sends it but
  // from this process: a sanitized tool started for each of a test's
  // hundreds of requests cost it most of its time.
  testutil::RunResult Console(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    testutil::RunResult r;
    r.exit_code = SIM_ConsoleRequest(root_.path(), line, &r.out, &r.err, testutil::Bound(30000));
    return r;
  }
  // Up means past start-up: the board answers and the program named its console.
  bool WaitReady() {
    return Poll(
        [&] { return Log().find("Board console: ") != std::string::npos && Console({"ping"}).out == "pong\n"; },
        60000);
  }
  bool LogHas(const std::string& s, int ms = 120000) {
    return Poll([&] { return Log().find(s) != std::string::npos; }, ms);
  }
  // Waits until the disks hold video of at least `channels` channels, as the
  // board console's `rec` reads them: the recorder's own pace, not a clock.
  bool WaitRecording(int channels = 1, int ms = 200000) {
    return Poll(
        [&] {
          const std::string out = Console({"rec"}).out;
          const size_t at = out.find("recording yes channels ");
          if (at == std::string::npos) return false;
          const std::string list = out.substr(at + 23, out.find('\n', at) - at - 23);
          return 1 + static_cast<int>(std::count(list.begin(), list.end(), ',')) >= channels;
        },
        ms);
  }
  // Waits until monitor 0's screen shows text (or, with shown false, no longer does).
  bool ScreenShows(const std::string& text, bool shown = true, int ms = 60000) {
    return Poll(
        [&] { return (Console({"screen", "0"}).out.find(text) != std::string::npos) == shown; }, ms);
  }
  // Waits for the exit; returns the exit code, or -1 on a signal or time-out.
  int WaitExit() {
    int st = 0;
    bool done = testutil::WaitUntil([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, 60000);
    if (!done) return -1;
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  pid_t pid() const { return pid_; }
  // The board's web port, where the web pages are served (-1: none).
  int web_port() const { return web_port_; }
  // Waits until the web server listens on the board's web port.
  bool WaitWeb() {
    return web_port_ > 0 &&
           testutil::WaitUntil(
               [&] { return std::atoi(testutil::ReadFile(root() + "/var/run/web.port").c_str()) == web_port_; },
               120000);
  }
  // A GET on the web port as the factory administrator (Digest): the body.
  std::string AdminGet(const std::string& path) const {
    return testutil::Run({"/usr/bin/curl", "-s", "-g", "--max-time", "120", "--digest", "-u", "admin:1234",
                          "http://127.0.0.1:" + std::to_string(web_port_) + path},
                         {}, 180000)
        .out;
  }
  const std::string& root() const { return root_.path(); }
  std::string Log() const { return testutil::ReadFile(root_.path() + "/dvr.log"); }
  bool CwdEmpty() const { return std::filesystem::is_empty(cwd_.path()); }

 private:
  testutil::TempDir root_;
  testutil::TempDir cwd_;
  pid_t pid_ = -1;
  int web_port_ = -1;
};

// The stored configuration a first start leaves, for a test that needs
// the unit set up otherwise than out of the box ("" when none came).
inline std::string FirstStartConfig() {
  Recorder first("", {"--guioff"});
  std::string config;
  if (!first.WaitReady()) return "";
  testutil::WaitUntil([&] {
    config = testutil::ReadFile(first.root() + "/mtd0/config_data");
    return config.size() == kDVRConfigSize;
  });
  return config.size() == kDVRConfigSize ? config : "";
}

// Waits until the command thread has taken every panel key given.
inline bool KeysTaken(Recorder& rec) {
  return Poll([&] { return rec.Console({"key", "pending"}).out == "pending 0\n"; }, 20000);
}

// The date and time a text shows ("yyyy/mm/dd" and "hh:mm:ss" in either
// order), read as UTC; -1 for none.
inline int64_t ScreenTime(const std::string& text) {
  static const std::regex kDate(R"((\d{4})/(\d\d)/(\d\d))");
  static const std::regex kClock(R"((\d\d):(\d\d):(\d\d))");
  std::smatch d, c;
  if (!std::regex_search(text, d, kDate) || !std::regex_search(text, c, kClock)) return -1;
  tm t{};
  t.tm_year = std::stoi(d[1]) - 1900;
  t.tm_mon = std::stoi(d[2]) - 1;
  t.tm_mday = std::stoi(d[3]);
  t.tm_hour = std::stoi(c[1]);
  t.tm_min = std::stoi(c[2]);
  t.tm_sec = std::stoi(c[3]);
  return timegm(&t);
}

// Row row of monitor 0's screen ("" past its last).
inline std::string ScreenRow(Recorder& rec, int row) {
  std::istringstream rows(rec.Console({"screen", "0"}).out);
  std::string line;
  for (int r = 0; r <= row; ++r)
    if (!std::getline(rows, line)) return "";
  return line;
}

// What read gives once two reads a moment apart are the same: a page or
// layout being drawn is not taken for the one drawn. The reads are spaced as
// far apart as a console tool started for each request used to space them.
template <typename Read, typename Same>
auto Settled(Read read, Same same) -> decltype(read()) {
  auto last = read();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(testutil::Bound(200)));
    auto now = read();
    if (same(now, last)) return now;
    last = std::move(now);
  }
  return last;
}
template <typename Read>
auto Settled(Read read) -> decltype(read()) {
  return Settled(read, [](const auto& a, const auto& b) { return a == b; });
}

// A screen with its digits blanked: the clock may tick between two reads.
inline std::string WithoutDigits(std::string s) {
  for (char& c : s)
    if (c >= '0' && c <= '9') c = '#';
  return s;
}

// Monitor 0's text once the keys given have acted and it has settled but
// for its digits.
inline std::string SettledScreen(Recorder& rec) {
  KeysTaken(rec);
  return Settled([&] { return rec.Console({"screen", "0"}).out; },
                 [](const std::string& a, const std::string& b) { return WithoutDigits(a) == WithoutDigits(b); });
}

// The text of the menu row under the cursor on monitor 0 ("" when no menu
// frame is shown).
inline std::string CursorRow(Recorder& rec) {
  const std::string grid = SettledScreen(rec);
  const size_t frame = grid.find("+---");
  if (frame == std::string::npos) return "";
  const size_t row = grid.find('|', frame);
  return row == std::string::npos ? "" : grid.substr(row + 1, grid.find('|', row + 1) - row - 1);
}

// Presses DOWN until the cursor row holds label, waiting for each move.
inline bool MoveTo(Recorder& rec, const std::string& label) {
  for (int i = 0; i < 20; ++i) {
    const std::string now = CursorRow(rec);
    if (now.find(label) != std::string::npos) return true;
    rec.Console({"key", "DOWN"});
    if (!testutil::WaitUntil([&] { return CursorRow(rec) != now; }, 20000)) return false;
  }
  return false;
}

// Moves to label and opens it; true once the screen shows inside.
inline bool OpenItem(Recorder& rec, const std::string& label, const std::string& inside) {
  if (!MoveTo(rec, label)) return false;
  rec.Console({"key", "ENTER"});
  return rec.ScreenShows(inside);
}

// Presses ESC until no menu is shown; true once none is.
inline bool LeaveMenu(Recorder& rec) {
  for (int i = 0; i < 8 && !CursorRow(rec).empty(); ++i) rec.Console({"key", "ESC"});
  return CursorRow(rec).empty() && rec.ScreenShows("Main Menu", false);
}

// The source of each window of monitor 0's layout, in window order.
inline std::vector<int> Sources(Recorder& rec) {
  std::vector<int> out;
  std::istringstream in(rec.Console({"screen", "0", "layout"}).out);
  for (std::string l; std::getline(in, l);) {
    int win = 0;
    unsigned src = 0;
    if (sscanf(l.c_str(), "win %d src 0x%x", &win, &src) == 2) out.push_back(static_cast<int>(src));
  }
  return out;
}

// A serial line of the board joined to a test's end: socat links
// <root>/dev/<tty> and <root>/<peer>, both raw pseudo-terminals, and the
// call returns once both exist. The pid is socat's (-1 when it did not start).
inline pid_t PtyLine(const std::string& root, const std::string& tty, const std::string& peer) {
  std::filesystem::create_directories(root + "/dev");
  std::filesystem::remove(root + "/dev/" + tty);
  const std::string a = "PTY,link=" + root + "/dev/" + tty + ",raw,echo=0";
  const std::string p = "PTY,link=" + root + "/" + peer + ",raw,echo=0";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/bin/socat", "socat", a.c_str(), p.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0)
    testutil::WaitUntil([&] {
      return std::filesystem::exists(root + "/dev/" + tty) && std::filesystem::exists(root + "/" + peer);
    });
  return pid;
}

inline void EndPtyLine(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// curl reading one URL (a video stream) into a file until Stop: a test
// ends the stream once what it looks for has come, however slow the machine.
class UrlReader {
 public:
  UrlReader(const std::string& url, const std::string& file)
      : file_(file), curl_({"/usr/bin/curl", "-s", "-N", "--max-time", "900", "-o", file, url}) {}
  std::string Body() const { return testutil::ReadFile(file_); }
  void Stop() { curl_.Stop(); }

 private:
  std::string file_;
  testutil::Peer curl_;
};

// The lines of text holding word: one module's lines of a log, say.
inline std::string LinesWith(const std::string& text, const std::string& word) {
  std::string out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.find(word) != std::string::npos) out += l + "\n";
  return out;
}

}  // namespace e2e
