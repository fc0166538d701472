// A channel's connections in the test's own network namespace: the UDP
// port rule and its retries, the sockets of each transport method, the
// stream file of model 0 on a recording disk, the stream-down table, and
// close-all with its link report and the buffers a running receive loop
// still holds.
#include "ipcam/rtsp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

// Drives a channel's socket code with real sockets on loopback, inside a network namespace of the
// test's own. The fixture prepares channel 3, swaps the link operation for a recorder and captures
// the log; the tests then connect or fill the context by hand, run close-all and look at what is
// left. Link reports gather in this list as pairs of channel and lost flag, so a test clears it
// before the step it wants to judge. TearDown runs close-all once more, so descriptors left in the
// context must be real or -1 by then.
std::vector<std::pair<int, int>> g_links;
int RecordLink(int ch, int lost) {
  g_links.emplace_back(ch, lost);
  return 0;
}

// Asks the kernel which port a socket was bound to, which is needed where port 0 let it choose.
// The zeroed address makes the result 0 if the call fails.
int LocalPort(int fd) {
  struct sockaddr_in sa = {};
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// A socket holding a port of the given kind, as another program would.
int Hold(int type, int port) {
  int fd = socket(AF_INET, type, 0);
  // The address stays zero, which is any local address, so the port is taken on loopback too.
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  // Connections complete in the backlog without an accept, so a listening socket is enough to play
  // the camera. The caller closes the descriptor.
  if (type == SOCK_STREAM) listen(fd, 8);
  return fd;
}

// Keeps the channel context, its config record and the log gathered so far. The link operation and
// the fake clock are global, so TearDown puts both back for the next test.
class RtspSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    RTSP_InitConfigRecord(&rec_);
    strcpy(rec_.host, "127.0.0.1");
    ctx_.ch = 3;
    ctx_.cfg = &rec_;
    RTSP_ClientInit(&ctx_);
    ctx_.cam_addr = htonl(INADDR_LOOPBACK);
    // Replaces the report to the rest of the program, so close-all can be checked without it.
    RTSP_LinkOps()->DVR_SetIpcamLink = RecordLink;
    g_links.clear();
    // Comes last, so a skipped setup never leaves a capture open.
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    // After a skip the config pointer is still null: no capture was started and there is nothing
    // to close.
    if (!ctx_.cfg) return;
    // Must come before the capture ends and the link operations are reset, as it prints and
    // reports a link itself.
    RTSP_ClientCloseAllSocket(&ctx_);
    log_ += testing::internal::GetCapturedStdout();
    RTSP_ResetLinkOps();
    CLK_FakeDisable();
  }
  // Reading the log ends the capture, so a new one is started at once; TearDown relies on one
  // being open. The text adds up over calls.
  std::string Log() {
    log_ += testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return log_;
  }
  // Takes effect at the next connect, since it only rewrites the record. The model goes from bit
  // 24 up, the transport method from bit 20 up.
  void Flags(int model, int method) {
    rec_.flags = static_cast<uint32_t>(model) << 24 | static_cast<uint32_t>(method) << 20 | kIpCamFlagOn;
  }

  tRTSPClientConfig rec_;
  RTSP_ClientContext ctx_{};
  std::string log_;
};

// The rows follow one rule: local port plus 256, rounded up to even, kept within 16 bits, plus 8
// for each channel. For 701 and channel 3 that is 957, then 958, then 958 + 24 = 982.
TEST(RtspPorts, UdpBasePortOfAChannel) {
  struct Case {
    int local, ch, base;
  } cases[] = {
      {700, 3, 980},     // 956 is even
      {701, 3, 982},     // 957 rounds up to 958
      {65400, 0, 120},   // past 65,535 the count starts again
      {65400, 5, 160},
      {65279, 31, 248},  // 65,535 rounds up to 0
  };
  for (const Case& c : cases) EXPECT_EQ(RTSP_UdpBasePort(static_cast<uint16_t>(c.local), c.ch), c.base) << c.local;
}

