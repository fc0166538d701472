// The command thread of a channel: against GStreamer's RTSP server mounted
// at the Axis H.264 path and reached as "cam.test" it runs OPTIONS to PLAY
// on its own and restarts a camera that sent no picture at the idle
// time-out (seam time); method 4 sends only the raw GET; commands it does
// not know are logged; a stream-file channel completes PLAY on every pass.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "camera_web.h"
#include "clock_step.h"
#include "common/clock.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_cmd_thread.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_lookup.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_socket.h"

namespace {

const std::string kGstCamera = std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/rtsp_camera.py";
constexpr int kCmdWaitMs = 30000;  // only catches a hang

std::string GstMissing() {
  testutil::RunResult r = testutil::Run(
      {"/usr/bin/python3", "-c",
       "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import Gst, GstRtspServer;"
       "Gst.init(None); assert Gst.ElementFactory.find('x264enc'), 'x264enc'"});
  return r.exit_code == 0 ? "" : "GStreamer's RTSP server with x264enc is missing: " + r.err;
}

uint32_t LastDone(RTSP_ClientContext& c) { return __atomic_load_n(&c.last_done, __ATOMIC_RELAXED); }
int RunState(RTSP_ClientContext& c) {
  pthread_mutex_lock(&c.lock);
  const int rs = c.run_state;
  pthread_mutex_unlock(&c.lock);
  return rs;
}
int Restarts(RTSP_ClientContext& c) {
  pthread_mutex_lock(&c.lock);
  const int n = c.restart_count;
  pthread_mutex_unlock(&c.lock);
  return n;
}

class CmdThread : public ::testing::Test {
 protected:
  void SetUp() override {
    RTSP_InitConfigRecord(&rec_);
    ctx_.ch = 7;
    ctx_.cfg = &rec_;
    RTSP_ClientInit(&ctx_);
    ctx_.path = static_cast<char*>(calloc(1, kRtspPathSize));
    RTSP_LinkOps()->DVR_SetIpcamLink = [](int, int) { return 0; };
    testing::internal::CaptureStdout();
    capturing_ = true;
  }
  void TearDown() override {
    CLK_FakeDisable();
    if (started_) testutil::MustReturn([&] { RTSP_ClientControl(kRtspCmdDestroy, &ctx_); }, "destroy");
    if (capturing_) log_ = testing::internal::GetCapturedStdout();
    RTSP_ResetLinkOps();
    RTSP_ClientInit(&ctx_);
    cam_.reset();
  }
  std::string Log() {
    log_ += testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return log_;
  }
  // The camera's web interface and, with gst, GStreamer's camera at the
  // Axis H.264 path on rtsp_port; "" when ready.
  std::string Network(bool gst, const char* mount = "h264/media.amp") {
    if (gst) {
      const std::string missing = GstMissing();
      if (!missing.empty()) return missing;
    }
    const std::string why = web_.Start();
    if (!why.empty()) return why;
    if (!gst) return "";
    const int port = testutil::FreeTcpPort();
    cam_ = std::make_unique<testutil::Peer>(
        std::vector<std::string>{"/usr/bin/python3", kGstCamera, std::to_string(port), "-", "-", mount});
    if (!testutil::WaitUntil([&] {
          const int fd = testutil::ConnectLoopback(port);
          if (fd >= 0) close(fd);
          return fd >= 0;
        }, kCmdWaitMs))
      return "camera did not start";
    rec_.rtsp_port = static_cast<uint16_t>(port);
    return "";
  }
  // An Axis H.264 channel on "cam.test" with the method, switched on.
  void Axis(int method) {
    rec_.flags = 3u << 24 | static_cast<uint32_t>(method) << 20 | 2u << 18 | kIpCamFlagOn;
    strcpy(rec_.host, "cam.test");
    rec_.http_port = static_cast<uint16_t>(web_.port());
  }
  void Start() {
    ASSERT_EQ(RTSP_ClientControl(kRtspCmdStart, &ctx_), 1);
    started_ = true;
  }

