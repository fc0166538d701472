// Password guessing at full speed: after a few wrong Digest answers from one
// address, each further try from it is looked at only once a delay has
// passed, a delay that doubles with every further failure up to a limit.
// Tries before that are refused at once with the time left (no thread waits
// the delay out), so other addresses, and this one once the time is up with
// the right password, are served as before. One event-log entry marks each
// burst of failures.
#pragma once

#include <cstdint>

constexpr int kLoginFreeFailures = 5;           // answered without delay
constexpr int64_t kLoginFirstDelayMs = 1000;    // after the first failure past them
constexpr int64_t kLoginMaxDelayMs = 30000;
// An address quiet this long starts afresh (and a later burst is logged again).
constexpr int64_t kLoginForgetMs = 15 * 60 * 1000;
// Addresses followed at once; the one quiet longest makes room.
constexpr int kLoginTracked = 256;
// Event-log code of a burst; its value is the address (IPv4 as a word).
constexpr uint32_t kLogLoginGuessing = 0x02000003;

struct tLoginGuardOps {
  int (*system_log_add)(uint32_t code, uint32_t value);
};
tLoginGuardOps* WEB_LoginGuardOps();
void WEB_LoginGuardResetOps();

// Milliseconds addr must still wait before its credentials are checked; 0
// when they are checked now.
int64_t WEB_LoginWaitMs(const char* addr);
// The outcome of a check of credentials that addr sent.
void WEB_LoginFailed(const char* addr);
void WEB_LoginPassed(const char* addr);
// Forgets every address (tests).
void WEB_LoginGuardClear();