TEST_F(RtspSockets, AHeldPortMovesTheNextAttempt) {
  // With the clock faked, elapsed time counts only the pauses of the code under test, so it can be
  // compared exactly.
  CLK_FakeEnable(CLK_Now(CLOCK_REALTIME));
  CLK_FakeAutoAdvance(true);  // the second between attempts passes at once
  // The distance between attempts depends on the process id, from 512 to 767, and must be computed
  // here just as the code under test does.
  const int step = getpid() % 256 + 512;
  struct Case {
    const char* what;
    // The next attempt starts one step past the port that failed, not past the base. With offset 1
    // held, the first port binds, the second fails, and the retry begins at 1 + step.
    std::vector<int> held;  // offsets from the base
    int rc;
    int first;  // offset of the first port taken
  } cases[] = {
      {"free", {}, 0, 0},
      {"the RTP port held", {0}, 0, step},
      {"the RTCP port held", {1}, 0, 1 + step},
      {"held at every attempt", {0, step, 2 * step, 3 * step, 4 * step, 5 * step, 6 * step, 7 * step, 8 * step, 9 * step},
       -1, 0},
  };
  const int base = 20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> holders;
    for (int off : c.held) holders.push_back(Hold(SOCK_DGRAM, base + off));
    uint16_t next = base, ports[2] = {0, 0};
    int32_t socks[2] = {-1, -1};
    const int64_t t0 = CLK_MonoMs();
    EXPECT_EQ(RTSP_OpenContainerUDPPortPair(2, &next, ports, socks), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(ports[0], base + c.first);
      EXPECT_EQ(ports[1], base + c.first + 1);
      // The counter is left just past the pair, ready for the next stream's ports.
      EXPECT_EQ(next, base + c.first + 2);
      EXPECT_EQ(LocalPort(socks[1]), ports[1]);
      EXPECT_EQ(CLK_MonoMs() - t0, c.held.empty() ? 0 : 1000);  // one pause per failed attempt
    } else {
      // A pair is given whole or not at all: after ten failed attempts neither descriptor may stay
      // open.
      EXPECT_EQ(socks[0], -1);
      EXPECT_EQ(socks[1], -1);
      // Ten attempts with a pause of a second after each, the last one included.
      EXPECT_EQ(CLK_MonoMs() - t0, 10 * 1000);
    }
    for (int32_t fd : socks)
      if (fd >= 0) close(fd);
    for (int fd : holders) close(fd);
  }
}

