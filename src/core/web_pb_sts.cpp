// The pacing clock of remote playback: a stream time stamp (STS) per worker
// that follows the frames' DTS, scaled by the speed factor.
#include <mutex>

#include "common/clock.h"
#include "common/debug_print.h"
#include "core/web_pb.h"

namespace {

constexpr int kTokens = 20;
constexpr int64_t kUnset = -1;  // all ones

struct Token {
  bool used = false;
  int64_t sts = kUnset;
  int64_t last_ms = 0;  // wall clock of the last check
};

std::mutex g_mu;
Token g_tok[kTokens];

// Whole milliseconds: 5 s and 250,000,000 ns give 5250.
int64_t wall_ms() {
  timespec ts = CLK_Now(CLOCK_REALTIME);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Sets the clock to the frame's DTS and hands back the caller's result, whose sign also picks the
// log text: -1 for a frame far behind the clock, 0 for one far ahead. Runs with g_mu held by
// dts_sts_check.
int64_t resync(Token& t, int64_t d, int result) {
  COM_DBG(result < 0 ? "[%s() %d] DTS out of date, sync STS(%lld) with DTS(%lld)!\n"
                     : "[%s() %d] Time diff too large, sync STS(%lld) with DTS(%lld)!\n",
          __func__, __LINE__, (long long)t.sts, (long long)d);
  t.sts = d;
  return result;
}

}  // namespace

int sts_create() {
  std::lock_guard<std::mutex> lk(g_mu);
  for (int i = 0; i < kTokens; ++i) {
    if (g_tok[i].used) continue;
    g_tok[i] = Token{true, kUnset, wall_ms()};
    return i;
  }
  COM_DBG("[%s() %d] Error! Inenough STS token for use!!\n", __func__, __LINE__);
  return -1;
}

void sts_reset(int token) {
  std::lock_guard<std::mutex> lk(g_mu);
  // Only the clock is cleared and the token stays taken; the next check adopts its frame's DTS and
  // returns 0.
  if (token >= 0 && token < kTokens) g_tok[token].sts = kUnset;
}

void sts_free(int token) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (token >= 0 && token < kTokens) g_tok[token] = Token{};
}

int64_t dts_sts_check(int token, int, int64_t d, int backward, int factor) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (token < 0 || token >= kTokens) return 0;
  Token& t = g_tok[token];
  const int64_t now = wall_ms();
  // Time the worker spent waiting after the last check is counted here, so the clock catches up by
  // itself.
  const int64_t e = now - t.last_ms;
  t.last_ms = now;
  if (t.sts == kUnset) {
    t.sts = d;
    return 0;
  }
  // A factor below 1 would stop or reverse the clock and could divide by zero.
  const int64_t f = factor > 0 ? factor : 1;
  if (!backward) {
    t.sts += e * f;
    if (d <= t.sts - 5000 * f) return resync(t, d, -1);
    if (d <= t.sts + 100 * f) return 0;
    // With factor 2, a clock at 10100 and a DTS of 10500, the wait is (10500 - 10100 - 200) / 2 =
    // 100 ms.
    if (d <= t.sts + 5000 * f) return (d - t.sts - 100 * f) / f;
    return resync(t, d, 0);
  }
  // Backward play mirrors the tests above: the clock runs down and smaller DTS values lie ahead.
  t.sts -= e * f;
  if (d >= t.sts + 5000 * f) return resync(t, d, -1);
  if (d >= t.sts - 100 * f) return 0;
  if (d >= t.sts - 5000 * f) return (t.sts - 100 * f - d) / f;
  return resync(t, d, 0);
}

int64_t pes_get_dts_ms(const uint8_t* p) {
  if (!p) return -1;
  // Both time stamps must be present with their marker bits set; bytes up to p[18] must be
  // readable.
  if ((p[9] & 0xF9) != 0x31 || !(p[11] & 1) || !(p[13] & 1) || (p[14] & 0xF9) != 0x11 ||
      !(p[16] & 1) || !(p[18] & 1))
    return -1;
  uint64_t dts = (uint64_t(p[14] & 6) << 29) | (uint64_t(p[15]) << 22) |
                 (uint64_t(p[16] & 0xFE) << 14) | (uint64_t(p[17]) << 7) | (uint64_t(p[18] & 0xFE) >> 1);
  // DTS ticks run at 90 kHz, so 90000 becomes 1000 ms.
  return static_cast<int64_t>(dts / 90);
}
