// UPnP port mapping with the recorder's miniupnpc client against miniupnpd
// as the router, in a network namespace of the test's joined by a veth pair
// to the router's: old forwardings towards the recorder removed, the new one
// added and read back, the protocol of the mode, no router, the busy worker,
// the 90-s limit on the pinned clock, and the stop.
#include "net/upnp.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "igd_util.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

using testutil::Igd;

// Calls UPnP_NAT_Control and compares its result with the mapping table the test's router reports:
// nonzero when the mapping was made, 0 when it was not, -1 for a stop. Requests that must overlap
// run through std::async, with the clock pinned before the call and CLK_FakeWaiters telling when
// the caller is waiting. The fixture enters a fresh namespace per test and stops the worker
// afterwards, so that no worker carries over. The two protocol tests need no network and check the
// parsing helpers directly.
bool Has(const std::vector<std::string>& entries, const std::string& e) {
  return std::find(entries.begin(), entries.end(), e) != entries.end();
}

std::string Show(const std::vector<std::string>& entries) {
  std::string s;
  for (const std::string& e : entries) s += "\n  " + e;
  return s;
}

// Counts the numeric entries of the task directory; the leading-dot test leaves out . and .., so
// the main thread plus a worker gives 2.
int Threads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

class upnp : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    if (!IsSkipped()) {
      // Mode -1 stops the worker and gives -1 even when none was running. After a skip there is
      // none to stop.
      EXPECT_EQ(UPnP_NAT_Control(0, -1), -1);
    }
    CLK_FakeDisable();
  }
  testutil::TempRoot root_;
};

TEST(upnp_protocol, NormalisedInAnyCaseAndOnlyWhole) {
  const struct {
    const char* text;
    const char* want;
  } kCases[] = {{"tcp", "TCP"}, {"UdP", "UDP"}, {"TCP", "TCP"}, {"tcp ", nullptr}, {"tc", nullptr},
                {"", nullptr},  {"ICMP", nullptr}};
  for (const auto& c : kCases) {
    const char* got = UPnP_NormaliseProtocol(c.text);
    // EXPECT_STREQ takes two null pointers as equal and null against text as different, so a
    // nullptr row demands a refusal.
    EXPECT_STREQ(got, c.want) << "'" << c.text << "'";
  }
  EXPECT_EQ(UPnP_NormaliseProtocol(nullptr), nullptr);
}

TEST(upnp_protocol, OnlyTheRecordersUsablePortsAreCollected) {
  tUpnpRedirect list[kUpnpMaxRedirects + 1] = {};
  int n = 0;
  EXPECT_TRUE(UPnP_CollectRedirect("80", "10.0.0.2", "TCP", "10.0.0.2", list, &n));
  EXPECT_TRUE(UPnP_CollectRedirect("554", "10.0.0.2", "UDP", "10.0.0.2", list, &n));
  EXPECT_FALSE(UPnP_CollectRedirect("81", "10.0.0.20", "TCP", "10.0.0.2", list, &n)) << "another client";
  for (const char* bad : {"0", "", "8x", "65536", "-1"})
    EXPECT_FALSE(UPnP_CollectRedirect(bad, "10.0.0.2", "TCP", "10.0.0.2", list, &n)) << bad;
  ASSERT_EQ(n, 2);
  EXPECT_EQ(list[0].port, 80);
  EXPECT_EQ(list[0].udp, 0);
  EXPECT_EQ(list[1].port, 554);
  EXPECT_EQ(list[1].udp, 1);
  EXPECT_EQ(list[2].port, 0) << "a zero port ends the list";
  // Starts at n = 2 and runs until the list is full. The same port is accepted again and again, as
  // duplicates are not filtered.
  while (UPnP_CollectRedirect("8000", "10.0.0.2", "TCP", "10.0.0.2", list, &n)) {
  }
  EXPECT_EQ(n, kUpnpMaxRedirects);
}

TEST_F(upnp, OldForwardingsToTheRecorderGoAndTheNewOneIsReadBack) {
  Igd igd;
  ASSERT_TRUE(igd.ok()) << igd.why();
  // Two forwardings lead to the recorder and one to another client: 3 old - 2 removed + 1 new
  // leaves the 2 expected below.
  ASSERT_TRUE(igd.Add(80, "TCP", testutil::kIgdLanAddr));
  ASSERT_TRUE(igd.Add(554, "UDP", testutil::kIgdLanAddr));
  ASSERT_TRUE(igd.Add(81, "TCP", "10.77.0.9"));

  EXPECT_NE(UPnP_NAT_Control(8080, 0), 0);
  const std::vector<std::string> e = igd.Entries();
  EXPECT_TRUE(Has(e, "TCP 8080->10.77.0.2:8080 'UPnP-Device'")) << Show(e);
  EXPECT_TRUE(Has(e, "TCP 81->10.77.0.9:81 'other'")) << "another client's stays" << Show(e);
  EXPECT_EQ(e.size(), 2u) << "80 and 554 removed" << Show(e);
}

