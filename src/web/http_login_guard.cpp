/*
 * Counts consecutive failed logins per client address and works out how long that address must
 * wait before its credentials are checked again. A failure lengthens the run and, from a threshold
 * on, sets the end of the wait; a success erases the record. Nothing here sleeps or refuses:
 * WEB_LoginWaitMs only reports the time left, and the caller has to act on it. The table is shared
 * by all threads under g_mu.
 */
#include "web/http_login_guard.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/system_log.h"

namespace {

constexpr tLoginGuardOps kDefaults = {system_log_add};
tLoginGuardOps g_ops = kDefaults;

struct Tries {
  int failures = 0;
  int64_t last_failure_ms = 0;
  int64_t free_at_ms = 0;  // credentials are checked again from then on
};

std::mutex g_mu;
std::unordered_map<std::string, Tries> g_tries;

// The address as an event-log value: IPv4 as its word, else its last four bytes.
uint32_t log_value(const std::string& addr) {
  in_addr v4;
  if (inet_pton(AF_INET, addr.c_str(), &v4) == 1) return ntohl(v4.s_addr);
  in6_addr v6;
  if (inet_pton(AF_INET6, addr.c_str(), &v6) != 1) return 0;
  uint32_t w;
  memcpy(&w, v6.s6_addr + 12, sizeof w);
  return ntohl(w);
}

// Under g_mu: the address's record, forgotten when quiet long enough; room
// is made by dropping the record quiet longest.
Tries& tries_of(const std::string& addr, int64_t now) {
  auto it = g_tries.find(addr);
  if (it != g_tries.end() && now - it->second.last_failure_ms >= kLoginForgetMs) it->second = Tries{};
  if (it == g_tries.end() && static_cast<int>(g_tries.size()) >= kLoginTracked) {
    auto oldest = g_tries.begin();
    // A full scan, but it runs only when a new address meets a full table.
    for (auto i = g_tries.begin(); i != g_tries.end(); ++i)
      if (i->second.last_failure_ms < oldest->second.last_failure_ms) oldest = i;
    g_tries.erase(oldest);
  }
  return g_tries[addr];
}

}  // namespace

tLoginGuardOps* WEB_LoginGuardOps() { return &g_ops; }
void WEB_LoginGuardResetOps() { g_ops = kDefaults; }

int64_t WEB_LoginWaitMs(const char* addr) {
  if (!addr) return 0;
  std::lock_guard<std::mutex> g(g_mu);
  // Uses find, not [], so asking about an unknown address adds no record.
  const auto it = g_tries.find(addr);
  if (it == g_tries.end()) return 0;
  const int64_t left = it->second.free_at_ms - CLK_MonoMs();
  return left > 0 ? left : 0;
}

void WEB_LoginFailed(const char* addr) {
  if (!addr) return;
  bool burst = false;
  int64_t delay = 0;
  int failures = 0;
  {
    std::lock_guard<std::mutex> g(g_mu);
    const int64_t now = CLK_MonoMs();
    Tries& t = tries_of(addr, now);
    t.last_failure_ms = now;
    failures = ++t.failures;
    if (failures < kLoginFreeFailures) return;
    burst = t.failures == kLoginFreeFailures;
    delay = kLoginFirstDelayMs;
    // The delay doubles for each failure past the threshold: two past it gives four times the
    // first delay, up to the cap.
    for (int n = kLoginFreeFailures; n < t.failures && delay < kLoginMaxDelayMs; ++n) delay *= 2;
    if (delay > kLoginMaxDelayMs) delay = kLoginMaxDelayMs;
    t.free_at_ms = now + delay;
  }
  COM_DBG("login from %s: %d wrong in a row, its next try is looked at in %lld ms\n", addr, failures,
          static_cast<long long>(delay));
  // Only the failure that reaches the threshold is logged, once per run, and after g_mu is
  // released.
  if (burst) g_ops.system_log_add(kLogLoginGuessing, log_value(addr));
}

void WEB_LoginPassed(const char* addr) {
  if (!addr) return;
  std::lock_guard<std::mutex> g(g_mu);
  g_tries.erase(addr);
}

void WEB_LoginGuardClear() {
  std::lock_guard<std::mutex> g(g_mu);
  g_tries.clear();
}
