// The receive loop against real sockets: receiver reports to the camera's
// RTCP port, datagrams from other addresses refused, the model-0 stream
// file read in blocks and rewound, the link reported lost once a camera
// falls silent, and GStreamer's camera (x264) received over UDP,
// interleaved RTSP and the HTTP tunnel into frames that ffprobe reads.
#include "ipcam/rtsp_recv.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "hal/root_path.h"
#include "ipcam/rtsp_dump.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_rtcp.h"
#include "ipcam/rtsp_socket.h"
#include "rtp_fixture.h"
#include "test_util.h"

namespace rtsp_recv_test {

using namespace rtpfix;

// A UDP socket on 127.0.0.x with a free port; its port out.
int Udp(const char* addr, uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, addr, &sa.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  if (port) *port = ntohs(sa.sin_port);
  return fd;
}
void SendTo(int fd, uint16_t port, const Bytes& b) {
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  ASSERT_EQ(sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(b.size()));
}

TEST(RtcpSend, TheReportGoesToTheCamerasRtcpPortUnlessInterleaved) {
  for (int method : {0, 1}) {
    SCOPED_TRACE(method);
    Channel ch(method);
    uint16_t cam_port = 0;
    const int cam = Udp("127.0.0.1", &cam_port);
    ch.ctx()->cam_addr = htonl(INADDR_LOOPBACK);
    ch.video().sock[1] = Udp("127.0.0.1", nullptr);
    ch.video().server_port[1] = cam_port;
    testing::internal::CaptureStdout();
    for (int s = 1; s <= 255; ++s) ch.Udp(Rtp(static_cast<uint16_t>(s), false, Slice(1, 8)));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ch.video().rr_pending, 1u);
    EXPECT_EQ(RTSP_SendRTCPRR(ch.ctx()), method == 0 ? 1 : 0);
    EXPECT_EQ(ch.video().rr_pending, 0u) << "sent, or cleared unsent";
    char got[64];
    const ssize_t n = recv(cam, got, sizeof got, MSG_DONTWAIT);
    if (method == 0) {
      ASSERT_EQ(n, 48);
      EXPECT_EQ(Bytes(got, 48), Bytes(reinterpret_cast<const char*>(ch.video().rr_buf), 48));
      EXPECT_EQ(Bytes(got + 42, 5), "V+URO");
    } else {
      EXPECT_EQ(n, -1);
    }
    close(cam);
    close(ch.video().sock[1]);
    ch.video().sock[1] = -1;
  }
}

TEST(RecvLoop, DatagramsFromAnotherAddressChangeNothing) {
  Channel ch(0);
  uint16_t port = 0;
  ch.video().sock[0] = Udp("127.0.0.1", &port);
  ch.video().data_getter = RTSP_SubGetRTPData;
  ch.ctx()->cam_addr = htonl(INADDR_LOOPBACK);
  const int stranger = Udp("127.0.0.2", nullptr);
  if (stranger < 0) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  const int camera = Udp("127.0.0.1", nullptr);
  SendTo(stranger, port, Rtp(1, true, kSps, {}, kPt, 0x55555555));
  SendTo(camera, port, Rtp(7, true, kSps));
  // Both queued: a run that does not wait reads them.
  testing::internal::CaptureStdout();
  EXPECT_EQ(RTSP_RecvData(ch.ctx()), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ch.video().rtp.ssrc, kSsrc);
  EXPECT_EQ(ch.video().last_seq, 7);
  close(stranger);
  close(camera);
  close(ch.video().sock[0]);
  ch.video().sock[0] = -1;
}

std::vector<int> g_blocks;
int CountBlock(RTSP_ClientContext*, RTSP_StreamRecord*, const uint8_t*, int len) {
  g_blocks.push_back(len);
  return 0;
}