TEST_F(RtspSockets, ConnectOpensTheSocketsOfTheMethod) {
  // Port 0 lets the kernel pick a free one, which is then written to the record as the camera's
  // RTSP port.
  const int camera = Hold(SOCK_STREAM, 0);
  rec_.rtsp_port = static_cast<uint16_t>(LocalPort(camera));
  struct Case {
    const char* what;
    int method;
    bool udp, tcp;
  } cases[] = {
      {"RTP over UDP: two pairs from the base port", 0, true, false},
      {"interleaved: none", 1, false, false},
      {"HTTP tunnel: a connection per stream", 2, false, true},
      {"plain HTTP: none", 4, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Flags(5, c.method);
    ASSERT_EQ(RTSP_AssertRtspSocket(&ctx_), ctx_.rtsp_sock);
    ASSERT_GE(ctx_.rtsp_sock, 0);
    // An open control socket refuses a second connect, so a descriptor can't be overwritten and
    // lost.
    EXPECT_EQ(RTSP_AssertRtspSocket(&ctx_), -1);  // already connected
    EXPECT_EQ(ctx_.local_rtsp_port, LocalPort(ctx_.rtsp_sock));
    // The base comes from the control connection's own port, so it can only be worked out after
    // connecting.
    const int base = RTSP_UdpBasePort(ctx_.local_rtsp_port, 3);
    for (int s = 0; s < 2; ++s) {
      const RTSP_StreamRecord& st = ctx_.stream[s];
      if (c.udp) {
        // The two streams share four ports in a row: stream 0 has base and base + 1, stream 1 has
        // base + 2 and base + 3.
        EXPECT_EQ(st.client_port[0], base + 2 * s);
        EXPECT_EQ(st.client_port[1], base + 2 * s + 1);
        EXPECT_EQ(LocalPort(st.sock[1]), base + 2 * s + 1);
      } else if (c.tcp) {
        ASSERT_GE(st.sock[0], 0);
        EXPECT_EQ(st.sock[1], -1);
        EXPECT_EQ(st.client_port[0], LocalPort(st.sock[0]));
      } else {
        EXPECT_EQ(st.sock[0], -1);
      }
    }
    // Holds even for the methods that open no stream sockets, where all four count as closed.
    EXPECT_EQ(RTSP_IsStreamDown(&ctx_), 0);
    g_links.clear();
    RTSP_ClientCloseAllSocket(&ctx_);
    EXPECT_EQ(RTSP_CountClosedSockets(&ctx_), 4);
    EXPECT_EQ(g_links, (std::vector<std::pair<int, int>>{{3, 1}}));
  }
  // Nobody listening: everything closed again, the link reported lost.
  close(camera);
  Flags(5, 0);
  g_links.clear();
  // The listener is gone, so the connect is refused, and the failure path must clean up and report
  // as a close would.
  EXPECT_EQ(RTSP_ClientConnect(&ctx_), -1);
  EXPECT_EQ(ctx_.rtsp_sock, -1);
  EXPECT_EQ(RTSP_CountClosedSockets(&ctx_), 4);
  EXPECT_EQ(g_links, (std::vector<std::pair<int, int>>{{3, 1}}));
  EXPECT_NE(Log().find("connect([127.0.0.1:"), std::string::npos);
}

TEST_F(RtspSockets, StreamDownByClosedSocketsModelAndMethod) {
  struct Case {
    // Sockets are opened in the order stream 0 first and second, then stream 1. For model 5, UDP
    // needs at least two open and the tunnel is down with none, while methods 1 and 4 are up with
    // none.
    int open;  // stream sockets left open
    int model, method;
    int down;
  } cases[] = {
      {2, 5, 0, 0}, {1, 5, 0, 1}, {1, 0, 0, 0},  // model 0: the stream file is the one socket
      {0, 5, 0, 1}, {0, 5, 1, 0}, {0, 5, 4, 0},  {0, 5, 2, 1},
  };
  for (const Case& c : cases) {
    Flags(c.model, c.method);
    int32_t* socks[] = {&ctx_.stream[0].sock[0], &ctx_.stream[0].sock[1], &ctx_.stream[1].sock[0], &ctx_.stream[1].sock[1]};
    // These numbers are only markers, as the functions tested here count descriptors without using
    // them.
    for (int i = 0; i < 4; ++i) *socks[i] = i < c.open ? 1000 + i : -1;
    EXPECT_EQ(RTSP_CountClosedSockets(&ctx_), 4 - c.open);
    EXPECT_EQ(RTSP_IsStreamDown(&ctx_), c.down) << c.open << " open, model " << c.model << ", method " << c.method;
    // Must be undone before TearDown, whose close-all would otherwise act on the made-up
    // descriptors.
    for (int32_t* fd : socks) *fd = -1;
  }
}

TEST_F(RtspSockets, ModelZeroReplaysAFileFromARecordingDisk) {
  testutil::TempRoot root(false);
  std::filesystem::create_directories(root / "ext_000");
  std::filesystem::create_directories(root / "ext_002");
  std::filesystem::create_directories(root / "etc");
  ASSERT_TRUE(testutil::WriteFile(root / "ext_002/clip.h264", "stream on disk 2"));
  ASSERT_TRUE(testutil::WriteFile(root / "etc/secret", "outside"));
  // The link itself lies on disk 0, so only following it to its target shows that it leaves the
  // disk.
  std::filesystem::create_symlink(root / "etc/secret", root / "ext_000/link.h264");
  struct Case {
    const char* host;
    bool opens;
  } cases[] = {
      {"clip.h264", true},           // found on disk 2, disks 0 and 1 lack it
      {"/ext_002/clip.h264", true},  // a full path on a disk
      {"/etc/secret", false},        // outside the disks
      {"/ext_002/../etc/secret", false},
      {"/ext_ 02/clip.h264", false},
      {"/ext_032/clip.h264", false},  // no such disk
      {"../etc/secret", false},
      {"link.h264", false},  // a link leading off the disk
      {"missing.h264", false},
  };
  Flags(0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // For model 0 the host field carries a file name or path instead of a camera's name.
    snprintf(rec_.host, sizeof rec_.host, "%s", c.host);
    const int fd = RTSP_AssertRtspSocket(&ctx_);
    if (c.opens) {
      ASSERT_GE(fd, 0);
      char buf[32] = {};
      // pread leaves the file position where it was. The text has 16 characters, and the zeroed
      // buffer supplies the NUL for the comparison.
      EXPECT_EQ(pread(fd, buf, sizeof buf, 0), 16);
      EXPECT_STREQ(buf, "stream on disk 2");
      EXPECT_EQ(RTSP_AssertRtspSocket(&ctx_), -1);  // already open
      EXPECT_EQ(RTSP_IsStreamDown(&ctx_), 0);
    } else {
      EXPECT_EQ(fd, -1);
    }
    // Each row needs the file closed, or the next open would be refused as already open.
    RTSP_ClientCloseAllSocket(&ctx_);
  }
  const std::string log = Log();
  // The path is logged as seen from the disks, without the temporary root in front.
  EXPECT_NE(log.find("Ch03 : found [/ext_002/clip.h264]"), std::string::npos) << log;
  EXPECT_NE(log.find("open(/etc/secret) failed"), std::string::npos);
}

TEST_F(RtspSockets, CloseAllKeepsWhatARunningReceiveLoopHolds) {
  // Fills stream 0 and the login state with something to lose. The buffers come from the heap
  // because close-all is to free them in the end.
  auto fill = [&] {
    RTSP_StreamRecord& st = ctx_.stream[0];
    st.view.ring_base = static_cast<uint8_t*>(calloc(1, 4096));
    st.view.ring_size = 4096;
    auto* a = static_cast<tIPCamFrameNode*>(calloc(1, sizeof(tIPCamFrameNode)));
    auto* b = static_cast<tIPCamFrameNode*>(calloc(1, sizeof(tIPCamFrameNode)));
    a->next = b, b->prev = a;
    st.view.head = a, st.view.tail = b;
    st.mp4_config = static_cast<uint8_t*>(calloc(1, 16));
    st.mp4_config_len = 16;
    st.last_recv = 1700000000;
    strcpy(st.control_url, "rtsp://127.0.0.1/cam/trackID=1");
    strcpy(ctx_.session, "S1");
    strcpy(ctx_.cookie, "c");
    strcpy(ctx_.authorization, "Authorization: Basic eDp5\r\n\r\n");
    strcpy(ctx_.auth.password, "y");
    ctx_.cseq = 9;
  };
  fill();
  RTSP_SetRecvActive(&ctx_, 1);
  std::atomic<bool> stop{false};
  std::atomic<long> sum{0};
  // Kept apart from the context, so the reader doesn't depend on the field, and the pointer can be
  // compared afterwards.
  const uint8_t* ring = ctx_.stream[0].view.ring_base;
  // Plays the receive loop: it walks the ring and the node list all through close-all, so a memory
  // checker would catch a buffer freed too early.
  std::thread getter([&] {
    while (!stop) {
      long s = 0;
      for (int i = 0; i < 4096; ++i) s += ring[i];
      for (const tIPCamFrameNode* n = ctx_.stream[0].view.head; n; n = n->next) s += n->size;
      sum += s;
    }
  });
  RTSP_ClientCloseAllSocket(&ctx_);
  stop = true;
  getter.join();
  EXPECT_EQ(ctx_.stream[0].view.ring_base, ring);
  EXPECT_NE(ctx_.stream[0].view.head, nullptr);
  // The session state is reset at once, even while the buffers are held back: the counter goes
  // from 9 to 1.
  EXPECT_EQ(ctx_.cseq, 1u);
  EXPECT_STREQ(ctx_.session, "");

  // The loop has left: the next close-all frees them (ASan finds a leak otherwise).
  RTSP_SetRecvActive(&ctx_, 0);
  // The first close-all has already reported the link, so the list must be emptied to see the
  // second report alone.
  g_links.clear();
  RTSP_ClientCloseAllSocket(&ctx_);
  const RTSP_StreamRecord& st = ctx_.stream[0];
  EXPECT_EQ(st.view.ring_base, nullptr);
  EXPECT_EQ(st.view.head, nullptr);
  EXPECT_EQ(st.view.tail, nullptr);
  EXPECT_EQ(st.mp4_config, nullptr);
  EXPECT_EQ(st.last_recv, 0u);
  EXPECT_STREQ(st.control_url, "");
  EXPECT_STREQ(ctx_.cookie, "");
  EXPECT_STREQ(ctx_.authorization, "");
  EXPECT_STREQ(ctx_.auth.password, "");
  EXPECT_EQ(g_links, (std::vector<std::pair<int, int>>{{3, 1}}));
}

}  // namespace

