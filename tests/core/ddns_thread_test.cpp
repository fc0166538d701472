// ctest-labels: core
// The DDNS refresh passes: the interval by brand, the first pass at once, a
// disabled DDNS, brand 243's public address against a python3 HTTP server
// on 127.0.0.1, the UPnP renewal and the thread's way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/alarm_out.h"
#include "core/ddns_thread.h"
#include "core/menu_ops.h"
#include "core/net_ops.h"
#include "core_ops_reset.h"
#include "net/net_install.h"
#include "sim/board.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

// Drives DVR_DdnsPass by hand, one call per pass, so the pass counters are checked without real
// waiting; just the last test starts the thread itself. The fixture swaps the update call for one
// that counts in g_updates, and SetUp brings the shared sd and pCfg to a known state. Fresh builds
// the pass state from the brand in sd, so a test sets the brand first. The brand 243 test also
// needs the reply file, the server and the reloaded settings in place, in that order, before its
// first pass.
int g_updates = 0;

class ddns_thread : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCoreOps();
    CORE_ResetDdnsOps();
    NET_InstallOps();
    sd = DVR_GetStateDesc();
    sd->pCfg = pCfg;
    sd->test_mode = 0;
    sd->brand_id = 0;
    // With 0x10 here a due pass sends an update; the disabled test overwrites it with 0 and then
    // expects none.
    wr_be32(pCfg->raw, kCfgNet1, 0x10);
    wr_be32(pCfg->raw, kCfgUpnp, 0);
    g_updates = 0;
    // The lambda captures nothing, so it can count only through a variable with static storage
    // such as g_updates. The comma expression adds one and then returns 0.
    CORE_NetOps()->DDNS_Update = [](const char* ifname, const char*, const char*) {
      EXPECT_STREQ(ifname, "eth0");
      return ++g_updates, 0;
    };
    CORE_NetOps()->get_ddns_parms = [](tDdnsParms*) { return 0; };
  }
  // Runs even when an ASSERT ended the test early, so what a test leaves in the process-wide state
  // (upgrade state, brand, replaced rows) is undone here and not at the end of each test body.
  void TearDown() override {
    StopServer();
    ResetCoreOps();
    CORE_ResetDdnsOps();
    wr_be32(pCfg->raw, kCfgNet1, 0);
    DVR_SetUpgradeState(0);
    sd->brand_id = 0;
  }
  tDdnsState Fresh() {
    tDdnsState st;
    // Setting passes equal to interval makes the very next pass due. With brand 0 both are 600; a
    // state starting at 0 passes would have to count up first.
    st.interval = st.passes = DVR_DdnsInterval(sd->brand_id);
    return st;
  }
  // A python3 HTTP server serving dir_ on 127.0.0.1; its port.
  int StartServer() {
    // Binding port 0 lets the kernel choose a free port, which the script prints as its first
    // line. The flush matters because Python buffers output to a pipe, and the parent would
    // otherwise wait for the port while the script is already serving.
    const std::string script =
        "import http.server,os,sys\n"
        "os.chdir(sys.argv[1])\n"
        "class H(http.server.SimpleHTTPRequestHandler):\n"
        "  def log_message(self,*a): pass\n"
        "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),H)\n"
        "print(s.server_address[1],flush=True)\n"
        "s.serve_forever()\n";
    server_ = std::make_unique<testutil::Peer>(std::vector<std::string>{"python3", "-c", script, dir_.path()}, true);
    // No output, for instance because python3 is not there, gives -1, and text that is not a
    // number gives 0 from atoi; the caller skips its test on both.
    return server_->line().empty() ? -1 : atoi(server_->line().c_str());
  }
  void StopServer() { server_.reset(); }
  // The Python handler serves the .php file as plain content without running it, so the text given
  // here is the body of the reply. It can be called again while the server runs, to change the
  // next answer.
  void Reply(const std::string& text) {
    std::filesystem::create_directories(dir_.path() + "/nic");
    testutil::WriteFile(dir_.path() + "/nic/ipreferrer.php", text);
  }
  testutil::TempRoot root_;
  testutil::TempDir dir_;
  std::unique_ptr<testutil::Peer> server_;
  StateDesc* sd = nullptr;
};

