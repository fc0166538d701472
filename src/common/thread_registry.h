// A registry of the program's threads with pid files under "/var/run", and
// a watchdog thread that checks through /proc that every registered thread
// is alive and neither a zombie nor stopped. Nothing starts the watchdog in
// the recorder; it is a diagnostic kept for the bench.
#pragma once

#include <cstdint>

struct tThreadRecord {
  int32_t pid;     // the thread's id (gettid); 0 ends the array
  char state[4];   // state letter(s) from /proc
  long mem;        // memory counter
  char name[76];
};

// Registers the calling thread. The number of records, or -1.
int COM_LogThread(const char* name);
// Adds amount to the calling thread's counter. 0 (also when the caller is
// not registered); -1 when nothing is registered.
int COM_LogThreadMemUsage(long amount);
void COM_ShowThread();
// 0 when the thread runs or sleeps; -1 when it is a zombie, stopped or gone.
int COM_GetThreadState(tThreadRecord* rec);
// One check of every record; the number of records in error.
int COM_CheckThreads();

// Starts the watchdog with a check every interval_sec. 0, or the error
// number of the thread creation.
int COM_CreateThreadWatchdog(int interval_sec);
// Stops the watchdog (it leaves its sleep at once) and joins it. 0, or the
// error number of the join.
int COM_DestroyThreadWatchdog();
// The watchdog's body; returns when asked to stop.
void* COM_ThreadWatchdog(void* arg);