  testutil::CameraWeb web_;
  std::unique_ptr<testutil::Peer> cam_;
  tRTSPClientConfig rec_;
  RTSP_ClientContext ctx_{};
  bool started_ = false;
  bool capturing_ = false;
  std::string log_;
};

TEST_F(CmdThread, RunsOptionsToPlayOnItsOwn) {
  const std::string why = Network(true);
  if (!why.empty()) GTEST_SKIP() << why;
  Axis(0);
  Start();
  ASSERT_TRUE(testutil::WaitUntil([&] { return LastDone(ctx_) == kRtspCmdPlay; }, kCmdWaitMs)) << Log();
  EXPECT_STREQ(ctx_.path, "h264/media.amp");
  EXPECT_NE(ctx_.session[0], '\0');
  EXPECT_NE(std::string(ctx_.stream[0].control_url).find("/h264/media.amp/stream=0"), std::string::npos);
  EXPECT_EQ(Restarts(ctx_), 0);
}

// No picture ever counted: the first idle time-out restarts the channel,
// and every further one again.
TEST_F(CmdThread, RestartsACameraWithoutPicturesAtTheIdleTimeOut) {
  // A stream kind that no reassembler takes (its path is the MPEG-4 one):
  // packets arrive, pictures never do.
  const std::string why = Network(true, "mpeg4/media.amp");
  if (!why.empty()) GTEST_SKIP() << why;
  CLK_FakeEnable(timespec{1700000000, 0});
  Axis(0);
  rec_.flags = rec_.flags | 3u << 18;
  Start();
  // The clock moves a second at a time, only while the command thread sleeps
  // (never while it waits on the camera's reply) and once it has taken up
  // the step before. Few steps a wait: any command the camera's packets
  // queue (a receiver report) begins the idle wait anew.
  const pthread_t cmd = ctx_.t_cmd;
  auto ticking = [cmd](const std::function<bool()>& done) {
    return testutil::StepClockUntil(done, 1'000'000'000, testutil::Asleep(cmd), kCmdWaitMs);
  };
  ASSERT_TRUE(ticking([&] { return LastDone(ctx_) == kRtspCmdPlay; })) << Log();
  const time_t idle_from = CLK_Time(nullptr);
  ASSERT_TRUE(ticking([&] { return Restarts(ctx_) == 1; })) << Log();
  const time_t restarted = CLK_Time(nullptr);
  EXPECT_GE(restarted - idle_from, kRtspIdleLimitS);
  EXPECT_LE(restarted - idle_from, kRtspIdleLimitS + 2);
  EXPECT_NE(Log().find("ch07 Try to restart : ("), std::string::npos) << log_;
  EXPECT_NE(log_.find(" vs 0)\n"), std::string::npos) << log_;
  ASSERT_TRUE(ticking([&] { return Restarts(ctx_) == 2; })) << Log();
  size_t lines = 0;
  for (size_t at = 0; (at = Log().find("Try to restart", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 2u);
}

// Commands queued before Start: the unknown ones are logged, the RTSP ones
// skipped; only the raw GET of the stream path reaches the camera.
TEST_F(CmdThread, MethodFourSendsOnlyTheRawGetAndRefusesUnknownCommands) {
  const std::string why = Network(false);
  if (!why.empty()) GTEST_SKIP() << why;
  web_.Routes("media.amp\tstream\n");
  Axis(4);
  rec_.rtsp_port = static_cast<uint16_t>(web_.port());
  for (int cmd : {7, 14, 15, 1, 2, 3, 4, 5, 6}) ASSERT_EQ(RTSP_AddCmd(cmd, &ctx_), 0);
  Start();
  auto stream_requests = [&] {
    std::vector<std::string> got;
    for (const std::string& r : web_.Requests())
      if (r.rfind("/axis-cgi/", 0) != 0) got.push_back(r);
    return got;
  };
  ASSERT_TRUE(testutil::WaitUntil([&] { return !stream_requests().empty(); }, kCmdWaitMs)) << Log();
  EXPECT_EQ(stream_requests(), std::vector<std::string>{"/h264/media.amp"});
  const std::string log = Log();
  for (const char* line : {"ch07 Unsupport Cmd = 7 [Sender Report]\n", "ch07 Unsupport Cmd = 14 [HTTP Get]\n",
                           "ch07 Unsupport Cmd = 15 [HTTP Post]\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_EQ(log.find("Discard"), std::string::npos) << log;
}

TEST_F(CmdThread, AStreamFileChannelCompletesPlayOnEveryPassAndStops) {
  testutil::TempRoot root;
  rec_.flags = kIpCamFlagOn;  // model 0
  strcpy(rec_.host, "nofile.drv");
  Start();
  ASSERT_TRUE(testutil::WaitUntil([&] { return LastDone(ctx_) == kRtspCmdPlay; }, kCmdWaitMs));
  for (int cmd : {kRtspCmdStatusReport, kRtspCmdNone}) {
    ASSERT_TRUE(testutil::WaitUntil([&] {
      pthread_mutex_lock(&ctx_.lock);
      const bool idle = ctx_.q_read == ctx_.q_write;
      pthread_mutex_unlock(&ctx_.lock);
      return idle;
    }, kCmdWaitMs));
    __atomic_store_n(&ctx_.last_done, 0u, __ATOMIC_RELAXED);
    ASSERT_EQ(RTSP_AddCmd(cmd, &ctx_), 0);
    EXPECT_TRUE(testutil::WaitUntil([&] { return LastDone(ctx_) == kRtspCmdPlay; }, kCmdWaitMs)) << cmd;
  }
  ASSERT_EQ(RTSP_AddCmd(kRtspCmdStop, &ctx_), 0);
  EXPECT_TRUE(testutil::WaitUntil([&] { return RunState(ctx_) == 0; }, kCmdWaitMs));
}

// The menu reads settings on two threads while the command thread
// reconnects, which looks the model up again each time.
TEST_F(CmdThread, SettingsReadWhileTheChannelReconnects) {
  const std::string why = Network(true);
  if (!why.empty()) GTEST_SKIP() << why;
  web_.Routes(
      "Version\t\naction=list\troot.Brand.ProdShortName=AXIS\\nroot.Image.I0.Appearance.Resolution=640x480\\n"
      "root.Properties.Image.Resolution=320x240,640x480\\nroot.Image.I0.Stream.FPS=25\\n"
      "root.Image.I0.Appearance.Compression=30\\nroot.ImageSource.I0.Sensor.Sharpness=50\\n"
      "root.ImageSource.I0.Sensor.Brightness=40\\n\n");
  Axis(1);
  Start();
  ASSERT_TRUE(testutil::WaitUntil([&] { return LastDone(ctx_) == kRtspCmdPlay; }, kCmdWaitMs)) << Log();
  std::atomic<bool> stop{false};
  // Between a connection's close and the next lookup the slots are empty:
  // a read then gets nothing, never part of the settings.
  std::atomic<int> full{0}, bad{0};
  auto reader = [&] {
    while (!stop) {
      const int mask = RTSP_ReadCamSettings(&ctx_);
      if (mask == 0x6F) ++full;
      else if (mask != 0) ++bad;
    }
  };
  std::thread a(reader), b(reader);
  // A stop over an interleaved link sends TEARDOWN while the receive thread
  // still reads the socket, so the reply wait runs its whole budget.
  const int restart_wait_ms = kRtspBudgetMs + 2 * kCmdWaitMs;
  for (int i = 0; i < 3; ++i) {
    __atomic_store_n(&ctx_.last_done, 0u, __ATOMIC_RELAXED);
    ASSERT_EQ(RTSP_AddCmd(kRtspCmdRestart, &ctx_), 0);
    EXPECT_TRUE(testutil::WaitUntil([&] { return LastDone(ctx_) == kRtspCmdPlay; }, restart_wait_ms)) << i;
  }
  stop = true;
  a.join();
  b.join();
  EXPECT_GT(full.load(), 0);
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
