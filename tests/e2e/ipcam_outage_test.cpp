// ctest-labels: ipcam
// ctest-timeout: 420
// A network-only unit with one interleaved H.264 camera that goes away and
// comes back: while it is away (12 s, long enough for a few receive runs of
// 5 s each) the channel's threads cost under 2 % of a core, the first
// reconnection after its return plays again, recording goes on, and the
// web status page counts from the new connection.
// (Over a minute by nature: the outage is measured over real seconds, and
// the return is seen at the channel's next reconnection.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/config_layout.h"
#include "dvr_run.h"
#include "ipcam_setup.h"
#include "netns_util.h"
#include "stored_frames.h"
#include "test_util.h"

namespace {

const std::string kOutageCamera = std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/rtsp_camera.py";
constexpr int kOutageSeconds = 12;

// CPU ticks (user and system) of the process's threads whose names begin
// with prefix.
long OutageTicks(pid_t pid, const std::string& prefix) {
  long sum = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator(dir, ec)) {
    const std::string comm = testutil::ReadFile(t.path() / "comm");
    if (comm.rfind(prefix, 0) != 0) continue;
    const std::string stat = testutil::ReadFile(t.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state, then fields 4 to 13; utime and stime are 14 and 15.
    unsigned long utime = 0, stime = 0;
    if (sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
      sum += static_cast<long>(utime + stime);
  }
  return sum;
}

// The number after `key` in the first stream's block of the status page.
long OutageField(const std::string& page, const std::string& key) {
  const size_t at = page.find(key);
  return at == std::string::npos ? -1 : atol(page.c_str() + at + key.size());
}

// The frames the first stream's block counts (key and others), -1 without one.
long OutageFrames(const std::string& page) {
  const std::string key = "(I-frame, B+P-frame, Lost) = (";
  const size_t at = page.find(key);
  long k = -1, o = -1;
  if (at == std::string::npos || sscanf(page.c_str() + at + key.size(), "%ld, %ld", &k, &o) != 2) return -1;
  return k + o;
}

std::unique_ptr<testutil::Peer> OutageStartCamera(int port) {
  auto cam = std::make_unique<testutil::Peer>(std::vector<std::string>{
      "/usr/bin/python3", kOutageCamera, std::to_string(port), "-", "-", "mp", "320x240", "10", "1"});
  e2e::WaitListens(port);
  return cam;
}

TEST(IpcamOutage, AnAbsentCameraCostsNothingAndIsRecordedAgainOnItsReturn) {
  if (const std::string missing = e2e::GstCameraMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const int cam_port = testutil::FreeTcpPort();
  std::unique_ptr<testutil::Peer> cam = OutageStartCamera(cam_port);
  e2e::Recorder dvr("", {"--guioff"}, [&](const std::string& root) {
    tRTSPClientConfig rec{};
    snprintf(rec.host, sizeof(rec.host), "127.0.0.1");
    rec.flags = (5u << 24) | (1u << 20) | (2u << 18) | kIpCamFlagOn;  // interleaved H.264
    rec.rtsp_port = static_cast<uint16_t>(cam_port);
    rec.http_port = 80;
    e2e::StoreOneCamera(root, rec);
  });
  const int web_port = dvr.web_port();
  auto status = [&] {
    return testutil::Run({"/usr/bin/curl", "-s", "--max-time", "60", "--digest", "-u", "admin:1234",
                          "http://127.0.0.1:" + std::to_string(web_port) + "/ipcam.get"},
                         {}, 120000)
        .out;
  };
  auto stored = [&] { return e2e::ReadStoredVideo(dvr.root(), 0).frames.size(); };
  ASSERT_TRUE(testutil::WaitUntil([&] { return stored() > 0; }, 120000)) << dvr.Log().substr(0, 20000);
  // Long enough that the first connection has counted far more than the
  // next one will when it is looked at.
  ASSERT_TRUE(testutil::WaitUntil([&] { return OutageField(status(), "(Delta time, PPS, Restart, Pkg/sec) = (") >= 20; },
                                  60000));
  const std::string before = status();
  const long frames_before = OutageFrames(before);

  // Away: the camera's connection closes with it.
  cam->Stop();
  const long t0 = OutageTicks(dvr.pid(), "Rtsp");
  sleep(kOutageSeconds);  // the span measured, not a wait for an event
  const long spent = OutageTicks(dvr.pid(), "Rtsp") - t0;
  const long limit = sysconf(_SC_CLK_TCK) * kOutageSeconds * 2 / 100;
  EXPECT_LT(spent, limit) << "ticks of the channel's threads in " << kOutageSeconds << " s";

  // Back: the next reconnection plays, and recording goes on.
  const size_t had = stored();
  const long back_at = time(nullptr);
  cam = OutageStartCamera(cam_port);
  EXPECT_TRUE(testutil::WaitUntil([&] { return stored() > had + 20; }, 240000)) << dvr.Log().substr(0, 30000);
  const std::string log = dvr.Log();
  size_t restarts = 0;
  for (size_t at = 0; (at = log.find("ch00 Try to restart", at)) != std::string::npos; ++at) ++restarts;
  EXPECT_EQ(restarts, 1u) << "one reconnection after the camera came back";

  // The page counts this connection only.
  const std::string after = status();
  const long delta = OutageField(after, "(Delta time, PPS, Restart, Pkg/sec) = (");
  EXPECT_GE(delta, 0) << after;
  EXPECT_LE(delta, time(nullptr) - back_at) << after;
  EXPECT_GE(frames_before, 150) << before;
  EXPECT_LT(OutageFrames(after), frames_before / 2) << after;
}

}  // namespace
