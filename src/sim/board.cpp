/*
 * Holds the simulated board's common state: settings read from a file under the root, a journal
 * kept in memory and in a file, the console's command table and the wall clock offset. SIM_Start
 * loads the settings, registers the devices, then opens and serves the control socket, in an order
 * that matters; SIM_Stop closes the socket and the serial lines. The hal reaches the board through
 * the kBoardServices table, installed at the start and again when settings are reloaded. Separate
 * mutexes cover the shared data, starting and stopping, and the root whose clock offset is loaded.
 */
#include "sim/board.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/power.h"
#include "hal/hal_board.h"
#include "hal/root_path.h"
#include "sim/ah8xx_device.h"
#include "sim/dsp_board_device.h"
#include "sim/input_devices.h"
#include "sim/mtd_device.h"
#include "sim/net_shaper.h"
#include "sim/net_wireless.h"
#include "sim/serial_lines.h"
#include "sim/sm502_device.h"
#include "sim/usb_ups.h"
#include "sim/fpga_device.h"
#include "sim/main_board_device.h"
#include "sim/board_mounts.h"
#include "sim/sim_burner.h"
#include "sim/control_socket.h"
#include "sim/sim_disks.h"
#include "sim/kmsg_source.h"

const char* const kSimSettingsPath = "/board/settings";
const char* const kSimJournalPath = "/board/journal";
const char* const kSimSocketDir = "/var/run/board";
const char* const kSimSocketPath = "/var/run/board/console.sock";
const char* const kSimClockOffsetPath = "/board/clock_offset";

namespace {

struct Command {
  std::string help;
  SimCommandFn fn;
};

struct Board {
  // Not recursive: functions ending in _locked expect it held, and code that logs, reads settings
  // or registers commands must be called without it.
  std::mutex mu;  // settings, journal, commands, power list
  std::map<std::string, std::string> settings;
  bool settings_loaded = false;
  std::vector<std::string> journal;
  std::map<std::string, Command> commands;
  std::vector<std::string> power;

