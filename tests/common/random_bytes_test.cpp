/*
 * Replaces the getrandom call behind COM_RandomBytes with a scripted one and checks which failures
 * are retried and what the buffer holds afterwards. Each case loads g_script and resets g_call
 * before the call; the real source is put back at the end for a check that two results differ.
 */
#include "common/random_bytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// One scripted answer per call: n > 0 fills n bytes of 0xAB, n <= 0 fails
// with errno -n (0: a call that returned nothing).
std::vector<int> g_script;
size_t g_call;

ssize_t scripted(void* buf, size_t len, unsigned) {
  // Calls beyond the end of the script fail with EIO, an error that is not retried.
  int n = g_call < g_script.size() ? g_script[g_call] : -EIO;
  ++g_call;
  if (n <= 0) {
    errno = -n;
    return n == 0 ? 0 : -1;
  }
  size_t take = static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len;
  memset(buf, 0xAB, take);
  return static_cast<ssize_t>(take);
}

TEST(RandomBytes, RetriedWhenCutShortAndNeverFilledFromElsewhere) {
  // In the last case eight 1-byte answers leave 8 of 16 bytes open. A ninth call would complete
  // them, yet -1 is wanted, so the tries are limited to eight.
  struct Case {
    std::vector<int> script;
    int want;
  } cases[] = {
      {{16}, 0},
      {{-EINTR, 16}, 0},
      {{3, 5, 8}, 0},
      {{-EAGAIN, 0, 16}, 0},
      {{-EIO}, -1},
      {{-ENOSYS, 16}, -1},
      {std::vector<int>(8, -EINTR), -1},
      {{1, 1, 1, 1, 1, 1, 1, 1, 8}, -1},
  };
  for (const Case& c : cases) {
    g_script = c.script;
    g_call = 0;
    COM_RandomOps()->getrandom = scripted;
    uint8_t buf[16];
    // 0x11 is neither the scripted 0xAB nor 0, so the check below proves that a failure wipes the
    // buffer, including bytes already filled.
    memset(buf, 0x11, sizeof buf);
    EXPECT_EQ(COM_RandomBytes(buf, sizeof buf), c.want) << ::testing::PrintToString(c.script);
    for (uint8_t b : buf) EXPECT_EQ(b, c.want == 0 ? 0xAB : 0x00) << ::testing::PrintToString(c.script);
  }
  COM_ResetRandomOps();
  uint8_t a[16] = {}, b[16] = {};
  ASSERT_EQ(COM_RandomBytes(a, sizeof a), 0);
  ASSERT_EQ(COM_RandomBytes(b, sizeof b), 0);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

}  // namespace