TEST_F(ddns_thread, IntervalByBrandAndTheFirstPassAtOnce) {
  struct Case {
    uint32_t brand;
    int interval;
  } cases[] = {{2, 1800}, {7, 1800}, {0, 600}, {14, 600}};
  for (const Case& c : cases) {
    sd->brand_id = c.brand;
    EXPECT_EQ(DVR_DdnsInterval(c.brand), c.interval);
    tDdnsState st = Fresh();
    g_updates = 0;
    DVR_DdnsPass(sd, &st);
    EXPECT_EQ(g_updates, 1) << "the first pass acts";
    // Starts at 1 because one pass has already run. For brand 0 that makes 599 more passes without
    // an update, and the 601st pass sends the second one, so updates lie exactly 600 passes apart.
    for (int i = 1; i < c.interval; ++i) DVR_DdnsPass(sd, &st);
    EXPECT_EQ(g_updates, 1) << c.brand;
    DVR_DdnsPass(sd, &st);
    EXPECT_EQ(g_updates, 2) << c.brand;
  }
}

TEST_F(ddns_thread, DisabledRestartsTheCounterOnly) {
  wr_be32(pCfg->raw, kCfgNet1, 0);
  tDdnsState st = Fresh();
  DVR_DdnsPass(sd, &st);
  EXPECT_EQ(g_updates, 0);
  // Fresh left passes at 600, so the 0 shows that a pass with DDNS off still starts the count
  // again.
  EXPECT_EQ(st.passes, 0);
}

TEST_F(ddns_thread, FactoryTestModeOnlyBlinks) {
  ASSERT_EQ(SIM_RegisterDevices(), 0);
  sd->test_mode = 1;
  // This state is due for an update, so the zero count below comes from test mode and not from the
  // counter.
  tDdnsState st = Fresh();
  DVR_SetUpgradeState(2);
  EXPECT_TRUE(DVR_DdnsPass(sd, &st)) << "the pattern runs in 250-ms passes";
  EXPECT_EQ(g_updates, 0);
  DVR_SetUpgradeState(0);
  EXPECT_FALSE(DVR_DdnsPass(sd, &st));
  EXPECT_FALSE(st.leds_on);
  sd->test_mode = 0;
}

