// The system-load monitor on fixture files and the fake clock, then once
// against the real kernel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "board/sys_loading.h"
#include "common/clock.h"
#include "test_util.h"

namespace {

// Runs the load monitor's sampler on proc files written under a temporary root and checks the text
// it formats, then does the same on the kernel's own files. With the fake clock, a test writes the
// files, advances 10 s and waits for the next sample before reading the text. The root has to
// exist before SYSLOADING_Create, and Destroy ends each run.
std::string stat_line(unsigned utime, unsigned stime) {
  char line[256];
  // The process name holds spaces and nested parentheses, so a parser that splits at spaces or
  // stops at the first closing one would miscount the fields.
  snprintf(line, sizeof(line), "%d (dvr (main)) S 1 100 100 0 -1 4194560 500 0 0 0 %u %u 0 0 20 0 12 0 42 0 0\n",
           static_cast<int>(getpid()), utime, stime);
  return line;
}

std::string text(int fmt, int size = 1024) {
  std::string buf(static_cast<size_t>(size), '\0');
  const int n = SYSLOADING_GetLoadingText(fmt, buf.data(), size);
  EXPECT_EQ(static_cast<size_t>(n), strlen(buf.c_str()));
  return buf.c_str();
}

TEST(sysload, UsageFromFixtureTicks) {
  testutil::TempRoot root;
  const std::string stat = root / ("proc/" + std::to_string(getpid()) + "/stat");
  ASSERT_TRUE(testutil::WriteFile(stat, stat_line(100, 50)));
  ASSERT_TRUE(testutil::WriteFile(root / "proc/loadavg", "1.25 0.50 0.05 2/300 4321\n"));
  CLK_FakeEnable({1700000000, 0});
  ASSERT_EQ(SYSLOADING_Create(), 0);
  // Waiting for the count alone is not enough: the sampler must also be asleep on the fake clock
  // before the clock is moved again.
  auto sampled = [](uint32_t n) {
    return testutil::WaitUntil([n] { return SYSLOADING_SampleCount() == n && CLK_FakeWaiters() == 1; });
  };
  ASSERT_TRUE(sampled(1));
  EXPECT_EQ(text(0),
            "Load Avg. (1m, 5m, 10m) = (1.25, 0.50, 0.05)\n"
            "Avg. CPU Usage (10s, 50s, 100s, 200s) = (0.00%, 0.00%, 0.00%, 0.00%)\n");

  // 200 more user and 50 more system ticks make 25% of 10 s, at 100 ticks a second. Spread over
  // 50, 100 and 200 s that is 5%, 2.5% and 1.25%.
  ASSERT_TRUE(testutil::WriteFile(stat, stat_line(300, 100)));  // 250 ticks in 10 s
  CLK_FakeAdvance(10'000'000'000);
  ASSERT_TRUE(sampled(2));
  const std::string summary =
      "Load Avg. (1m, 5m, 10m) = (1.25, 0.50, 0.05)<br>"
      "Avg. CPU Usage (10s, 50s, 100s, 200s) = (25.00%, 5.00%, 2.50%, 1.25%)<br>";
  EXPECT_EQ(text(2), summary);

  // The history after the summary: as many whole values as fit in 199.
  std::string want = summary + "25.00,";
  while (want.size() + 5 <= 199) want += "0.00,";
  EXPECT_EQ(text(3, 200), want);
  std::string full = summary + "25.00,";
  // The newest value comes first, and 59 zeros after it make a history of 60.
  for (int i = 1; i < 60; ++i) full += "0.00,";
  EXPECT_EQ(text(3, 4096), full);
  EXPECT_EQ(text(1, 4096), text(0) + full.substr(summary.size()));

  SYSLOADING_Destroy();
  CLK_FakeDisable();
}

std::string first_three(const std::string& loadavg) {
  float a[3];
  if (sscanf(loadavg.c_str(), "%f %f %f", &a[0], &a[1], &a[2]) != 3) return "?";
  char out[64];
  // Two decimals, as in the monitor's text, so the strings can be compared directly.
  snprintf(out, sizeof(out), "(%.02f, %.02f, %.02f)", a[0], a[1], a[2]);
  return out;
}

TEST(sysload, RealKernelLoadAverages) {
  testutil::TempRoot root;  // no fixtures: the kernel's files
  const std::string before = testutil::ReadFile("/proc/loadavg");
  ASSERT_EQ(SYSLOADING_Create(), 0);
  ASSERT_TRUE(testutil::WaitUntil([] { return SYSLOADING_SampleCount() >= 1; }));
  // The averages may change while the sample is taken, so a match with either reading passes.
  const std::string after = testutil::ReadFile("/proc/loadavg");
  const std::string shown = text(0);
  SYSLOADING_Destroy();
  // The search starts after the equals sign because the label has parentheses of its own.
  const size_t open = shown.find('(', shown.find('='));
  ASSERT_NE(open, std::string::npos);
  const std::string avgs = shown.substr(open, shown.find(')', open) - open + 1);
  EXPECT_TRUE(avgs == first_three(before) || avgs == first_three(after)) << avgs << " " << before << after;
}

TEST(sysload, StatLineParsing) {
  uint32_t u = 0, s = 0;
  EXPECT_TRUE(SYSLOADING_ParseStat(stat_line(7, 9).c_str(), &u, &s));
  EXPECT_EQ(u, 7u);
  EXPECT_EQ(s, 9u);
  EXPECT_FALSE(SYSLOADING_ParseStat("12 (x) S 1 2", &u, &s));
  EXPECT_FALSE(SYSLOADING_ParseStat("no parentheses 1 2 3", &u, &s));
}

}  // namespace
