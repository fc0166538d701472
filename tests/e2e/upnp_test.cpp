// The whole program asks the router for its web port: with UPnP on, the
// DDNS refresh maps the port through miniupnpd in a namespace of the test's
// (the recorder runs in the test's own, joined by a veth pair), and the
// exit stops the UPnP worker after the DDNS thread.
// ctest-labels: net
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/power.h"
#include "dvr_run.h"
#include "igd_util.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

constexpr uint16_t kWebPort = 8080;

void StoreUpnpConfig(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  cfg.raw[kCfgUpnp] = 1;  // UPnP on
  wr_be16(cfg.raw, kCfgWord2188, kWebPort);
  std::filesystem::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(cfg.raw), kDVRConfigSize));
}

TEST(Upnp, TheDdnsRefreshMapsTheWebPortAndTheExitStopsTheWorker) {
  const std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  testutil::Igd igd;
  ASSERT_TRUE(igd.ok()) << igd.why();

  e2e::Recorder rec("", {"--guioff"}, StoreUpnpConfig);
  const std::string want = "TCP 8080->10.77.0.2:8080 'UPnP-Device'";
  EXPECT_TRUE(testutil::WaitUntil(
      [&] {
        const std::vector<std::string> e = igd.Entries();
        return std::find(e.begin(), e.end(), want) != e.end();
      },
      120000))
      << rec.Log();
  EXPECT_TRUE(rec.LogHas("UPnP_NAT connect result=1")) << rec.Log();

  kill(rec.pid(), SIGTERM);
  EXPECT_EQ(rec.WaitExit(), PWR_EXIT_KILLED);
  const std::string log = rec.Log();
  const size_t ddns = log.find("Exit DDNSUpThread successfully.");
  const size_t stop = log.find("Wait for joining & closing UPnPThread...");
  ASSERT_NE(stop, std::string::npos) << log;
  EXPECT_LT(ddns, stop) << "after the DDNS thread";
  EXPECT_NE(log.find("UPnP_Thread exit!", stop), std::string::npos) << log;
  EXPECT_NE(log.find("Closing UPnPThread OK!", stop), std::string::npos) << log;
}

}  // namespace
