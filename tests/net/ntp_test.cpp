// The NTP module on a pinned clock: the time client is answered by the
// board (journaled, scripted exit codes), so each case reads what ran from
// the journal and when the boards heard the time from the seam row.
#include "net/ntp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

constexpr time_t kNtpStart = 1800000000;

std::mutex g_sync_mu;
std::vector<int64_t> g_synced;  // seconds since the fixture began, one per boards' update
int64_t g_mono0 = 0;

class ntp : public ::testing::Test {
 protected:
  void SetUp() override {
    CLK_FakeEnable({kNtpStart, 0});
    g_mono0 = CLK_MonoMs();
    g_synced.clear();
    NTP_UpOps()->SPI_SyncTimeAll = [] {
      std::lock_guard<std::mutex> lk(g_sync_mu);
      g_synced.push_back((CLK_MonoMs() - g_mono0) / 1000);
      return 0;
    };
    Settings("");
  }
  void TearDown() override {
    NTP_Destroy();
    NTP_ResetUpOps();
    CLK_FakeDisable();
  }
  void Settings(const std::string& text) {
    ASSERT_TRUE(testutil::WriteFile(root_.path() + "/board/settings", text));
    SIM_ReloadSettings();
    seen_ = SIM_JournalLines().size();
  }
  // The time client's journal lines since the last settings load.
  std::vector<std::string> Runs() {
    std::vector<std::string> out;
    const std::vector<std::string> all = SIM_JournalLines();
    for (size_t i = seen_; i < all.size(); ++i)
      if (all[i].find("ntpdate") != std::string::npos) out.push_back(all[i]);
    return out;
  }
  std::vector<int64_t> Synced() {
    std::lock_guard<std::mutex> lk(g_sync_mu);
    return g_synced;
  }
  // Once the module's thread has begun its next pause or wait, moves the
  // pinned clock by that whole wait.
  void Step(int64_t seconds) {
    ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > stepped_ && CLK_FakeWaiters() >= 1; }));
    stepped_ = CLK_FakeWaitsBegun();
    CLK_FakeAdvance(seconds * 1'000'000'000);
  }
  // An update from another thread, once the module's thread waits; the
  // clock is moved through each of its pauses (retries and the one after
  // the pass) until the caller hears the result.
  int Ask(int zone, tNtpSettings s, int pauses) {
    EXPECT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > stepped_ && CLK_FakeWaiters() >= 1; }));
    stepped_ = CLK_FakeWaitsBegun();
    int rc = -2;
    std::thread caller([&] { rc = NTP_UpdateConfig(zone, &s); });
    for (int i = 0; i < pauses; ++i) Step(1);
    caller.join();
    return rc;
  }
  static tNtpSettings Set(int32_t interval, int32_t request, const char* server = "pool.test") {
    tNtpSettings s{interval, request, {}};
    snprintf(s.server, sizeof s.server, "%s", server);
    return s;
  }
  testutil::TempRoot root_;
  size_t seen_ = 0;
  uint64_t stepped_ = CLK_FakeWaitsBegun();
};

TEST_F(ntp, IntervalRunsOneSecondAfterStartThenEveryInterval) {
  Settings("answer.ntpdate = 0\n");
  const tNtpSettings s = Set(3600, 0);
  ASSERT_EQ(NTP_Create(25, &s), 0);
  Step(1);     // the pause at start
  Step(3600);  // the first wait
  Step(1);     // the pause after a pass
  Step(3600);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Synced().size() == 3; }));
  EXPECT_EQ(Synced(), (std::vector<int64_t>{1, 3601, 7202}));
  // The server is one argument of the program itself: no shell line.
  EXPECT_EQ(Runs(), std::vector<std::string>(3, "run /sbin/ntpdate pool.test"));
}

TEST_F(ntp, RequestRetriesOnceAndTheWeekWaitRunsNothing) {
  Settings("answer.ntpdate.1 = 1\nanswer.ntpdate.2 = 0\n");
  const tNtpSettings s = Set(0, 0);
  ASSERT_EQ(NTP_Create(25, &s), 0);
  Step(1);  // no interval: nothing at start
  EXPECT_EQ(Ask(25, Set(0, -1), 2), 0);
  EXPECT_EQ(NTP_GetLastResult(), 0);
  EXPECT_EQ(Runs().size(), 2u);
  EXPECT_EQ(Synced(), (std::vector<int64_t>{2})) << "one update, after the second run a second later";
  Step(604800);  // the week's wait
  Step(1);
  ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > stepped_; }));
  EXPECT_EQ(Runs().size(), 2u);
}

TEST_F(ntp, NoAnswerGivesTheClientsExitAfterTwoRuns) {
  const tNtpSettings s = Set(0, 0);
  ASSERT_EQ(NTP_Create(25, &s), 0);
  Step(1);
  EXPECT_EQ(Ask(25, Set(0, -1), 2), 1);
  EXPECT_EQ(NTP_GetLastResult(), 1);
  EXPECT_EQ(Runs().size(), 2u);
  EXPECT_TRUE(Synced().empty()) << "the boards keep their time";
  EXPECT_EQ(Ask(25, Set(0, 0), 0), 0) << "a stored request answers at once";
  EXPECT_EQ(NTP_GetLastResult(), 0);
}

TEST_F(ntp, WhatNeverRuns) {
  Settings("answer.ntpdate = 0\n");
  const tNtpSettings s = Set(3600, 0);
  ASSERT_EQ(NTP_Create(0, &s), 0);
  Step(1);
  struct Case {
    int zone;
    const char* server;
  } cases[] = {
      {0, "pool.test"},           // no zone set
      {25, "pool.test; touch x"}, // a shell line
      {25, "-d"},                 // an option
      {25, "a b"},
      {25, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(Ask(c.zone, Set(0, -1, c.server), 1), -1);
    EXPECT_EQ(NTP_GetLastResult(), -1);
  }
  EXPECT_TRUE(Runs().empty());
  EXPECT_NE(access((root_.path() + "/x").c_str(), F_OK), 0);
}

TEST_F(ntp, WithoutAModuleUpdatesAnswerAtOnce) {
  tNtpSettings now = Set(0, -1), later = Set(3600, 0);
  testutil::MustReturn([&] {
    EXPECT_EQ(NTP_UpdateConfig(25, &now), -1);
    EXPECT_EQ(NTP_UpdateConfig(25, &later), -1);
  });
  EXPECT_TRUE(Runs().empty());
}

TEST_F(ntp, CreateNeedsAnExecutableClient) {
  const std::string client = root_.path() + "/sbin/ntpdate";
  const tNtpSettings s = Set(0, 0);
  ASSERT_EQ(chmod(client.c_str(), 0644), 0);
  EXPECT_EQ(NTP_Create(25, &s), -1);
  ASSERT_EQ(unlink(client.c_str()), 0);
  EXPECT_EQ(NTP_Create(25, &s), -1);
  tNtpSettings now = Set(0, -1);
  EXPECT_EQ(NTP_UpdateConfig(25, &now), -1) << "nothing started";
}

TEST(ntp_names, ServerNames) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"pool.ntp.org", true},   {"192.168.1.254", true}, {"time-a.test", true}, {"", false},
      {"-q", false},            {"a;b", false},          {"a b", false},        {"a$(x)", false},
      {"host\n", false},        {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(NTP_ServerNameOk(c.name), c.ok) << (c.name ? c.name : "null");
  EXPECT_TRUE(NTP_ServerNameOk(std::string(31, 'a').c_str()));
  EXPECT_FALSE(NTP_ServerNameOk(std::string(32, 'a').c_str()));
}

}  // namespace