TEST(RecvLoop, AStreamFileIsReadInBlocksAndRewound) {
  Channel ch(0);
  ch.ctx()->cfg->flags = ch.ctx()->cfg->flags & 0x00FFFFFFu;  // model 0: a stream file
  ch.ctx()->cfg->rtsp_port = 1;                                // 1 µs between blocks
  strcpy(ch.ctx()->cfg->host, "clip.264");
  char path[] = "/tmp/dvrtest-recvfile-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  ASSERT_EQ(write(fd, Bytes(10000, 'v').data(), 10000), 10000);
  lseek(fd, 0, SEEK_SET);
  ch.video().sock[0] = fd;
  ch.video().data_getter = CountBlock;
  g_blocks.clear();
  testing::internal::CaptureStdout();
  const int n = RTSP_RecvData(ch.ctx());
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, kRtspRecvPasses - kRtspRecvPasses / 4) << "every fourth read meets the end";
  ASSERT_GE(g_blocks.size(), 6u);
  EXPECT_EQ(std::vector<int>(g_blocks.begin(), g_blocks.begin() + 6), (std::vector<int>{4096, 4096, 1808, 4096, 4096, 1808}));
  EXPECT_NE(log.find("ch03 rewind [clip.264]"), std::string::npos) << log.substr(0, 400);
  close(fd);
  ch.video().sock[0] = -1;
}

// A run with nothing to read waits out its budget instead of returning at
// once (a receive thread would spin on it for as long as its camera is
// away): with no socket open, and with a connection the camera closed. A
// Stop ends the wait.
TEST(RecvLoop, WithNothingToReadARunWaitsOutItsBudget) {
  struct Case {
    const char* what;
    bool closed_connection;
    bool stop;  // else the budget runs out
  } cases[] = {
      {"no socket, budget", false, false},
      {"no socket, Stop", false, true},
      {"closed by the camera, budget", true, false},
      {"closed by the camera, Stop", true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Channel ch(1);  // interleaved: the data comes on the RTSP connection
    RTSP_ClientContext* c = ch.ctx();
    int pair[2] = {-1, -1};
    if (k.closed_connection) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      close(pair[1]);
      c->rtsp_sock = pair[0];
    }
    c->run_state = 1;
    CLK_FakeEnable(timespec{1700000000, 0});
    const uint64_t waits = CLK_FakeWaitsBegun();
    std::atomic<int> result{-1};
    std::thread run([&] { result = RTSP_RecvData(c); });
    const bool waiting = testutil::WaitUntil([&] { return result >= 0 || CLK_FakeWaitsBegun() > waits; });
    EXPECT_TRUE(waiting);
    EXPECT_EQ(result, -1) << "the run returned without waiting";
    const int64_t t0 = CLK_MonoMs();
    if (k.stop) {
      pthread_mutex_lock(&c->lock);
      c->run_state = 0;
      pthread_cond_broadcast(&c->recv_cond);
      pthread_mutex_unlock(&c->lock);
    } else {
      CLK_FakeAdvance(kRtspRecvBudgetMs * 1000000);
    }
    run.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(CLK_MonoMs() - t0, k.stop ? 0 : kRtspRecvBudgetMs);
    EXPECT_EQ(c->stream[0].sock[0], -1) << "the borrowed connection given back";
    EXPECT_EQ(c->recv_active, 0);
    CLK_FakeDisable();
    if (pair[0] >= 0) close(pair[0]);
    c->rtsp_sock = -1;
  }
}

// The link reports, in order.
std::mutex g_link_mu;
std::vector<std::pair<int, int64_t>> g_links;  // lost flag, seam time of the report
int RecordLink(int ch, int lost) {
  if (ch != 3) return 0;
  std::lock_guard<std::mutex> lk(g_link_mu);
  g_links.push_back({lost, CLK_Time(nullptr)});
  return 0;
}