TEST_F(ddns_thread, LookupReplies) {
  struct Case {
    const char* reply;
    bool ok;
    const char* ip;
  } cases[] = {
      {"exit_code|0\r\n203.0.113.7\r\n", true, "203.0.113.7"},
      {"203.0.113.8\n", true, "203.0.113.8"},
      {"exit_code|0\r198.51.100.1", true, "198.51.100.1"},
      {"exit_code|0\r\n<html>busy</html>\n", false, ""},
      {"exit_code|0\r\n203.0.113.7.1234567890123\n", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // Starts as "x" so that a call that reports success without writing the address fails the
    // comparison.
    char ip[20] = "x";
    EXPECT_EQ(DVR_ParseLookupReply(c.reply, ip, sizeof ip), c.ok) << c.reply;
    if (c.ok) {
      EXPECT_STREQ(ip, c.ip);
    }
  }
}

TEST_F(ddns_thread, Brand243UpdatesOnlyWhenThePublicAddressChanges) {
  Reply("exit_code|0\r\n203.0.113.7\r\n");
  const int port = StartServer();
  if (port <= 0) GTEST_SKIP() << "python3 could not serve";
  // Appends to the settings already there instead of replacing them, since the other entries must
  // survive; the new host counts only once the settings are reloaded.
  testutil::WriteFile(root_.path() + "/board/settings", testutil::ReadFile(root_.path() + "/board/settings") +
                                                            "ddns.lookup_host = 127.0.0.1:" + std::to_string(port) +
                                                            "\n");
  SIM_ReloadSettings();
  sd->brand_id = 243;
  tDdnsState st = Fresh();
  const struct Step {
    const char* reply;
    int updates;
  } steps[] = {
      {nullptr, 1},                                  // the first pass updates
      {"exit_code|0\r\n203.0.113.7\r\n", 1},         // unchanged
      {"exit_code|0\r\nnot an address\r\n", 1},      // ignored
      {"exit_code|0\r\n203.0.113.99\r\n", 2},        // changed
  };
  for (const Step& s : steps) {
    if (s.reply) Reply(s.reply);
    // Makes every step's pass due at once, so a count that stays the same means the address was
    // compared and no update was needed, not that the interval was still running.
    st.passes = st.interval;
    DVR_DdnsPass(sd, &st);
    EXPECT_EQ(g_updates, s.updates) << (s.reply ? s.reply : "first");
  }
  EXPECT_STREQ(st.public_ip, "203.0.113.99");
}

TEST_F(ddns_thread, UpnpStampRenewedAndAnnouncerRestartedOnANewAddress) {
  CLK_FakeEnable({1800000000, 0});
  wr_be32(pCfg->raw, kCfgNet1, 1);
  wr_be32(pCfg->raw, kCfgUpnp, 1);  // as files of earlier builds hold it
  // Static, because the lambda below has no captures and the test changes the address later
  // through the same array.
  static uint8_t lan[4] = {192, 168, 1, 5};
  CORE_DdnsOps()->lan_address = [](uint8_t out[4]) { return memcpy(out, lan, 4), 0; };
  tDdnsState st = Fresh();
  // The state must already hold the current address, or the first check would see a change and
  // restart the announcer.
  memcpy(st.lan, lan, 4);
  DVR_DdnsPass(sd, &st);
  EXPECT_EQ(st.upnp_stamp, 1800000000) << "the first check stamps";
  // Exactly 300 seconds later the stamp is renewed, from 1800000000 to 1800000300.
  CLK_FakeAdvance(300LL * 1000000000);
  DVR_DdnsPass(sd, &st);
  EXPECT_EQ(st.upnp_stamp, 1800000300);
  // The announcer is the menu pages': reached through the core's rows.
  static std::string calls;
  // The string is static and outlives the test body, so it is emptied in case the test is repeated
  // in one process.
  calls.clear();
  CORE_MenuOps()->UPnP_broadcast_stop = [] { return calls += "stop ", 0; };
  CORE_MenuOps()->UPnP_broadcast = [](StateDesc*) { return calls += "start ", 0; };
  lan[3] = 6;
  CLK_FakeAdvance(301LL * 1000000000);
  testing::internal::CaptureStdout();
  DVR_DdnsPass(sd, &st);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("LAN IP CHANGEED"), std::string::npos);
  EXPECT_EQ(calls, "stop start ");
  CORE_ResetMenuOps();
  EXPECT_EQ(st.lan[3], 6);
  EXPECT_EQ(st.upnp_stamp, 1800000601);
  // Network mode 2 (dial-out) never asks the router.
  wr_be32(pCfg->raw, kCfgNet1, 2);
  // A stamp of 0 is long overdue against the fake clock, so it would be renewed if the check ran;
  // staying 0 proves that mode 2 skips it.
  st.upnp_stamp = 0;
  DVR_DdnsPass(sd, &st);
  EXPECT_EQ(st.upnp_stamp, 0);
  CLK_FakeDisable();
  wr_be32(pCfg->raw, kCfgUpnp, 0);
}

TEST_F(ddns_thread, ThreadLeavesOnTheExitFlag) {
  sd->ipcam_start = 1;
  wr_be32(pCfg->raw, kCfgNet1, 0);
  ASSERT_EQ(DVR_StartDdnsThread(sd), 0);
  // Waits for the thread's bit before asking it to leave; otherwise the bit being clear at the end
  // could simply mean that the thread had never set it.
  ASSERT_TRUE(testutil::WaitUntil([] { return (ThreadStatus.load() & (1u << kThDDNS)) != 0; }));
  ProgExit = kExitTypeExit;
  testutil::MustReturn([] { DVR_JoinDdnsThread(); }, "the DDNS thread's join");
  EXPECT_EQ(ThreadStatus.load() & (1u << kThDDNS), 0u);
  // The exit flag is shared by the whole process, so it is cleared for the tests that follow.
  ProgExit = 0;
  sd->ipcam_start = 0;
}

}  // namespace
