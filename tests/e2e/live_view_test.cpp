// The whole program through the board console: live view shows every
// channel once the board reports its video, and blanks a window only while
// its channel's video is lost.
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dvr_run.h"
#include "test_util.h"

namespace {

// A window shows its live input when the source names the channel itself
// (bit 4 clear); 0x11 in the low bits is a blank window, 0x10 the decoder.
bool Live(int src, int ch) { return !(src & 0x10) && (src & 0x0F) == ch; }

bool AllLiveBut(e2e::Recorder& rec, int lost) {
  const std::vector<int> s = e2e::Sources(rec);
  if (s.size() != 16) return false;
  for (int w = 0; w < 16; ++w)
    if (Live(s[w], w) == (w == lost)) return false;
  return true;
}

TEST(LiveView, EveryWindowShowsItsChannelAndALostOneBlanksUntilItsVideoReturns) {
  e2e::Recorder rec;
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(testutil::WaitUntil([&] { return AllLiveBut(rec, -1); }, 60000))
      << rec.Console({"screen", "0", "layout"}).out;
  rec.Console({"vloss", "3", "on"});
  EXPECT_TRUE(testutil::WaitUntil([&] { return AllLiveBut(rec, 3); }, 20000))
      << rec.Console({"screen", "0", "layout"}).out;
  rec.Console({"vloss", "3", "off"});
  EXPECT_TRUE(testutil::WaitUntil([&] { return AllLiveBut(rec, -1); }, 20000))
      << rec.Console({"screen", "0", "layout"}).out;
}

}  // namespace
