// A network-only unit of eight cameras: the start-up takes the cameras'
// side file into its configuration, and the camera client starts its three
// threads on every camera channel, running those switched on.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

// The names of the recorder's threads.
std::set<std::string> ThreadNames(pid_t pid) {
  std::set<std::string> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  // With the error code, a process that has already gone gives an empty set here instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = testutil::ReadFile(e.path().string() + "/comm");
    // The kernel ends comm with a newline, which would keep a name from matching the wanted ones.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    out.insert(name);
  }
  return out;
}

TEST(IpcamChannels, StartUpCreatesEveryCameraChannel) {
  e2e::Recorder dvr("", {}, [](const std::string& root) {
    testutil::WriteFile(root + "/proc/cmdline", "console=ttyS0 nvr=8\n");
    std::string file;
    // The file holds 32 records back to back, so a record's place is its channel, though this unit
    // has only eight.
    for (int ch = 0; ch < 32; ++ch) {
      tRTSPClientConfig rec{};
      snprintf(rec.host, sizeof(rec.host), "cam%d.test", ch);
      // Even channels are on: of the unit's eight, 0, 2, 4 and 6 run while 1, 3, 5 and 7 stay off.
      rec.flags = (7u << 24) | kIpCamFlagModelTable | (ch % 2 == 0 ? kIpCamFlagOn : 0);
      rec.http_port = 80;
      rec.rtsp_port = 554;
      file.append(reinterpret_cast<const char*>(&rec), sizeof(rec));
    }
    testutil::WriteFile(root + "/mtd0/config_data.rtsp", file);
  });
  ASSERT_TRUE(dvr.LogHas("Start module [Mail_Create]")) << dvr.Log();
  std::set<std::string> want;
  // Three kinds on eight channels make 24 names, RtspCmd00 to RtspEvt07.
  for (const char* kind : {"RtspCmd", "RtspRecv", "RtspEvt"})
    for (int ch = 0; ch < 8; ++ch) want.insert(kind + std::string(ch < 10 ? "0" : "") + std::to_string(ch));
  std::set<std::string> got;
  // Each poll collects the names afresh, and equality also fails on a camera thread beyond the
  // eight channels.
  ASSERT_TRUE(testutil::WaitUntil([&] {
    got.clear();
    for (const std::string& n : ThreadNames(dvr.pid()))
      if (n.rfind("Rtsp", 0) == 0) got.insert(n);
    return got == want;
  })) << "camera threads: " << got.size();
  const std::string log = dvr.Log();
  EXPECT_NE(log.find("RTSP_ClientCreate failed (4)"), std::string::npos) << "the four cameras switched off";
  EXPECT_EQ(log.find("start up fail"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(dvr.root() + "/mtd0/config_data.rtsp")) << "taken once";
  const std::string block = testutil::ReadFile(dvr.root() + "/mtd0/config_data");
  // A shorter block must stop the test here, since substr throws when its offset lies past the
  // end.
  ASSERT_GE(block.size(), CFG_IpCamOff(2) + kIpCamRecSize);
  EXPECT_EQ(block.substr(CFG_IpCamOff(2), 9), std::string("cam2.test")) << "kept in the configuration";
}

}  // namespace
