// ctest-labels: sim
#include "disk/temp_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "disk_fixture.h"

namespace {

// Runs the disk temperature watch on a fake clock, feeding it one reading per period and checking
// the state of hda, the logged transitions and the callback counts. The test and the watch take
// turns: the test sets a temperature and advances the clock, then waits until the watch has begun
// its next wait before looking at the state. The counters are atomic because the callbacks can run
// outside the test's thread.
std::atomic<int> g_hot{0}, g_cool{0};
std::atomic<bool> g_bad_args{false};

int on_hot(int disk, const char* name, time_t) {
  // Stays set once a wrong argument is seen, across all cases.
  g_bad_args = g_bad_args || disk != 0 || strcmp(name, "hda") != 0;
  return ++g_hot, 0;
}
int on_cool(int disk, const char* name, time_t) {
  g_bad_args = g_bad_args || disk != 0 || strcmp(name, "hda") != 0;
  return ++g_cool, 0;
}

struct WatchCase {
  const char* name;
  std::vector<int> samples;  // reading at each sample, 300 s apart (the first also at the start)
  std::vector<int> states;   // hda's state after each sample
  std::vector<std::string> lines;
  int hot, cool;
};

// With limits 75 and 70, a single 76 leads only to state 2, and 72 falls back to 1 without a
// callback. From state 3 a reading of exactly 70 already counts as cool.
const WatchCase kCases[] = {
    {"hot at two samples in a row", {76, 76}, {2, 3},
     {"[hda] - Temperature = 76 degree", "[hda] : [1 -> 2] : 76 degree", "[hda] : [2 -> 3] : 76 degree"}, 1, 0},
    {"a rise that does not last", {40, 76, 72}, {1, 2, 1}, {"[hda] : [1 -> 2] : 76 degree", "[hda] : [2 -> 1] : 72 degree"},
     0, 0},
    {"over-heated, then cooled", {80, 80, 70, 70, 70}, {2, 3, 4, 5, 1},
     {"[hda] : [2 -> 3] : 80 degree", "[hda] : [3 -> 4] : 70 degree", "[hda] : [4 -> 5] : 70 degree",
      "[hda] : [5 -> 1] : 70 degree"},
     1, 1},
    {"a disk added later is not watched", {40, 40}, {1, 1}, {"[hda] - Temperature = 40 degree"}, 0, 0},
};

TEST(temp_watch, SamplesMoveTheStates) {
  for (const WatchCase& c : kCases) {
    SCOPED_TRACE(c.name);
    DiskRoot root;
    ASSERT_EQ(SIM_DiskAttach({{"dev", "hda"}, {"temp", std::to_string(c.samples[0])}}), 0);
    CLK_FakeEnable({1000000, 0});
    g_hot = g_cool = 0;
    tDiskTempWatch w = {};
    w.high = 75;
    w.low = 70;
    w.settle = 30;
    w.on_hot = on_hot;
    w.on_cool = on_cool;
    testing::internal::CaptureStdout();
    // Taken before the watch starts, so its very first wait is counted.
    uint64_t begun = CLK_FakeWaitsBegun();
    ASSERT_EQ(Dev_DiskTempWatchDogCreate(&w), 0);
    for (size_t i = 0; i < c.samples.size(); ++i) {
      if (i > 0) {
        // Must come before the clock moves, since the advance releases the watch to take its
        // sample.
        ASSERT_EQ(SIM_DiskSetTemperature("hda", c.samples[i]), 0);
        CLK_FakeAdvance(int64_t{kTempWatchPeriodS} * 1000000000LL);
      }
      // After sample i the watch has begun i + 1 waits, so its state is settled and can be read.
      ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > begun + i; }));
      EXPECT_EQ(w.entries[0].state, c.states[i]) << "sample " << i;
      // hdb turns up only after the start, hotter than any limit.
      if (i == 0) {
        ASSERT_EQ(SIM_DiskAttach({{"dev", "hdb"}, {"temp", "90"}}), 0);
      }
    }
    // The period has not passed: destroy must not wait it out.
    EXPECT_EQ(Dev_DiskTempWatchDogDestroy(&w), 0);
    std::string out = testing::internal::GetCapturedStdout();
    CLK_FakeDisable();
    for (int slot = 1; slot < kTempWatchSlots; ++slot) EXPECT_EQ(w.entries[slot].state, 0) << slot;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      size_t found = out.find(line + "\n", at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << out;
      // Searching on from here enforces the order of the lines while allowing others between them.
      if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(out.find("[hdb]"), std::string::npos) << out;
    EXPECT_EQ(g_hot, c.hot);
    EXPECT_EQ(g_cool, c.cool);
    EXPECT_FALSE(g_bad_args);
  }
  EXPECT_EQ(Dev_DiskTempWatchDogCreate(nullptr), -1);
  EXPECT_EQ(Dev_DiskTempWatchDogDestroy(nullptr), -1);
}

}  // namespace
