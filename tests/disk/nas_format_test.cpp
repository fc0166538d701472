// Formatting a storage or a whole unit and polling its progress, on the
// pinned clock against a scripted unit.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/clock.h"
#include "disk/nas.h"
#include "nas_peer.h"
#include "net/net_install.h"
#include "test_util.h"

namespace {

using nastest::Peer;
using nastest::Reply;
using nastest::Shares;
using nastest::Storage;

// Runs the format calls against a scripted peer and checks the result, the requests sent and the
// time spent. Sleeps advance the fake clock by themselves, so a wait of ten seconds ends at once
// and can still be measured with CLK_Time. A script turns a storage to "Formating" once the
// expected request has arrived, which is what lets a waiting format call succeed. Otherwise the
// call runs into its time limit.
class nas_format : public ::testing::Test {
 protected:
  void SetUp() override {
    NET_InstallOps();
    ASSERT_TRUE(peer_.ok());
    unit_ = peer_.Unit();
    CLK_FakeEnable({1000000, 0});
    CLK_FakeAutoAdvance(true);  // every sleep moves the clock to its end at once
  }
  void TearDown() override {
    CLK_FakeAutoAdvance(false);
    CLK_FakeDisable();
  }
  // Storage 1 reports status/percent; storage 0 is plain.
  void Report(const std::string& status, const std::string& percent) {
    std::vector<Storage> s = Shares(2);
    s[1].status = status;
    s[1].percent = percent;
    peer_.SetReply(Reply(s));
  }
  testutil::TempRoot root_;
  Peer peer_;
  UnitInfo unit_{};
};

TEST_F(nas_format, StatusPolls) {
  // Formating returns its percentage, so "42" gives 42 and "abc" gives 0. Resyncing, Recovering,
  // and Active without a percentage give 200 after one poll. The rows that end in 300 were polled
  // five times first, among them Active with "50".
  struct Case {
    const char* status;
    const char* percent;
    int result;
    size_t polls;
  } cases[] = {
      {"Formating", "42", 42, 1},   {"Running", "Not available", 300, 5}, {"Resyncing", "7", 200, 1},
      {"Recovering", "", 200, 1},   {"Active", "Not available", 200, 1},  {"Active", "50", 300, 5},
      {"Formating", "300", 300, 5}, {"Formating", "abc", 0, 1},
  };
  for (const Case& c : cases) {
    Report(c.status, c.percent);
    // The peer's count is never reset, so each case compares it with the value from before its
    // call.
    size_t before = peer_.Count();
    // Each case gets an empty cache; a filled one could answer with the previous case's status
    // without asking the peer.
    tNASMDCache cache{};
    EXPECT_EQ(NAS_GetFormatStatus(&unit_, &cache, 1), c.result) << c.status << " " << c.percent;
    EXPECT_EQ(peer_.Count() - before, c.polls) << c.status << " " << c.percent;
    NAS_Free_All_MD(cache.md);
  }
}

TEST_F(nas_format, FormatSendsTheEscapedKeyAndWaitsForFormating) {
  std::atomic<bool> asked{false};
  peer_.SetScript([&](const std::string& target) {
    if (target.find("info.set") != std::string::npos) asked = true;
    std::vector<Storage> s = Shares(2);
    // The ampersand would end the MDKEY value in the query, so the key must go out as a%26b.
    s[1].key = "a&b";
    if (asked) s[1].status = "Formating";
    return Reply(s);
  });
  testing::internal::CaptureStdout();
  tNASMDCache cache{};
  EXPECT_EQ(NAS_Format(&unit_, &cache, 1), 1);
  NAS_Free_All_MD(cache.md);
  fflush(stdout);
  std::string log = testing::internal::GetCapturedStdout();
  std::vector<std::string> reqs = peer_.Requests();
  ASSERT_EQ(reqs.size(), 3u);  // key, format, first status poll
  EXPECT_EQ(reqs[1], "/info.set?MDNAME=md1&MDKEY=a%26b");
  EXPECT_NE(log.find("KEY = [***]"), std::string::npos) << log;
  // Neither the plain nor the escaped form of the key may show up in the log, where the request
  // appears with the key masked.
  EXPECT_EQ(log.find("a&b"), std::string::npos) << log;
  EXPECT_EQ(log.find("a%26b"), std::string::npos) << log;
}

TEST_F(nas_format, FormatGivesUpAfterTenSeconds) {
  Report("Active", "Not available");
  time_t start = CLK_Time(nullptr);
  EXPECT_EQ(NAS_Format(&unit_, nullptr, 1), 0);
  // Time passes only through sleeps here, so the difference is how long NAS_Format itself waited
  // for a status that never became Formating.
  EXPECT_GT(CLK_Time(nullptr) - start, 10);
  EXPECT_LT(CLK_Time(nullptr) - start, 14);
  Report("Active", "Not available");
  peer_.SetReply(Reply({Storage{}}));  // storage 1 missing: no key, nothing sent
  size_t before = peer_.Count();
  EXPECT_EQ(NAS_Format(&unit_, nullptr, 1), 0);
  EXPECT_EQ(peer_.Count() - before, 1u);
}

TEST_F(nas_format, WholeUnitTriesTheMd0FormAfterTenSeconds) {
  std::atomic<bool> md0_form{false};
  std::vector<time_t> set_times;
  peer_.SetScript([&](const std::string& target) {
    // Runs on the peer's thread. The test reads set_times after the format call has returned and
    // both requests have been answered.
    if (target.find("info.set") != std::string::npos) set_times.push_back(CLK_Time(nullptr));
    // Needs the exact md0 request. The first attempt names md-1, so the storage stays Active and
    // the call has to go on to its second form.
    if (target == "/info.set?MDNAME=md0&MDKEY=k0") md0_form = true;
    std::vector<Storage> s = Shares(1);
    if (md0_form) s[0].status = "Formating";
    return Reply(s);
  });
  EXPECT_EQ(NAS_Format_All_MD(&unit_), 1);
  std::vector<std::string> reqs = peer_.Requests();
  std::vector<std::string> sets;
  for (const std::string& r : reqs)
    if (r.find("info.set") != std::string::npos) sets.push_back(r);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0], "/info.set?MDNAME=md-1&MDKEY=k0");
  EXPECT_EQ(sets[1], "/info.set?MDNAME=md0&MDKEY=k0");
  EXPECT_GT(set_times[1] - set_times[0], 10);
}

}  // namespace