TEST_F(upnp, ModeOneMapsUdp) {
  Igd igd;
  ASSERT_TRUE(igd.ok()) << igd.why();
  EXPECT_NE(UPnP_NAT_Control(9000, 1), 0);
  const std::vector<std::string> e = igd.Entries();
  EXPECT_TRUE(Has(e, "UDP 9000->10.77.0.2:9000 'UPnP-Device'")) << Show(e);
  EXPECT_EQ(e.size(), 1u) << Show(e);
}

TEST_F(upnp, NoRouterGivesZeroAfterTheDiscovery) {
  Igd none(false);
  ASSERT_TRUE(none.ok()) << none.why();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(UPnP_NAT_Control(8080, 0), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kUpnpDiscoverMs));
}

// Outside a test's namespace the host's router is never asked, even when
// one would answer.
TEST_F(upnp, RoutersAreAskedOnlyInATestNamespace) {
  Igd igd;
  ASSERT_TRUE(igd.ok()) << igd.why();
  // The router still runs and would answer; the variable alone makes the difference. The next
  // test's EnterTestNetns sets it again.
  unsetenv("DVR_TEST_NETNS");
  EXPECT_EQ(UPnP_NAT_Control(8080, 0), 0);
  EXPECT_TRUE(igd.Entries().empty()) << Show(igd.Entries());
}

TEST_F(upnp, ACallDuringARequestGivesZeroAtOnceAndIsNotQueued) {
  Igd igd;
  ASSERT_TRUE(igd.ok()) << igd.why();
  CLK_FakeEnable({1800000000, 0});
  std::future<int> first = std::async(std::launch::async, [] { return UPnP_NAT_Control(8080, 0); });
  // One waiter means the first call has handed over its request and waits, so the second meets a
  // busy worker. Nothing advances the clock here, so the 90-s limit ends neither call.
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() == 1; }));
  std::future<int> second = std::async(std::launch::async, [] { return UPnP_NAT_Control(8081, 1); });
  ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "answered at once";
  EXPECT_EQ(second.get(), 0);
  EXPECT_NE(first.get(), 0) << "the first request goes on";
  const std::vector<std::string> e = igd.Entries();
  EXPECT_TRUE(Has(e, "TCP 8080->10.77.0.2:8080 'UPnP-Device'")) << Show(e);
  EXPECT_EQ(e.size(), 1u) << "the second is not mapped later" << Show(e);
}

TEST_F(upnp, TheCallerWaitsNinetySecondsAndTheLateOutcomeIsDropped) {
  Igd igd;
  ASSERT_TRUE(igd.ok()) << igd.why();
  CLK_FakeEnable({1800000000, 0});
  std::future<int> call = std::async(std::launch::async, [] { return UPnP_NAT_Control(8080, 0); });
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() == 1; }));
  // The step is in nanoseconds: 90000 - 1 ms leaves the caller 1 ms short, and the later 1000000
  // ns reach the limit exactly.
  CLK_FakeAdvance((kUpnpLimitMs - 1) * 1000000);
  // The caller looks at the pinned time every few real milliseconds.
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "still waiting before 90 s";
  CLK_FakeAdvance(1000000);
  EXPECT_EQ(call.get(), 0) << "given up at 90 s, while the router would have said yes";

  // The worker finishes late; the next request gets its own outcome.
  int next = 0;
  // Calls made while the worker is still busy with 8080 give 0 at once and are not queued, so the
  // request is repeated until one is taken.
  EXPECT_TRUE(testutil::WaitUntil([&] { return (next = UPnP_NAT_Control(8082, 0)) != 0; }));
  const std::vector<std::string> e = igd.Entries();
  EXPECT_TRUE(Has(e, "TCP 8082->10.77.0.2:8082 'UPnP-Device'")) << Show(e);
}

TEST_F(upnp, StopJoinsTheWorkerAndALaterRequestStartsAnother) {
  Igd none(false);
  ASSERT_TRUE(none.ok()) << none.why();
  // Counted after the router side is set up, so that later differences come from the worker alone.
  const int before = Threads();
  EXPECT_EQ(UPnP_NAT_Control(0, -1), -1) << "without a worker: started, then stopped";
  EXPECT_EQ(Threads(), before);
  EXPECT_EQ(UPnP_NAT_Control(8080, 0), 0);
  EXPECT_EQ(Threads(), before + 1) << "the worker waits for the next request";
  EXPECT_EQ(UPnP_NAT_Control(0, -1), -1);
  EXPECT_EQ(Threads(), before) << "joined";
  EXPECT_EQ(UPnP_NAT_Control(8080, 0), 0) << "a new worker takes the request";
  EXPECT_EQ(Threads(), before + 1);
}

}  // namespace
