/*
 * Proves that the circular message log wraps: with the clock pinned, so that each prefix is the
 * same 27 bytes, it appends lines until a call returns 0, then checks that the next line lands at
 * the start of the file and that older text beyond it is still there.
 */
#include "common/cir_msg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/clock.h"
#include "test_util.h"

namespace {

TEST(CirMsg, WrapsAtTheLimitAndKeepsOlderText) {
  testutil::TempRoot root;
  setenv("TZ", "UTC", 1);
  tzset();
  CLK_FakeEnable({1171121670, 250'000'000});  // 2007-02-10 15:34:30.250
  testutil::WriteFile(root / "var/msg.log", std::string(2 << 20, 'x'));  // replaced, not reused
  FILE* f = cir_msg_open("/var/msg.log");
  ASSERT_NE(f, nullptr);

  const std::string prefix = "[2007/02/10 15:34:30.250]  ";
  long pos = 0, last = 0;
  int lines = 0;
  for (; lines < 100000; ++lines) {
    pos = cir_msg_printf(f, "line %06d\n", lines);
    if (pos == 0) break;
    ASSERT_EQ(pos, last + static_cast<long>(prefix.size()) + 12);
    last = pos;
  }
  ASSERT_EQ(pos, 0) << "never wrapped";
  // The call that wraps returns 0 instead of its end position, so the end is worked out from the
  // previous one: 27 prefix bytes plus 12 for the text.
  const long wrapped_at = last + static_cast<long>(prefix.size()) + 12;
  EXPECT_GT(wrapped_at, kCirMsgLimit);
  EXPECT_LE(last, kCirMsgLimit);

  EXPECT_EQ(cir_msg_printf(f, "after %s\n", "wrap"), static_cast<long>(prefix.size()) + 11);
  EXPECT_EQ(cir_msg_close(f), 0);

  std::string text = testutil::ReadFile(root / "var/msg.log");
  // The file is not cut at the wrap.
  EXPECT_EQ(text.size(), static_cast<size_t>(wrapped_at));
  EXPECT_EQ(text.substr(0, prefix.size() + 11), prefix + "after wrap\n");
  // The end line overwrote the next bytes; the second line of the first
  // pass is still there beyond it, and so is the last one.
  const std::string end_line = "  ======== End of Message ========\n";
  EXPECT_EQ(text.substr(prefix.size() + 11, end_line.size()), end_line);
  EXPECT_NE(text.find(prefix + "line 000002\n"), std::string::npos);
  char last_line[16];
  snprintf(last_line, sizeof(last_line), "line %06d\n", lines);
  EXPECT_EQ(text.substr(text.size() - 12), last_line);
  CLK_FakeDisable();
}

}  // namespace
