#include "sim/board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/power.h"
#include "hal/hal_board.h"
#include "hal/root_path.h"
#include "sim/ah8xx_device.h"
#include "sim/dsp_board_device.h"
#include "sim/main_board_device.h"
#include "sim/board_mounts.h"
#include "sim/sim_disks.h"

const char* const kSimSettingsPath = "/board/settings";
const char* const kSimJournalPath = "/board/journal";
const char* const kSimSocketPath = "/var/run/board.sock";
const char* const kSimClockOffsetPath = "/board/clock_offset";

namespace {

struct Command {
  std::string help;
  SimCommandFn fn;
};

struct Board {
  std::mutex mu;  // settings, journal, commands, power list
  std::map<std::string, std::string> settings;
  bool settings_loaded = false;
  std::vector<std::string> journal;
  std::map<std::string, Command> commands;
  std::vector<std::string> power;

  std::mutex run_mu;  // start/stop
  std::thread thread;
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  std::atomic<bool> running{false};
  std::atomic<void (*)()> after_reply{nullptr};
};

Board& board() {
  static Board* b = new Board;  // never destroyed: threads may log at exit
  return *b;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

void load_settings_locked(Board& b) {
  b.settings.clear();
  b.settings_loaded = true;
  FILE* f = ROOT_Fopen(kSimSettingsPath, "r");
  if (!f) return;
  char line[4096];
  while (fgets(line, sizeof(line), f)) {
    std::string l = trim(line);
    if (l.empty() || l[0] == '#') continue;
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    b.settings[trim(l.substr(0, eq))] = trim(l.substr(eq + 1));
  }
  fclose(f);
}

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

int cmd_help(const std::vector<std::string>&, std::vector<std::string>* reply) {
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.mu);
  for (auto& [name, c] : b.commands) reply->push_back(name + " - " + c.help);
  return 0;
}

int cmd_ping(const std::vector<std::string>&, std::vector<std::string>* reply) {
  reply->push_back("pong");
  return 0;
}

int cmd_journal(const std::vector<std::string>&, std::vector<std::string>* reply) {
  *reply = SIM_JournalLines();
  return 0;
}

int cmd_power(const std::vector<std::string>&, std::vector<std::string>* reply) {
  *reply = SIM_PowerRequests();
  if (reply->empty()) reply->push_back("none");
  return 0;
}

void halt_after_reply() { PWR_Halt("board console"); }

int cmd_halt(const std::vector<std::string>&, std::vector<std::string>* reply) {
  reply->push_back("halting");
  SIM_AfterReply(halt_after_reply);
  return 0;
}

void register_builtin_locked(Board& b) {
  if (!b.commands.empty()) return;
  b.commands["help"] = {"list the commands", cmd_help};
  b.commands["ping"] = {"answer pong", cmd_ping};
  b.commands["journal"] = {"print the board journal of this run", cmd_journal};
  b.commands["power"] = {"halt and reboot requests seen", cmd_power};
  b.commands["halt"] = {"halt the board (the process ends with the halt code)", cmd_halt};
}

void serve_client(int fd) {
  // One request line per connection.
  std::string line;
  char c;
  while (line.size() < 4096) {
    ssize_t n = read(fd, &c, 1);
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  std::vector<std::string> reply;
  int rc = SIM_Execute(trim(line), &reply);
  std::string out;
  if (rc != 0 && (reply.empty() || reply[0].rfind("ERR ", 0) != 0))
    reply.insert(reply.begin(), "ERR failed");
  for (auto& r : reply) out += r + "\n";
  out += ".\n";
  size_t off = 0;
  while (off < out.size()) {
    ssize_t n = send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  close(fd);
}

void control_thread() {
  Board& b = board();
  for (;;) {
    struct pollfd p[2] = {{b.listen_fd, POLLIN, 0}, {b.stop_pipe[0], POLLIN, 0}};
    int n = poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || p[1].revents) break;
    if (p[0].revents & POLLIN) {
      int fd = accept4(b.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // A client that never sends its line must not hold the board.
      struct timeval tv = {5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      serve_client(fd);
      if (auto fn = b.after_reply.exchange(nullptr)) fn();
    }
  }
}

void journal_line(const char* kind, const char* text);
void install_for_settings();

}  // namespace

void SIM_AfterReply(void (*fn)()) { board().after_reply = fn; }

void SIM_Journal(const char* kind, const char* fmt, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  journal_line(kind, text);
}

namespace {

void journal_line(const char* kind, const char* text) {
  std::string line = std::string(kind) + " " + text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  for (char& ch : line)
    if (ch == '\n') ch = ' ';
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.mu);
  b.journal.push_back(line);
  if (ROOT_Dir().empty()) return;
  ROOT_Mkdir("/board", 0755);
  int fd = ROOT_Open(kSimJournalPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  line += "\n";
  ssize_t w = write(fd, line.data(), line.size());
  (void)w;
  close(fd);
}

}  // namespace

std::vector<std::string> SIM_JournalLines() {
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.mu);
  return b.journal;
}

void SIM_JournalForget() {
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.mu);
  std::vector<std::string>().swap(b.journal);
}

std::string SIM_Setting(const std::string& key, const std::string& def) {
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.mu);
  if (!b.settings_loaded) load_settings_locked(b);
  auto it = b.settings.find(key);
  return it == b.settings.end() ? def : it->second;
}

long SIM_SettingInt(const std::string& key, long def) {
  std::string v = SIM_Setting(key);
  if (v.empty()) return def;
  char* end = nullptr;
  long n = strtol(v.c_str(), &end, 0);
  return (end && *end == '\0') ? n : def;
}