  std::mutex run_mu;  // start/stop
  // Atomic, so SIM_Running can read it without waiting for a start or stop in progress.
  std::atomic<bool> running{false};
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
  // Clearing first drops keys that have gone from the file. The flag is set even when there is no
  // file, so lookups do not try to open it each time.
  b.settings.clear();
  b.settings_loaded = true;
  FILE* f = ROOT_Fopen(kSimSettingsPath, "r");
  if (!f) return;
  char line[4096];
  while (fgets(line, sizeof(line), f)) {
    std::string l = trim(line);
    if (l.empty() || l[0] == '#') continue;
    // Splits at the first equals sign, so a value may contain more of them: "a = b=c" gives key
    // "a" and value "b=c". If a key is repeated, the last line counts.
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

// The power button: the program stops in order, then the process ends.
void halt_after_reply() { PWR_AskHalt("board console"); }
void reboot_after_reply() { PWR_AskReboot("board console"); }
// The power lost at once, for crash tests.
void cut_after_reply() { PWR_Cut("board console"); }

int cmd_halt(const std::vector<std::string>&, std::vector<std::string>* reply) {
  reply->push_back("halting");
  // Handed over to run after the reply, so the console gets its answer before the program goes
  // down.
  SIM_AfterReply(halt_after_reply);
  return 0;
}

int cmd_reboot(const std::vector<std::string>&, std::vector<std::string>* reply) {
  reply->push_back("rebooting");
  SIM_AfterReply(reboot_after_reply);
  return 0;
}

int cmd_power_cut(const std::vector<std::string>&, std::vector<std::string>* reply) {
  reply->push_back("power cut");
  SIM_AfterReply(cut_after_reply);
  return 0;
}

void register_builtin_locked(Board& b) {
  // An empty table is the sign that the built-in commands are still to be added.
  // SIM_RegisterCommand therefore calls this before adding its own entry; the other way round, the
  // first device command would keep the built-ins out.
  if (!b.commands.empty()) return;
  b.commands["help"] = {"list the commands", cmd_help};
  b.commands["ping"] = {"answer pong", cmd_ping};
  b.commands["journal"] = {"print the board journal of this run", cmd_journal};
  b.commands["power"] = {"halt and reboot requests seen", cmd_power};
  b.commands["halt"] = {"press the power button: the program stops, then ends with the halt code", cmd_halt};
  b.commands["reboot"] = {"the program stops, then ends with the reboot code", cmd_reboot};
  b.commands["power-cut"] = {"cut the power: the process ends at once with the halt code", cmd_power_cut};
}

}  // namespace

namespace {

void journal_line(const char* kind, const char* text);
void install_for_settings();

}  // namespace

void SIM_Journal(const char* kind, const char* fmt, ...) {
  // Longer text is cut to 2047 characters by vsnprintf.
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  journal_line(kind, text);
}

namespace {

void journal_line(const char* kind, const char* text) {
  // One entry has to stay one line: newlines and blanks at the end are removed and inner newlines
  // become blanks, so kind "disk" with text "a\nb\n" is kept as "disk a b".
  std::string line = std::string(kind) + " " + text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  for (char& ch : line)
    if (ch == '\n') ch = ' ';
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.mu);
  // The entry is in memory before the file is tried, so it survives a missing root or a failed
  // open. The lock is held through the write to keep the file in the same order as the memory.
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
  // Swapping with an empty vector gives the storage back, which clear() need not do. The journal
  // file keeps its lines.
  std::vector<std::string>().swap(b.journal);
}

std::string SIM_Setting(const std::string& key, const std::string& def) {
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.mu);
  // Loading on the first lookup lets settings be read before SIM_Start has run.
  if (!b.settings_loaded) load_settings_locked(b);
  auto it = b.settings.find(key);
  return it == b.settings.end() ? def : it->second;
}

long SIM_SettingInt(const std::string& key, long def) {
  std::string v = SIM_Setting(key);
  if (v.empty()) return def;
  char* end = nullptr;
  // Base 0 takes hexadecimal and octal too: "0x10" is 16 and "010" is 8. Text after the number, as
  // in "12a", gives the default.
  long n = strtol(v.c_str(), &end, 0);
  return (end && *end == '\0') ? n : def;
}

void SIM_ReloadSettings() {
  {
    Board& b = board();
    std::lock_guard<std::mutex> lk(b.mu);
    load_settings_locked(b);
  }
  // Called after the lock is released, since what it reaches may read settings or register
  // commands, and both take b.mu.
  install_for_settings();  // a board with settings is a board the program sees
}

void SIM_RegisterCommand(const char* name, const char* help, SimCommandFn fn) {
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.mu);
  register_builtin_locked(b);
  // A name that is already there is replaced, built-in commands included.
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
    // Only the function pointer is taken out under the lock. The handler runs without it, because
    // cmd_help, cmd_journal and cmd_power take the same mutex.
    if (it != b.commands.end()) fn = it->second.fn;
  }
  if (!fn) {
    // The word is whatever the console sent, so its control bytes are escaped before it is echoed.
    reply->push_back("ERR unknown command: " + SIM_Printable(args[0]));
    return -1;
  }
  return fn(args, reply);
}

namespace {

// Bytes after a UTF-8 lead byte, and the range its first follower must lie
// in (the others lie in 0x80-0xBF); 0 for a byte no character starts with.
int utf8_tail(uint8_t lead, uint8_t* lo, uint8_t* hi) {
  *lo = 0x80;
  *hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) *lo = 0xA0;  // overlong
    if (lead == 0xED) *hi = 0x9F;  // surrogates
    return 2;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 90 begins U+10000, the first character that needs four bytes, and F4 8F ends at U+10FFFF,
    // the last one there is.
    if (lead == 0xF0) *lo = 0x90;
    if (lead == 0xF4) *hi = 0x8F;
    return 3;
  }
  return 0;
}

}  // namespace