TEST(RecvThread, ACameraThatFallsSilentIsReportedLostWithin15Seconds) {
  Channel ch(0);
  uint16_t port = 0;
  ch.video().sock[0] = Udp("127.0.0.1", &port);
  ch.video().data_getter = RTSP_SubGetRTPData;
  ch.ctx()->cam_addr = htonl(INADDR_LOOPBACK);
  ch.video().sock[1] = Udp("127.0.0.1", nullptr);  // with its RTCP socket the stream counts as up
  RTSP_LinkOps()->DVR_SetIpcamLink = RecordLink;
  g_links.clear();
  // Pictures queued before the thread starts; then nothing more. Seam time
  // moves at once through every wait.
  const int camera = Udp("127.0.0.1", nullptr);
  uint16_t seq = 1;
  for (int i = 0; i < 5; ++i) {
    SendTo(camera, port, Rtp(seq++, true, kSps));
    SendTo(camera, port, Rtp(seq++, true, Slice(1, 100)));
  }
  CLK_FakeEnable(timespec{1700000000, 0});
  CLK_FakeAutoAdvance(true);
  const int64_t start = CLK_Time(nullptr);
  RTSP_ClientContext* c = ch.ctx();
  c->threads_started = 1;
  c->run_state = 1;
  c->last_done = kRtspCmdPlay;
  testing::internal::CaptureStdout();
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, RTSP_RecvDataThread, c), 0);
  auto sequence = [] {
    std::lock_guard<std::mutex> lk(g_link_mu);
    return g_links;
  };
  const bool seen = testutil::WaitUntil([&] {
    const auto s = sequence();
    bool present = false;
    for (const auto& [lost, at] : s) {
      if (!lost) present = true;
      if (lost && present) return true;
    }
    return false;
  });
  pthread_mutex_lock(&c->lock);
  c->run_state = 2;
  pthread_cond_broadcast(&c->recv_cond);
  pthread_mutex_unlock(&c->lock);
  pthread_join(t, nullptr);
  testing::internal::GetCapturedStdout();
  CLK_FakeDisable();
  RTSP_ResetLinkOps();
  close(camera);
  for (int32_t& fd : ch.video().sock) {
    close(fd);
    fd = -1;
  }
  ASSERT_TRUE(seen);
  const auto s = sequence();
  EXPECT_EQ(s.front().first, 1) << "no picture before the first run";
  int64_t lost_at = -1;
  bool present = false;
  for (const auto& [lost, at] : s) {
    if (!lost) present = true;
    if (lost && present && lost_at < 0) lost_at = at;
  }
  EXPECT_LE(lost_at - start, 15) << "the pictures came at " << start;
}

// GStreamer's camera, received by the loop into frames a sink collects.
const std::string kCamera = std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/rtsp_camera.py";

std::vector<Frame> g_frames;
int Collect(tIPCamClientView* v) {
  Frame f;
  while (tIPCamFrameNode* n = PopReadyFrame(v, &f)) {
    g_frames.push_back(f);
    free(n);
  }
  return 0;
}

class GstReceive : public ::testing::TestWithParam<std::pair<int, int>> {};

// method, in-band sets
TEST_P(GstReceive, FramesOfTheCameraPlayAsH264) {
  const auto [method, inband] = GetParam();
  testutil::RunResult probe = testutil::Run(
      {"/usr/bin/python3", "-c",
       "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import Gst, GstRtspServer;"
       "Gst.init(None); assert Gst.ElementFactory.find('x264enc'), 'x264enc'"});
  if (probe.exit_code != 0) GTEST_SKIP() << "GStreamer's RTSP server with x264enc is missing: " << probe.err;
  const int port = testutil::FreeTcpPort();
  testutil::Peer cam({"/usr/bin/python3", kCamera, std::to_string(port), "-", "-", "cam", "640x480", "25",
                      std::to_string(inband)});
  ASSERT_TRUE(testutil::WaitUntil([&] {
    const int fd = testutil::ConnectLoopback(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }));
  Channel ch(method);
  RTSP_ClientContext* c = ch.ctx();
  strcpy(c->cfg->host, "127.0.0.1");
  c->cfg->rtsp_port = static_cast<uint16_t>(port);
  c->cam_addr = htonl(INADDR_LOOPBACK);
  c->path = static_cast<char*>(calloc(1, kRtspPathSize));
  strcpy(c->path, "cam");
  RTSP_LinkOps()->DVR_SetIpcamLink = [](int, int) { return 0; };
  *RTSP_H264Channel(3) = tRtspH264Channel{};
  testing::internal::CaptureStdout();
  bool ok = RTSP_ClientConnect(c) == 0;
  if (method == 2) {
    ok = ok && RTSP_SendHttpTunnelCmd(c) == 0;
  } else {
    for (int cmd : {kRtspCmdOptions, kRtspCmdDescribe, kRtspCmdSetupVideo, kRtspCmdPlay})
      ok = ok && RTSP_SendCmd(cmd, c) == 0;
  }
  c->stream[0].payload_type = kPt;
  c->stream[0].data_getter = method == 0 ? RTSP_SubGetRTPData : RTSP_SubGetInterleavedData;
  c->stream[0].frame_sink = Collect;
  c->run_state = 1;
  g_frames.clear();
  // Until 60 pictures with two key frames have come (about 2.5 s of the
  // camera); the bound only catches a hang.
  auto enough = [] {
    size_t k = 0;
    for (const Frame& f : g_frames) k += f.kind == 1;
    return g_frames.size() >= 60 && k >= 2;
  };
  const int64_t until = CLK_MonoMs() + 120000;
  while (ok && !enough() && CLK_MonoMs() < until) RTSP_RecvData(c);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << log.substr(0, 3000);
  EXPECT_EQ(c->stream[0].view.width, 640);
  EXPECT_EQ(c->stream[0].view.height, 480);
  c->run_state = 0;
  testing::internal::CaptureStdout();
  RTSP_ClientCloseAllSocket(c);
  testing::internal::GetCapturedStdout();
  RTSP_ResetLinkOps();

  // The first picture taken is a key frame.
  ASSERT_GE(g_frames.size(), 60u) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  EXPECT_EQ(g_frames[0].kind, 1);
  Bytes es;
  size_t keys = 0;
  for (const Frame& f : g_frames) {
    EXPECT_NE(f.kind, -1) << "nothing lost on loopback";
    if (f.kind == 1) {
      ++keys;
      EXPECT_EQ(f.bytes.substr(0, 5), kSC + "\x67") << "key frame " << f.serial << " starts with the SPS";
      EXPECT_NE(f.bytes.find(kSC + "\x68"), std::string::npos) << "and has the PPS";
    }
    es += f.bytes;
  }
  EXPECT_GE(keys, 2u);
  const std::string file = testing::TempDir() + "/dvrtest-gst-" + std::to_string(getpid()) + ".264";
  ASSERT_TRUE(testutil::WriteFile(file, es));
  const testutil::RunResult r = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams",
                                               "v:0", "-show_entries", "stream=width,height,nb_read_frames", "-of",
                                               "csv=p=0", file});
  unlink(file.c_str());
  ASSERT_EQ(r.out.rfind("640,480,", 0), 0u) << r.out << r.err;
  const double decoded = atof(r.out.c_str() + 8);
  EXPECT_NEAR(decoded, static_cast<double>(g_frames.size()), 0.02 * static_cast<double>(g_frames.size())) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Methods, GstReceive,
                         ::testing::Values(std::make_pair(0, 1), std::make_pair(0, 0), std::make_pair(1, 1),
                                           std::make_pair(2, 1)),
                         [](const auto& info) {
                           return std::string(info.param.first == 0 ? "Udp" : info.param.first == 1 ? "Interleaved"
                                                                                                   : "Tunnel") +
                                  (info.param.second ? "InBandSets" : "SdpSets");
                         });

}  // namespace rtsp_recv_test