void SIM_ReloadSettings() {
  {
    Board& b = board();
    std::lock_guard<std::mutex> lk(b.mu);
    load_settings_locked(b);
  }
  install_for_settings();  // a board with settings is a board the program sees
}

void SIM_RegisterCommand(const char* name, const char* help, SimCommandFn fn) {
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.mu);
  register_builtin_locked(b);
  b.commands[name] = {help ? help : "", fn};
}

int SIM_Execute(const std::string& line, std::vector<std::string>* reply) {
  std::vector<std::string> args = split_words(line);
  if (args.empty()) {
    reply->push_back("ERR empty request");
    return -1;
  }
  SimCommandFn fn = nullptr;
  {
    Board& b = board();
    std::lock_guard<std::mutex> lk(b.mu);
    register_builtin_locked(b);
    auto it = b.commands.find(args[0]);
    if (it != b.commands.end()) fn = it->second.fn;
  }
  if (!fn) {
    reply->push_back("ERR unknown command: " + args[0]);
    return -1;
  }
  return fn(args, reply);
}

void SIM_NotePower(const char* what) {
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.mu);
  b.power.push_back(what);
}

std::vector<std::string> SIM_PowerRequests() {
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.mu);
  return b.power;
}

int SIM_RegisterDevices() {
  SIM_InstallBoard();
  int rc = 0;
  if (SIM_RegisterMainBoardDevice() != 0) rc = -1;
  if (SIM_RegisterDspBoards() != 0) rc = -1;
  if (SIM_RegisterAh8xxChips() != 0) rc = -1;
  return rc;
}

int SIM_Start() {
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.run_mu);
  if (b.running) return 0;
  if (ROOT_Dir().empty()) {
    COM_DBG("no root folder: set DVR_ROOT\n");
    return -1;
  }
  {
    std::lock_guard<std::mutex> lk2(b.mu);
    load_settings_locked(b);
    register_builtin_locked(b);
  }
  SIM_RegisterDevices();  // installs the board's services, reads its clock
  ROOT_Mkdir("/var", 0755);
  ROOT_Mkdir("/var/run", 0755);
  std::string path = ROOT_Path(kSimSocketPath);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    COM_DBG("control socket path too long: %s\n", path.c_str());
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("socket() failed: %s\n", strerror(errno));
    return -1;
  }
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 8) != 0) {
    COM_DBG("bind(%s) failed: %s\n", path.c_str(), strerror(errno));
    close(fd);
    return -1;
  }
  if (pipe2(b.stop_pipe, O_CLOEXEC) != 0) {
    close(fd);
    return -1;
  }
  // Before the control thread: a mount namespace can only be made single-threaded.
  SIM_LoopMountsPermitted();
  SIM_DisksLoad();
  b.listen_fd = fd;
  b.running = true;
  b.thread = std::thread(control_thread);
  return 0;
}

void SIM_Stop() {
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.run_mu);
  if (!b.running) return;
  char c = 'q';
  ssize_t w = write(b.stop_pipe[1], &c, 1);
  (void)w;
  b.thread.join();
  close(b.listen_fd);
  close(b.stop_pipe[0]);
  close(b.stop_pipe[1]);
  b.listen_fd = b.stop_pipe[0] = b.stop_pipe[1] = -1;
  unlink(ROOT_Path(kSimSocketPath).c_str());
  b.running = false;
}

bool SIM_Running() { return board().running; }

namespace {

// --- The board's services behind the hal -----------------------------------

std::string svc_setting(const char* key) { return SIM_Setting(key ? key : ""); }

int svc_disk_image(const char* board_path, std::string* image) {
  SimDiskBacking b;
  int rc = SIM_DiskBackingOf(board_path, &b);
  if (rc != 0) return rc;
  if (b.kind != SimDiskBacking::kImage) return -EISDIR;
  if (image) *image = b.host_path;
  return 0;
}

// The board keeps its wall clock as an offset from the host's, in its state
// under the root, so a set date outlives a restart.
int svc_set_clock(const struct timespec* ts) {
  if (!ts) return -1;
  CLK_SetWallClock(*ts);
  if (ROOT_Dir().empty()) return 0;
  ROOT_Mkdir("/board", 0755);
  FILE* f = ROOT_Fopen(kSimClockOffsetPath, "w");
  if (!f) {
    COM_DBG("cannot keep the clock offset: %s\n", strerror(errno));
    return 0;
  }
  fprintf(f, "%lld\n", static_cast<long long>(CLK_WallOffsetNs()));
  fclose(f);
  return 0;
}

std::mutex g_clock_mu;
std::string g_clock_root;  // the root whose clock offset is in force

void load_clock_offset() {
  std::lock_guard<std::mutex> lk(g_clock_mu);
  g_clock_root = ROOT_Dir();
  long long ns = 0;
  FILE* f = ROOT_Dir().empty() ? nullptr : ROOT_Fopen(kSimClockOffsetPath, "r");
  if (f) {
    if (fscanf(f, "%lld", &ns) != 1) ns = 0;
    fclose(f);
  }
  CLK_SetWallOffsetNs(ns);
}

constexpr HalBoardOps kBoardServices = {journal_line, svc_setting, SIM_Mount,     SIM_Umount,
                                        SIM_Statfs,   svc_disk_image, SIM_NotePower, svc_set_clock};

}  // namespace

void SIM_InstallBoard() {
  HAL_InstallBoard(&kBoardServices);
  load_clock_offset();
}

namespace {
// Settings reloads read the clock only for a board (root) not read yet.
void install_for_settings() {
  HAL_InstallBoard(&kBoardServices);
  bool same;
  {
    std::lock_guard<std::mutex> lk(g_clock_mu);
    same = g_clock_root == ROOT_Dir();
  }
  if (!same) load_clock_offset();
}
}  // namespace