// Copies whole UTF-8 characters as they are and writes control bytes and broken sequences as \xNN.
// After a bad byte it moves on by one only, so the next byte is judged afresh: E2 followed by "A"
// gives "\xE2A".
std::string SIM_Printable(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  auto escape = [&out](uint8_t c) {
    // Room for the four characters of "\xNN" and the terminator.
    char hex[5];
    snprintf(hex, sizeof(hex), "\\x%02X", c);
    out += hex;
  };
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F)
        escape(c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    uint8_t lo, hi;
    const int tail = utf8_tail(c, &lo, &hi);
    bool whole = tail > 0;
    for (int k = 1; whole && k <= tail; ++k) {
      // A character cut off by the end of the string is not whole, so its bytes are escaped one by
      // one.
      if (i + k >= s.size()) {
        whole = false;
        break;
      }
      const uint8_t f = static_cast<uint8_t>(s[i + k]);
      whole = k == 1 ? f >= lo && f <= hi : f >= 0x80 && f <= 0xBF;
    }
    // C1 controls steer terminals as the C0 ones do.
    if (whole && c == 0xC2 && static_cast<uint8_t>(s[i + 1]) < 0xA0) whole = false;
    if (!whole) {
      escape(c);
      ++i;
      continue;
    }
    out.append(s, i, static_cast<size_t>(tail) + 1);
    i += static_cast<size_t>(tail) + 1;
  }
  return out;
}