namespace rtsp_recv_test {

// The dumps write under the root's disks and take a name, never a path.
TEST(RecvDumps, FramesAndRawBlocksLandUnderTheRoot) {
  char dir[] = "/tmp/dvrtest-dump-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string old = ROOT_Dir();
  ROOT_Set(dir);
  std::filesystem::create_directories(std::string(dir) + "/ext_016");
  std::filesystem::create_directories(std::string(dir) + "/ext_000");
  Channel ch;
  testing::internal::CaptureStdout();
  // Straight to the depacketiser, so no sink takes the completed key frame.
  for (const Bytes& p : {Rtp(1, true, kSps), Rtp(2, true, Slice(1, 40))})
    RTSP_GetH264InRTPPacket(reinterpret_cast<const uint8_t*>(p.data()), static_cast<int>(p.size()), ch.ctx(),
                            &ch.video());
  EXPECT_EQ(RTSP_SaveLinkList(&ch.video(), "../escape"), -1);
  EXPECT_EQ(RTSP_SaveLinkList(&ch.video(), "cam"), 1);
  testing::internal::GetCapturedStdout();
  std::string saved;
  for (const auto& e : std::filesystem::directory_iterator(std::string(dir) + "/ext_016")) saved = e.path();
  ASSERT_NE(saved.find("/ext_016/cam_"), std::string::npos) << saved;
  EXPECT_EQ(testutil::ReadFile(saved), kSC + kSps);
  const int src = open("/dev/zero", O_RDONLY);
  testing::internal::CaptureStdout();
  EXPECT_EQ(save_r_stream(src, "cam"), kRtspRawDumpBlocks);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Generate Raw Video Stream OK!"), std::string::npos);
  close(src);
  size_t raw = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::string(dir) + "/ext_000"))
    if (e.path().extension() == ".raw") raw = std::filesystem::file_size(e.path());
  EXPECT_EQ(raw, static_cast<size_t>(kRtspRawDumpBlocks) * kRtspBlockSize);
  ROOT_Set(old);
  std::filesystem::remove_all(dir);
}

}  // namespace rtsp_recv_test
