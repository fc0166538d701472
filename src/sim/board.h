// The stand-in board: what stands behind hal/ on a host without the
// recorder's hardware.
//
// Contract:
// - Files of the board live under the root folder: the settings file
//   "/board/settings" (key = value lines, '#' comments; written by the
//   preparer and by tests, read at SIM_Start and SIM_ReloadSettings) and the
//   journal "/board/journal" (one line per request the board answered in
//   place of the host, "<kind> <text>"; it outlives the process).
// - The control socket "<root>/var/run/board/console.sock" (mode 0600, in a
//   folder of mode 0700) speaks lines: one request line "<command>
//   [args...]" per connection, then reply lines, then a line ".". A reply
//   whose first line starts with "ERR " is a failure. Commands are a table
//   that later subsystems extend with SIM_RegisterCommand.
// - Clients are served side by side: each has its own line and its own
//   time-out (board setting "console.timeout_ms", 5,000 by default) to send
//   its line and take its reply, after which it is closed ("ERR time-out"
//   when its line never came). A client beyond kSimConsoleClients is
//   taken: the longest-idle client is answered "ERR busy" and closed to make
//   room (the listen queue holds that many too); a line longer than kSimConsoleLineMax
//   bytes is answered "ERR line too long" and its client closed. Reply lines
//   carry control bytes and bytes that are no UTF-8 as "\xNN".
// - SIM_Start is idempotent and needs the root folder; SIM_Stop stops and
//   joins the control thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

int SIM_Start();
void SIM_Stop();
bool SIM_Running();
// Registers the board's stand-in devices with the hal (SIM_Start does it;
// tests that need no control socket call it alone). Idempotent.
int SIM_RegisterDevices();
// Installs the board's services behind the hal (hal/hal_board.h) and reads
// the board's state under the root (its clock offset). SIM_Start and
// SIM_RegisterDevices do it; SIM_ReloadSettings installs the services and
// reads the clock of a root it has not read yet.
void SIM_InstallBoard();

// Appends "<kind> <text>" to the journal (file and in-memory copy).
void SIM_Journal(const char* kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::vector<std::string> SIM_JournalLines();
// Drops the in-memory copy (the file keeps every line): a fuzz run of
// millions of requests would otherwise grow it without end.
void SIM_JournalForget();

std::string SIM_Setting(const std::string& key, const std::string& def = "");
long SIM_SettingInt(const std::string& key, long def);
void SIM_ReloadSettings();
// Board paths of the board's own files.
extern const char* const kSimSettingsPath;  // "/board/settings"
extern const char* const kSimJournalPath;   // "/board/journal"
extern const char* const kSimSocketDir;     // "/var/run/board"
extern const char* const kSimSocketPath;    // "/var/run/board/console.sock"
constexpr int kSimConsoleClients = 64;
constexpr size_t kSimConsoleLineMax = 64 * 1024;
// The board's wall clock as ns from the host's (one decimal number).
extern const char* const kSimClockOffsetPath;  // "/board/clock_offset"
// Writes the wall clock's offset from the host's there.
void SIM_KeepClockOffset();
// The console's `clock` (sim/clock_console.cpp).
void SIM_RegisterClockCommand();

// A control command: args[0] is the command word. Returns 0 on success;
// reply lines go to *reply (each without its newline).
using SimCommandFn = int (*)(const std::vector<std::string>& args, std::vector<std::string>* reply);
void SIM_RegisterCommand(const char* name, const char* help, SimCommandFn fn);
// Runs one request line as the control socket would.
int SIM_Execute(const std::string& line, std::vector<std::string>* reply);
// A client's bytes as text safe to print: control bytes, and bytes that are
// no part of a UTF-8 character, become "\xNN".
std::string SIM_Printable(const std::string& s);
// A whole decimal number (sign allowed) within [lo, hi]: true with *out set.
bool SIM_ParseNumber(const std::string& s, long lo, long hi, long* out);

// Power requests seen this run ("halt", "reboot", notices of the board device).
void SIM_NotePower(const char* what);
std::vector<std::string> SIM_PowerRequests();

// Runs fn on the control thread once the reply of the request now running
// is sent (or its client is gone): a halt, a reboot, a power cut.
void SIM_AfterReply(void (*fn)());
