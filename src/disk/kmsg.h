// Kernel-message watcher: a reader thread matches every line of
// "/proc/kmsg" against a table of up to 16 rules and raises the rule's flag;
// a daemon thread then runs the rule's handler with the value of the match.
//
// Contract:
// - The caller owns the table (it outlives the watcher) and fills it whole
//   before KMSG_Create; the first entry with patternLen 0 or less ends it.
// - A line fires at most one rule: the first in table order that matches
//   and whose pre-check (if any) returns 0. An accepted match stores 1
//   through pFlag, sets active to 30 and value to the pre-check's value (the
//   rule's index when it left it alone), all under kmsgLock.
// - The daemon decrements an active rule's countdown once per pass, runs the
//   handler when it reaches 0 and reloads it from period; a rule stays active
//   for 30 passes. Handlers and pre-checks run without kmsgLock.
// - KMSG_Destroy stops both threads cooperatively and joins them.
#pragma once

#include <pthread.h>

#include <cstdint>

struct tKMSGEntry;
using tKMSGHandler = int32_t (*)(int32_t value, tKMSGEntry* entry);
// Non-zero rejects the line; may set *value.
using tKMSGPreCheck = int32_t (*)(const char* match, int32_t* value);

// The pattern opens the record, so an entry pointer is its pattern text.
struct tKMSGEntry {
  char pattern[80];
  int32_t patternLen;  // 0 or less ends the table
  int32_t countdown;   // daemon passes left before the handler runs
  int32_t period;      // countdown reload after a run
  int32_t value;       // handed to the handler
  uint64_t runCount;   // handler runs since the last wrap
  uint64_t runWrap;    // 0: never wraps
  int32_t active;      // daemon passes left active; a match sets 30
  int32_t* pFlag;      // the registrant's event flag
  tKMSGHandler handler;
  tKMSGPreCheck preCheck;
};
static_assert(__builtin_offsetof(tKMSGEntry, pattern) == 0);

constexpr int kKMSGEntries = 16;
constexpr int kKMSGActivePasses = 30;

struct tKMSGCfg {
  int32_t daemonOn;  // non-zero: the daemon runs the handlers
  pthread_mutex_t kmsgLock;
  pthread_cond_t kmsgCond;
  tKMSGEntry rule[kKMSGEntries];
};

// 0, or the error number of starting the reader.
int32_t KMSG_Create(tKMSGCfg* cfg);
// 0, or the error number of a failed step.
int32_t KMSG_Destroy();
// The module's own four rules, raising the two flags below.
int32_t KMSG_DefaultCreate();
int32_t* KMSG_IOErrFlag();   // I/O errors, drives not ready, failed cache flushes
int32_t* KMSG_DMAErrFlag();  // DMA time-outs
// The first entry of the current table whose pattern opens with n bytes of text.
tKMSGEntry* KMSG_FindEntry(const char* text, int32_t n);

int32_t KMSG_ExcludeVk16(const char* match, int32_t* value);
int32_t KMSG_NFSTimeoutCheck(const char* match, int32_t* value);
int32_t KMSG_ExtraCheck(const char* match, int32_t* value);
int32_t KMSG_TestIOErr(int32_t value, tKMSGEntry* entry);

void* KMSG_Thread(void* cfg);
void* KMSG_DaemonThread(void* cfg);
int32_t KMSG_DoCallback(tKMSGEntry* entry);

// One line as the reader takes it (len bytes, newline included, len below
// 256): the index of the rule it fires, or -1.
int KMSG_MatchLine(tKMSGCfg* cfg, const char* line, int len);
