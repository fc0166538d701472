// ctest-labels: core
// The clock from a list of NTP servers with its progress box: one "FAIL"
// line per failed server, the clock untouched when none answers, and the
// brand's shift when one does.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/net_services.h"
#include "net/ntp.h"
#include "core/ui_ops.h"
#include "core_ops_reset.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

constexpr time_t kNtpT0 = 1800000000;
std::vector<std::string> g_boxes;
std::vector<std::pair<std::string, int>> g_asked;
int g_answer_at = -1;  // the server index that answers; -1 none

class ntp_show : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCoreOps();
    CORE_ResetNetServiceOps();
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    sd = DVR_GetStateDesc();
    sd->pCfg = pCfg;
    sd->cur_mon = 0;
    started_ = tNtpSettings{3600, 0, "192.168.9.9"};
    sd->ntp_status = &started_;
    pCfg->raw[kCfgTimeZoneIndex] = 0;
    g_boxes.clear();
    g_asked.clear();
    BOARD_UpOps()->OsdShowMessageBox = [](int, int, int, int, int, const char* t) {
      return g_boxes.push_back(t), 0;
    };
    CORE_NetServiceOps()->NTP_UpdateConfig = [](int zone, tNtpSettings* req) {
      EXPECT_EQ(req->interval, 3600) << "the start-up's settings";
      EXPECT_EQ(req->request, -1);
      g_asked.push_back({req->server, zone});
      return static_cast<int>(g_asked.size()) - 1 == g_answer_at ? 0 : -1;
    };
    CLK_FakeEnable({kNtpT0, 0});
  }
  void TearDown() override {
    CLK_FakeDisable();
    ResetCoreOps();
    CORE_ResetNetServiceOps();
    pCfg->raw[kCfgTimeZoneIndex] = 0;
    sd->ntp_status = nullptr;
  }
  testutil::TempRoot root_;
  tNtpSettings started_{};
  StateDesc* sd = nullptr;
};

TEST_F(ntp_show, EveryServerFailing) {
  g_answer_at = -1;
  EXPECT_EQ(DVR_NtpSyncShow(sd, 0), -1);
  ASSERT_EQ(g_asked.size(), 4u);
  EXPECT_EQ(g_asked[0].second, 25) << "no zone configured: 25";
  const std::string last = g_boxes.back();
  size_t fails = 0;
  for (size_t at = last.find("FAIL\n"); at != std::string::npos; at = last.find("FAIL\n", at + 1)) ++fails;
  EXPECT_EQ(fails, 4u) << last;
  EXPECT_EQ(last.rfind("Syncing with NTP Server\n", 0), 0u);
  EXPECT_EQ(CLK_Time(nullptr), kNtpT0) << "the clock is not touched";
  g_asked.clear();
  EXPECT_EQ(DVR_NtpSyncShow(sd, 1), -1);
  EXPECT_EQ(g_asked.size(), 2u) << "the LAN list has two servers";
}

TEST_F(ntp_show, ClockShiftByBrandAndZone) {
  struct Case {
    uint32_t brand;
    uint8_t zone;
    time_t shift;
  } cases[] = {{2, 0, -57600}, {7, 5, -57600}, {14, 0, -57600}, {0, 0, 28800}, {0, 12, 0}};
  for (const Case& c : cases) {
    CLK_FakeEnable({kNtpT0, 0});
    g_asked.clear();
    g_answer_at = 1;
    sd->brand_id = c.brand;
    pCfg->raw[kCfgTimeZoneIndex] = c.zone;
    EXPECT_EQ(DVR_NtpSyncShow(sd, 0), 0);
    EXPECT_EQ(g_asked.size(), 2u);
    EXPECT_EQ(g_asked[0].second, c.zone ? c.zone : 25);
    const std::string& last = g_boxes.back();
    EXPECT_NE(last.find("FAIL\n"), std::string::npos);
    EXPECT_EQ(last.substr(last.size() - 3), "OK\n") << last;
    EXPECT_NEAR(static_cast<double>(CLK_Time(nullptr)), static_cast<double>(kNtpT0 + c.shift), 1.0)
        << "brand " << c.brand << " zone " << int(c.zone);
  }
  sd->brand_id = 0;
}

// The NTP module itself behind the sequence, its time client answered by
// the board: the first server that answers ends it, with no server -1.
TEST_F(ntp_show, RealModuleFirstAnsweringServer) {
  CORE_ResetNetServiceOps();
  NTP_UpOps()->SPI_SyncTimeAll = [] { return 0; };
  // Each server gets two runs: the first fails twice, the second answers.
  ASSERT_TRUE(testutil::WriteFile(root_.path() + "/board/settings",
                                  "answer.ntpdate.1 = 1\nanswer.ntpdate.2 = 1\nanswer.ntpdate.3 = 0\n"));
  SIM_ReloadSettings();
  started_.interval = 0;  // no timed passes: only the sequence's requests run
  ASSERT_EQ(NTP_Create(25, &started_), 0);
  // Each pause of the module passes once it has begun.
  std::atomic<bool> stop{false};
  std::thread clock([&] {
    uint64_t stepped = CLK_FakeWaitsBegun();
    while (!stop) {
      testutil::WaitUntil([&] { return stop || (CLK_FakeWaitsBegun() > stepped && CLK_FakeWaiters() > 0); });
      if (stop) break;
      stepped = CLK_FakeWaitsBegun();
      CLK_FakeAdvance(1'000'000'000);
    }
  });
  auto runs = [] {
    std::vector<std::string> out;
    for (const std::string& l : SIM_JournalLines())
      if (l.find("ntpdate") != std::string::npos) out.push_back(l);
    return out;
  };
  EXPECT_EQ(DVR_NtpSyncShow(sd, 0), 0);
  EXPECT_EQ(runs(), (std::vector<std::string>{"run /sbin/ntpdate pool.ntp.org", "run /sbin/ntpdate pool.ntp.org",
                                              "run /sbin/ntpdate time.google.com"}));
  ASSERT_TRUE(testutil::WriteFile(root_.path() + "/board/settings", "answer.ntpdate = 1\n"));
  SIM_ReloadSettings();
  EXPECT_EQ(DVR_NtpSyncShow(sd, 1), -1);
  EXPECT_EQ(runs().size(), 3u + 4u) << "two runs for each of the two LAN servers";
  stop = true;
  clock.join();
  NTP_Destroy();
  NTP_ResetUpOps();
}

}  // namespace
