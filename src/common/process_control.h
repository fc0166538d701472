// Process control: a command's output line by line, signalling our own
// processes by id or by command name, the pid file, a check that named
// processes run, and network interfaces down and up.
//
// Only this process and its descendants are ever signalled; a match that
// belongs to the host is written to the board's journal instead.
#pragma once

#include <cstdint>

// Called for every output line (with its line end), then once with null.
using COM_PopenLineFn = void (*)(const char* line, void* ctx);

// Runs a shell command and hands its output to fn line by line (at most 255
// characters each). Returns the wait status, or -1.
int COM_PopenRead(const char* cmd, const char* unused, void* ctx, COM_PopenLineFn fn);
// The argv form (no shell; board paths resolved as COM_SystemArgv does):
// hands fn the output in pieces as they arrive (at most 255 characters,
// NUL-ended, not cut at line ends: progress meters write no line ends),
// then null. *pid (when given) holds the child's pid while it runs. The
// wait status, or -1.
int COM_PopenArgv(const char* const* argv, void* ctx, COM_PopenLineFn fn, int* pid);
// SIGTERM to pid, then sleeps usec microseconds when given. 0, or -1.
int COM_KillPid(int pid, unsigned usec);
// With a name: signals the first process whose command line begins with it.
// Without: signals pid. The result of kill, or -1.
int COM_KillProcess(const char* name, int pid, int sig);
// Writes our pid ("%d", no line end) to the file. 0, or -1.
int COM_SavePid(const char* path);

struct tProcWatchEntry {
  const char* name;        // command-line prefix to look for; null for an empty slot
  uint32_t found;          // filled by each check
  void (*callback)();      // called when the process is missing, or null
};
struct tProcWatchList {
  int32_t count;
  tProcWatchEntry* entries;
};
// Counts the running processes of every entry and calls the callbacks of
// the missing ones. 0, or -1.
int COM_WatchDog(tProcWatchList* list);

// "/sbin/ifconfig <name> down|up" through COM_System; root only, else -1.
int COM_IfDown(const char* ifname);
int COM_IfUp(const char* ifname);