bool SIM_ParseNumber(const std::string& s, long lo, long hi, long* out) {
  // strtol would skip leading blanks; checking the first character refuses them.
  if (s.empty() || !(isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+')) return false;
  errno = 0;
  char* end = nullptr;
  long n = strtol(s.c_str(), &end, 10);
  // errno catches numbers too large for a long, which strtol would otherwise return as the limit.
  // On any refusal *out keeps its old value.
  if (errno != 0 || !end || *end != '\0' || end == s.c_str() || n < lo || n > hi) return false;
  if (out) *out = n;
  return true;
}

void SIM_NotePower(const char* what) {
  // Done before b.mu is taken, so the FPGA code can log or read settings.
  if (what && !strcmp(what, "cut")) SIM_FpgaPowerCut();  // the FPGA's kept state goes with the power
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
  // The board's services go in first, so they are in place when the devices register.
  SIM_InstallBoard();
  int rc = 0;
  // A failed registration does not stop the ones after it; the result is -1 if any of them failed.
  if (SIM_RegisterMainBoardDevice() != 0) rc = -1;
  if (SIM_RegisterSm502() != 0) rc = -1;
  if (SIM_RegisterDspBoards() != 0) rc = -1;
  if (SIM_RegisterAh8xxChips() != 0) rc = -1;
  if (SIM_RegisterInputDevices() != 0) rc = -1;
  if (SIM_RegisterUsbUps() != 0) rc = -1;
  if (SIM_RegisterMtdDevices() != 0) rc = -1;
  return rc;
}

// Returns 0 at once if the board already runs. run_mu is held throughout, so a second caller waits
// and then finds it running.
int SIM_Start() {
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.run_mu);
  if (b.running) return 0;
  if (ROOT_Dir().empty()) {
    COM_DBG("no root folder: set DVR_ROOT\n");
    return -1;
  }
  {
    // This block ends before the devices register, because registering their commands takes b.mu
    // again. The file is read anew even if an earlier lookup loaded it.
    std::lock_guard<std::mutex> lk2(b.mu);
    load_settings_locked(b);
    register_builtin_locked(b);
  }
  SIM_RegisterDevices();  // installs the board's services, reads its clock
  {
    // RAM disks lose their contents with the power.
    std::error_code ec;
    std::filesystem::remove_all(ROOT_ResolveForWrite(kHalRamDiskRoot), ec);
  }
  if (SIM_ControlOpen() != 0) return -1;
  // Before the control thread: a mount namespace can only be made single-threaded.
  SIM_LoopMountsPermitted();
  SIM_DisksLoad();
  SIM_SerialStart();  // a line the board cannot make is missing, as an unplugged one
  // Set before the control socket is served, so that the first command already finds the board
  // running.
  b.running = true;
  SIM_ControlServe();
  return 0;
}

void SIM_Stop() {
  Board& b = board();
  std::lock_guard<std::mutex> lk(b.run_mu);
  if (!b.running) return;
  // Only the control socket and the serial lines are taken down; devices and services stay
  // registered, and the next start registers them again.
  SIM_ControlClose();
  SIM_SerialStop();
  b.running = false;
}

bool SIM_Running() { return board().running; }

namespace {

// --- The board's services behind the hal -----------------------------------

std::string svc_setting(const char* key) {
  // The multicast stream never leaves the machine unless a setting says so.
  if (key && !strcmp(key, "net.multicast_if")) return SIM_Setting(key, "127.0.0.1");
  return SIM_Setting(key ? key : "");
}

int svc_disk_image(const char* board_path, std::string* image) {
  SimDiskBacking b;
  int rc = SIM_DiskBackingOf(board_path, &b);
  if (rc != 0) return rc;
  // Only a backing that is a single image file can be given as a path to an image; others answer
  // EISDIR.
  if (b.kind != SimDiskBacking::kImage) return -EISDIR;
  if (image) *image = b.host_path;
  return 0;
}

// The board keeps its wall clock as an offset from the host's, in its state
// under the root, so a set date outlives a restart.
int svc_set_clock(const struct timespec* ts) {
  if (!ts) return -1;
  CLK_SetWallClock(*ts);
  SIM_KeepClockOffset();
  return 0;
}

std::mutex g_clock_mu;
std::string g_clock_root;  // the root whose clock offset is in force

void load_clock_offset() {
  std::lock_guard<std::mutex> lk(g_clock_mu);
  // The root is noted even if it has no offset file, so install_for_settings does not load again
  // for the same root.
  g_clock_root = ROOT_Dir();
  long long ns = 0;
  FILE* f = ROOT_Dir().empty() ? nullptr : ROOT_Fopen(kSimClockOffsetPath, "r");
  if (f) {
    // A file without a number counts as 0, as does a missing file, which also clears an offset
    // left from another root.
    if (fscanf(f, "%lld", &ns) != 1) ns = 0;
    fclose(f);
  }
  CLK_SetWallOffsetNs(ns);
}

// The entries are matched by position, so their order must follow the fields of HalBoardOps.
constexpr HalBoardOps kBoardServices = {journal_line, svc_setting, SIM_Mount,     SIM_Umount,
                                        SIM_Statfs,   svc_disk_image, SIM_DiskExtentOf, SIM_NotePower, svc_set_clock,
                                        SIM_DisksFlush, SIM_Stop, SIM_BurnerRun};

}  // namespace

void SIM_KeepClockOffset() {
  if (ROOT_Dir().empty()) return;
  // The result is not checked, as the folder may already exist; a real failure shows when the file
  // is opened.
  ROOT_Mkdir("/board", 0755);
  FILE* f = ROOT_Fopen(kSimClockOffsetPath, "w");
  if (!f) {
    COM_DBG("cannot keep the clock offset: %s\n", strerror(errno));
    return;
  }
  fprintf(f, "%lld\n", static_cast<long long>(CLK_WallOffsetNs()));
  fclose(f);
}

void SIM_InstallBoard() {
  SIM_RegisterClockCommand();
  HAL_InstallBoard(&kBoardServices);
  SIM_RegisterShapers();
  SIM_RegisterWireless();
  load_clock_offset();
  SIM_KmsgKeepOpen();
}

namespace {
// Settings reloads read the clock only for a board (root) not read yet.
void install_for_settings() {
  HAL_InstallBoard(&kBoardServices);
  SIM_RegisterShapers();
  SIM_RegisterWireless();
  bool same;
  {
    std::lock_guard<std::mutex> lk(g_clock_mu);
    // Compared in a block of its own, because load_clock_offset takes the same mutex. For an
    // unchanged root the offset in force stays as it is.
    same = g_clock_root == ROOT_Dir();
  }
  if (!same) load_clock_offset();
  SIM_KmsgKeepOpen();
}
}  // namespace
