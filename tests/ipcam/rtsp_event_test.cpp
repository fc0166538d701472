// The camera event thread: the motion rules of each model and the stream
// motion windows as tables, and the thread against a python camera behind
// a veth pair in a test network namespace (this test 10.9.3.1, the camera
// 10.9.3.2), its events counted through the thread's board call.
#include "ipcam/rtsp_event.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "net/net_install.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

TEST(RtspEventRules, MotionMessagesByModel) {
  // Near misses sit beside the hits: model 9 minds the capital letter, model 12 wants 0x40 and not
  // 0x4, and model 20 takes mv=1 but not md=1. For models 3, 21 and 0 no message here counts, even
  // one that is motion for another model.
  struct Case {
    int model;
    const char* msg;
    int motion;
  } const cases[] = {
      {16, "a=0 b=1", 1}, {16, "a=0 b=0", 0}, {16, "a=", 0},
      {9, "POST /n HTTP/1.1\r\n\r\nMessage=motion", 1}, {9, "Message=Motion", 0},
      {12, "state 0x40", 1}, {12, "state 0x4", 0},
      {20, "mv=1", 1}, {20, "md=1", 0}, {20, "motion=off", 0}, {20, "x", 0},
      {3, "a=1", 0}, {21, "a=1", 0}, {0, "Message=motion", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RTSP_IsMotionMessage(c.model, c.msg, static_cast<int>(strlen(c.msg))), c.motion)
        << c.model << " " << c.msg;
  // Exactly these five codes below 40 have an event interface; models 3 and 14, absent here, raise
  // motion from the video stream instead.
  for (int m = 0; m < 40; ++m)
    EXPECT_EQ(RTSP_HasEventInterface(m), m == 7 || m == 9 || m == 12 || m == 16 || m == 20) << m;
}

TEST(RtspEventRules, Model7ThresholdFromItsBaseline) {
  RTSP_ResetModel7();
  // The steps depend on each other through the kept baseline. Messages are hex, and both
  // thresholds equal 200 less the baseline: 0x20 is 32, giving 168, so 0xb0 (176) is motion and
  // 0xa0 (160) is not. After ff the new baseline 0x30 (48) gives 152, and the same 160 now counts.
  struct Step {
    const char* msg;
    int motion;
  } const steps[] = {
      {"20", 0},  // baseline 32: threshold 168
      {"b0", 1}, {"a0", 0}, {"zz", 0},
      {"ff", 0},  // the next message is a new baseline
      {"30", 0},  // threshold 152
      {"a0", 1},
  };
  for (const Step& s : steps) EXPECT_EQ(RTSP_IsMotionMessage(7, s.msg, 2), s.motion) << s.msg;
  RTSP_ResetModel7();
}

std::vector<uint8_t> Sei(const std::string& text, uint8_t type = 5, bool nul_before_id = false) {
  // An H.264 SEI unit: header byte, payload type, a size byte that stays 0x40 for any text, a
  // 16-byte identifier and 4 more bytes, so the text starts at offset 23. nul_before_id moves the
  // identifier on by one byte.
  std::vector<uint8_t> u = {0x06, type, 0x40};
  if (nul_before_id) u.push_back(0);
  u.insert(u.end(), 16, 0xAA);
  u.insert(u.end(), {1, 2, 3, 4});
  u.insert(u.end(), text.begin(), text.end());
  return u;
}

TEST(RtspEventRules, StreamMotionWindows) {
  // active is the number of windows set to 1, counted from M0 upwards, so M1:1 without M0 gives 0.
  // A wrong payload type, a shifted identifier, a missing value after the colon and a unit of two
  // bytes give 0 as well.
  struct Case {
    std::vector<uint8_t> nal;
    int active;
  } const cases[] = {
      {Sei("M0:0M1:1"), 1},
      {Sei("M0:0M1:0"), 0},
      {Sei("M0:1M1:1M2:1"), 3},
      {Sei("M0:1M2:1"), 1},  // the search ends at the first missing window
      {Sei("M1:1"), 0},
      {Sei("M0:0M1:1", 4), 0},
      {Sei("M0:0M1:1", 5, true), 0},
      {Sei("M0:"), 0},
      {{0x06, 0x05}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RTSP_StreamMotionWindows(c.nal.data(), static_cast<int>(c.nal.size())), c.active);
}

// Atomic because the event thread writes it while the test thread polls it.
std::atomic<int> g_event_count{0};
std::atomic<int> g_event_ch{-1};
int CountEvent(int ch) {
  g_event_ch = ch;
  ++g_event_count;
  return 0;
}

TEST(RtspEventRules, StreamMotionRaisesForModels3And14Only) {
  RTSP_EventOps()->DVR_SetIpcamEvent = CountEvent;
  g_event_count = 0;
  tRTSPClientConfig rec;
  RTSP_InitConfigRecord(&rec);
  RTSP_ClientContext ctx{};
  ctx.ch = 5;
  ctx.cfg = &rec;
  const std::vector<uint8_t> on = Sei("M0:0M1:1"), off = Sei("M0:0M1:0");
  // Six calls are made, but only the two with a window set for models 3 and 14 count.
  for (int model : {3, 14, 16}) {
    rec.flags = static_cast<uint32_t>(model) << 24 | kIpCamFlagOn;
    RTSP_CheckStreamMotion(on.data(), static_cast<int>(on.size()), &ctx, &ctx.stream[0]);
    RTSP_CheckStreamMotion(off.data(), static_cast<int>(off.size()), &ctx, &ctx.stream[0]);
  }
  EXPECT_EQ(g_event_count, 2);
  EXPECT_EQ(g_event_ch, 5);
  RTSP_ResetEventOps();
}

class RtspEventCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    NET_InstallOps();  // the registration resolves through the program's resolver
    RTSP_EventOps()->DVR_SetIpcamEvent = CountEvent;
    g_event_count = 0;
    RTSP_InitConfigRecord(&rec_);
    ctx_.ch = 3;
    ctx_.cfg = &rec_;
    RTSP_ClientInit(&ctx_);
  }
  void TearDown() override {
    // The thread uses ctx_ and the board call, so it is joined before either is reset.
    StopThread();
    RTSP_ResetEventOps();
    RTSP_ClientInit(&ctx_);
  }
  void Start(const std::string& cfg) {
    log_ = dir_.path() + "/camera.log";
    const std::string file = dir_.path() + "/camera.json";
    ASSERT_TRUE(testutil::WriteFile(file, cfg));
    const std::string script = std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/event_camera.py";
    const std::string log = log_;
    // The child brings up its own end of the pair and then becomes python. This side gets its
    // address afterwards, and waiting for "ready" means the camera is set up before a test starts
    // the thread.
    child_ = std::make_unique<testutil::NetnsChild>(
        "eth0", "eth0", "ip addr add 10.9.3.2/24 dev eth0 && ip link set eth0 up", [script, file, log] {
          execl("/usr/bin/python3", "python3", script.c_str(), file.c_str(), log.c_str(), static_cast<char*>(nullptr));
        });
    ASSERT_TRUE(child_->ok()) << child_->why();
    ASSERT_TRUE(testutil::Sh("ip addr add 10.9.3.1/24 dev eth0 && ip link set eth0 up"));
    ASSERT_TRUE(WaitLog("ready"));
  }
  void Run(int model) {
    rec_.flags = static_cast<uint32_t>(model) << 24 | kIpCamFlagOn;
    snprintf(rec_.host, sizeof rec_.host, "10.9.3.2");
    memcpy(rec_.user, "admin", 5);
    memcpy(rec_.password, "pw", 2);
    rec_.http_port = 8000;
    // Set before the thread exists, so it finds a running client from its first look.
    ctx_.threads_started = 1;
    ctx_.run_state = 1;
    ASSERT_EQ(pthread_create(&thread_, nullptr, RTSP_GetEventInfoThread, &ctx_), 0);
    running_ = true;
  }
  void StopThread() {
    if (!running_) return;
    pthread_mutex_lock(&ctx_.lock);
    ctx_.run_state = 2;
    // Socket number and stop state are handled under one lock. The broadcast wakes a thread
    // waiting on cmd_cond, the shutdown one blocked on the socket; without both the join could
    // hang.
    const int fd = ctx_.event_sock;
    pthread_cond_broadcast(&ctx_.cmd_cond);
    pthread_mutex_unlock(&ctx_.lock);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    pthread_join(thread_, nullptr);
    running_ = false;
  }
  // Polls the camera's log; the bound only catches a hang.
  bool WaitLog(const std::string& line, int times = 1) {
    for (int i = 0; i < 1000; ++i) {
      // The leading line break lets a match be tied to the start of a line, the first included.
      const std::string log = "\n" + testutil::ReadFile(log_);
      size_t n = 0;
      for (size_t at = 0; (at = log.find("\n" + line, at)) != std::string::npos; ++at) ++n;
      if (static_cast<int>(n) >= times) return true;
      usleep(20000);
    }
    return false;
  }
  bool WaitEvents(int n) {
    for (int i = 0; i < 1000 && g_event_count < n; ++i) usleep(20000);
    return g_event_count >= n;
  }

  testutil::TempDir dir_;
  std::unique_ptr<testutil::NetnsChild> child_;
  std::string log_;
  tRTSPClientConfig rec_;
  RTSP_ClientContext ctx_{};
  pthread_t thread_{};
  bool running_ = false;
};

