// The whole program's remote burn: a web client sets up a recorded span,
// starts the burn and follows it until the result; the signed DRV clips
// land on the USB stick plugged into the stand-in board, and the unit's
// monitor tells the result.
// ctest-labels: web
// ctest-timeout: 400
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config_block.h"
#include "common/power.h"
#include "dvr_run.h"
#include "survivors.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

std::string RbGet(int port, const std::string& path) {
  return testutil::Run({"/usr/bin/curl", "-s", "--max-time", "60", "--digest", "-u", "admin:1234",
                        "http://127.0.0.1:" + std::to_string(port) + path},
                       {}, 90000)
      .out;
}

long RbNumber(const std::string& page, const std::string& key) {
  const size_t at = page.find(key + "=[");
  return at == std::string::npos ? 0 : atol(page.c_str() + at + key.size() + 2);
}

TEST(remote_burn_e2e, ASpanBurnsSignedDrvClipsOntoTheStick) {
  // The unit's MAC names its signing key: an eth0 of the test's own.
  const std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(testutil::Sh("ip link add eth0 type veth peer name eth0p && ip link set eth0 address 00:11:22:aa:bb:cc"));
  // The playback range the web gives ends at the last file closed before
  // the one being written: at this bit rate files close every few seconds.
  e2e::Recorder rec("enc.size = 176x120\nenc.bitrate = 12000000\n", {"--guioff"}, [&](const std::string& root) {
    std::filesystem::create_directories(root + "/sys/class/net/eth0");
    testutil::WriteFile(root + "/sys/class/net/eth0/address", "00:11:22:aa:bb:cc\n");
  });
  const int port = rec.web_port();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.WaitRecording()) << rec.Log();
  const std::string second = rec.root() + "/board/disks/disk0/INDEX/DIR00000000/IDX0000000002.idx";
  ASSERT_TRUE(testutil::WaitUntil([&] { return std::filesystem::exists(second); }, 240000));
  long from = 0, to = 0;
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string info = RbGet(port, "/info.get?PBTime");
        from = RbNumber(info, "RealStartTime");
        to = RbNumber(info, "RealEndTime");
        return from > 0 && to > from;
      },
      240000));

  // A few seconds of the closed span: at this bit rate the burn of all of
  // it would only take longer.
  to = std::min(to, from + 8);

  std::filesystem::create_directories(rec.root() + "/board/disks/rb");
  const std::string settings = rec.root() + "/board/settings";
  testutil::WriteFile(settings, testutil::ReadFile(settings) +
                                    "disk.7 = /board/disks/rb\n"
                                    "disk.7.dev = sdb\n"
                                    "disk.7.bus = usb\n"
                                    "disk.7.parts = 1\n"
                                    "disk.7.model = USB Flash Disk\n"
                                    "disk.7.size = 8G\n");
  ASSERT_EQ(rec.Console({"disk-attach", "7"}).exit_code, 0);

  std::string id;
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string page = RbGet(port, "/auth/login");
        const size_t at = page.find("<p>ID=[");
        if (at != std::string::npos) id = page.substr(at + 7, 64);
        return id.size() == 64;
      },
      120000));
  const std::string setup = RbGet(port, "/auth/remoteBurn.set?ExportSetup&StartRealTime=" + std::to_string(from) +
                                            "&EndRealTime=" + std::to_string(to) + "&THREAD_ID=" + id);
  ASSERT_NE(setup.find("<p>DeviceName=[USB Flash Disk]</p>"), std::string::npos) << setup << rec.Log();
  EXPECT_NE(setup.find("<p>ExportFormat=[DRV]</p>"), std::string::npos) << setup;
  EXPECT_EQ(RbGet(port, "/auth/remoteBurn.set?ExportStart&THREAD_ID=" + id),
            "<HTML><TITLE>Remote Burn</TITLE><BODY>\r\n<p>Exporting start successfully</p>\r\n</BODY></HTML>\r\n");
  ASSERT_TRUE(rec.ScreenShows("Export ok!", true, 200000))
      << rec.Console({"screen", "0"}).out << e2e::LinesWith(rec.Log(), "rmt_remote_burn")
      << e2e::LinesWith(rec.Log(), "export/");
  EXPECT_EQ(RbGet(port, "/auth/remoteBurn.get?ExportResult"),
            "<HTML><Title>Remote Burn Status</Title><BODY>\r\n<p>Success</p>");
  const std::string estimate = RbGet(port, "/auth/remoteBurn.get?EstimateResult");
  EXPECT_EQ(RbNumber(estimate, "VideoStartTime"), from) << estimate;
  int clips = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(rec.root() + "/board/disks/rb"))
    if (e.path().extension() == ".drv") ++clips;
  EXPECT_GT(clips, 0);
  // A second client is refused while the result is readable.
  EXPECT_NE(RbGet(port, "/auth/remoteBurn.set?ExportClear").find("This function is been using"), std::string::npos);
  // The signing's gpg agent ends with the burn: nothing outlives the recorder.
  kill(rec.pid(), SIGTERM);
  EXPECT_EQ(rec.WaitExit(), PWR_EXIT_KILLED);
  EXPECT_EQ(e2e::SurvivorsAfterEnd(rec.root()), "");
  EXPECT_TRUE(rec.CwdEmpty());
}

}  // namespace