namespace {

// Every count, picture size and setting gets a value other than zero first, so a field that
// close-all forgets shows up.
TEST_F(RtspSockets, CloseAllStartsTheNextConnectionAfresh) {
  for (RTSP_StreamRecord& st : ctx_.stream) {
    st.stat.slot[2] = {1700000002, 3, 20, 90000, 40, 1};
    st.start_time = 1700000000;
    st.last_recv = 1700000002;
    st.n_key = 3, st.n_other = 20, st.n_third = 1;
    st.n_bytes = 90000;
    st.n_packets = 40, st.n_lost = 1;
    st.view.frame_rate = 25, st.view.stream_rate = 25;
    st.view.width = st.view.param[0] = 1920;
    st.view.height = st.view.param[1] = 1080;
    st.profile = 100;
  }
  // Heap strings, since close-all releases the options and replies of the slots.
  ctx_.setting[1].options = strdup("640x480");
  ctx_.setting[1].value = 1;
  ctx_.setting[4].reply = strdup("quality=3");
  ctx_.last_done = kRtspCmdPlay;
  // A changed generation is what marks an earlier copy of the settings as outdated.
  const uint32_t gen = ctx_.setting_gen;
  RTSP_SetRecvActive(&ctx_, 1);  // counts go even while a loop still runs
  RTSP_ClientCloseAllSocket(&ctx_);
  RTSP_SetRecvActive(&ctx_, 0);
  for (const RTSP_StreamRecord& st : ctx_.stream) {
    SCOPED_TRACE(st.index);
    for (const tRtspStatSlot& s : st.stat.slot) EXPECT_EQ(s.sec + s.key + s.other + s.bytes + s.expected + s.lost, 0u);
    EXPECT_EQ(st.start_time, 0u);
    EXPECT_EQ(st.last_recv, 0u);
    EXPECT_EQ(st.n_key + st.n_other + st.n_third + st.n_packets + st.n_lost, 0u);
    EXPECT_EQ(st.n_bytes, 0u);
    EXPECT_EQ(st.view.frame_rate, 0.0f);
    EXPECT_EQ(st.view.stream_rate, 0.0f);
    EXPECT_EQ(st.view.width + st.view.height + st.view.param[0] + st.view.param[1], 0);
    EXPECT_EQ(st.profile, 0);
  }
  for (const RTSP_CamSetting& s : ctx_.setting) {
    EXPECT_EQ(s.options, nullptr);
    EXPECT_EQ(s.reply, nullptr);
    EXPECT_EQ(s.value, 0);
  }
  EXPECT_NE(ctx_.setting_gen, gen) << "a page's copy of the slots is stale now";
  EXPECT_EQ(ctx_.last_done, 0u) << "nothing to receive before the next PLAY";
}

// A model without a driver finds no address for its host: the channel must
// not send its requests to the camera it had before, nor to this host.
TEST_F(RtspSockets, ALookupWithoutAnAddressConnectsNowhere) {
  // On Linux a connect to address 0 reaches the local host, so a listener on any address would
  // notice an attempt made with the cleared address as well as one to the old camera.
  const int listener = Hold(SOCK_STREAM, 0);  // any address: this host's too
  ASSERT_GE(listener, 0);
  rec_.rtsp_port = static_cast<uint16_t>(LocalPort(listener));
  for (int model : {19, 30}) {
    SCOPED_TRACE(model);
    Flags(model, 1);
    // Set again for each model, because the lookup before it has cleared the address.
    ctx_.cam_addr = htonl(INADDR_LOOPBACK);  // the camera of the last lookup
    EXPECT_EQ(RTSP_AssertRtspSocket(&ctx_), -1);
    EXPECT_EQ(ctx_.rtsp_sock, -1);
    EXPECT_EQ(ctx_.cam_addr, 0u);
    struct pollfd p = {listener, POLLIN, 0};
    // A finished connection would wait in the backlog and make the listener readable, so a poll
    // without waiting is enough.
    EXPECT_EQ(poll(&p, 1, 0), 0) << "a connection came in";
  }
  close(listener);
}

}  // namespace