TEST_F(RtspEventCamera, Model16PushesSettingsAndAChangeOfModelDropsIt) {
  Start(R"({"push": {"19999": ["a=0 b=0", "a=0 b=1"]}})");
  Run(16);
  ASSERT_TRUE(WaitEvents(1));
  ASSERT_TRUE(WaitLog("sent a=0 b=1"));
  EXPECT_EQ(g_event_count, 1) << "the message with both values 0 raised none";
  EXPECT_EQ(g_event_ch, 3);
  // The record is changed while the thread runs; it has to notice the new model and close its
  // connection, which the camera logs.
  rec_.flags = 3u << 24 | kIpCamFlagOn;
  EXPECT_TRUE(WaitLog("closed 19999"));
}

TEST_F(RtspEventCamera, Model7AgainstItsBaseline) {
  RTSP_ResetModel7();
  Start(R"({"push": {"5656": ["20", "a0", "b0"]}})");
  Run(7);
  ASSERT_TRUE(WaitEvents(1));
  ASSERT_TRUE(WaitLog("sent b0"));
  EXPECT_EQ(g_event_count, 1);
  RTSP_ResetModel7();
}

TEST_F(RtspEventCamera, Model9RegistersAndEachNotificationRaisesOne) {
  Start(R"({"http_port": 8000, "notify": ["POST /x HTTP/1.1\r\n\r\nMessage=idle", "POST /x HTTP/1.1\r\n\r\nMessage=motion",
                                          "POST /x HTTP/1.1\r\n\r\nMessage=motion"]})");
  Run(9);
  ASSERT_TRUE(WaitEvents(2));
  ASSERT_TRUE(WaitLog("sent POST", 3));
  EXPECT_EQ(g_event_count, 2);
  const std::string log = testutil::ReadFile(log_);
  EXPECT_NE(log.find("GET /MotionDetectionHttpNotify.cgi?M_NotifyEn=1&HttpUrl=http://10.9.3.1:7603"), std::string::npos)
      << log;
  EXPECT_NE(log.find("AUTH Authorization: Basic YWRtaW46cHc="), std::string::npos) << log;
}

TEST_F(RtspEventCamera, Model12ListensForItsCameraOnly) {
  Start(R"({"connect": ["10.9.3.1", 7603, ["0x00", "0x40"]]})");
  // Here the direction turns round: the recorder listens on port 7603 and the camera connects to
  // it.
  Run(12);
  ASSERT_TRUE(WaitEvents(1));
  ASSERT_TRUE(WaitLog("sent 0x40"));
  EXPECT_EQ(g_event_count, 1);
  // Anyone else on the network is closed on unread.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(7603);
  sa.sin_addr.s_addr = inet_addr("10.9.3.1");
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The same text is motion when the camera sends it, so the unchanged count shows that the sender
  // decides. MSG_NOSIGNAL turns a peer that has already closed into an error instead of a fatal
  // SIGPIPE.
  ASSERT_GT(send(fd, "0x40", 4, MSG_NOSIGNAL), 0);
  char b;
  struct timeval tv = {20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_LE(recv(fd, &b, 1, 0), 0) << "closed by the recorder";
  close(fd);
  EXPECT_EQ(g_event_count, 1);
}

}  // namespace
