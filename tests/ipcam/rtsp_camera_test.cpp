// The dialogue against a real camera: GStreamer's RTSP server (x264, one
// Digest user) on a free loopback port, mounted at the Pixord path the
// channel's model looks up, connected as the command thread
// connects, driven by RTSP_SendCmd over UDP and interleaved transport and by
// RTSP_SendHttpTunnelCmd through the tunnel, until the stream arrives where
// the method expects it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/http_client.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_sdp.h"
#include "ipcam/rtsp_socket.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

const std::string kCamera = std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/rtsp_camera.py";

// "" when GStreamer's RTSP server can run here, else what is missing.
std::string Missing() {
  // The script exits non-zero when an import or the assert fails, and its error text then becomes
  // part of the skip message.
  testutil::RunResult r = testutil::Run(
      {"/usr/bin/python3", "-c",
       "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import Gst, GstRtspServer;"
       "Gst.init(None); assert Gst.ElementFactory.find('x264enc'), 'x264enc'"});
  return r.exit_code == 0 ? "" : "GStreamer's RTSP server with x264enc (python3-gi, gir1.2-gst-rtsp-server-1.0, "
                                 "gstreamer1.0-plugins-ugly) is missing: " + r.err;
}

// Each test drives channel 6 over its own config record. Start brings up the camera and the RTSP
// connection, then Send runs one command at a time; log_ holds only the output of the latest
// captured call.
class RtspCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    RTSP_InitConfigRecord(&rec_);
    strcpy(rec_.host, "127.0.0.1");
    ctx_.ch = 6;
    ctx_.cfg = &rec_;
    RTSP_ClientInit(&ctx_);
    ctx_.path = static_cast<char*>(calloc(1, kRtspPathSize));
    strcpy(ctx_.path, "cam");
    *RTSP_GetParamSets(6) = tRtspParamSets{};
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a skip in SetUp. A null cfg marks that case, where no
    // context was initialised and there is nothing to close.
    if (!ctx_.cfg) return;
    testing::internal::CaptureStdout();
    RTSP_ClientCloseAllSocket(&ctx_);
    testing::internal::GetCapturedStdout();
    RTSP_ResetLinkOps();
    free(ctx_.path);
    cam_.reset();
  }
  // Starts the camera (user "-": no login) and connects to it with the
  // channel's method.
  void Start(const char* user, const char* password, int method) {
    port_ = testutil::FreeTcpPort();
    rec_.rtsp_port = static_cast<uint16_t>(port_);
    // The model number sits from bit 24 and the method from bit 20. Method 2 gives 0x05200000
    // before the on flag is added.
    rec_.flags = 5u << 24 | static_cast<uint32_t>(method) << 20 | kIpCamFlagOn;
    ctx_.cam_addr = htonl(INADDR_LOOPBACK);
    // Replaces the link report with one that just answers 0, for the whole process, so TearDown
    // has to put the real operations back.
    RTSP_LinkOps()->DVR_SetIpcamLink = [](int, int) { return 0; };
    cam_ = std::make_unique<testutil::Peer>(
        std::vector<std::string>{"/usr/bin/python3", kCamera, std::to_string(port_), user, password, "mp"});
    // Python and GStreamer need time to load, so the port is probed until it accepts. The probe
    // connection is closed at once and plays no part in the dialogue.
    ASSERT_TRUE(testutil::WaitUntil([&] {
      const int fd = testutil::ConnectLoopback(port_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }, 30000)) << "camera did not start";
    testing::internal::CaptureStdout();
    const int fd = RTSP_AssertRtspSocket(&ctx_);
    log_ = testing::internal::GetCapturedStdout();
    ASSERT_GE(fd, 0) << log_;
  }
  // Waits for stream bytes on fd; the first of them.
  std::string Stream(int fd) {
    std::string got(1500, '\0');
    ssize_t n = -1;
    // MSG_DONTWAIT makes an empty socket return -1 instead of blocking, so the time limit stays
    // with WaitUntil. On a time-out or a closed connection the caller gets an empty string.
    testutil::WaitUntil([&] { return (n = recv(fd, got.data(), got.size(), MSG_DONTWAIT)) > 0; }, 20000);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
  }
  // Has to run before the DESCRIBE that the camera answers with 401, since the resent request is
  // built from these credentials.
  void Digest(const char* user, const char* password) {
    ctx_.auth_kind = HTTP_AUTH_DIGEST;
    ctx_.auth.type = HTTP_AUTH_DIGEST;
    strcpy(ctx_.auth.user, user);
    strcpy(ctx_.auth.password, password);
  }
  int Send(int cmd) {
    testing::internal::CaptureStdout();
    const int rc = RTSP_SendCmd(cmd, &ctx_);
    log_ = testing::internal::GetCapturedStdout();
    return rc;
  }
  std::string Url(const char* rest) { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/mp/" + rest; }

  int port_ = 0;
  std::unique_ptr<testutil::Peer> cam_;
  tRTSPClientConfig rec_;
  RTSP_ClientContext ctx_{};
  std::string log_;
};

// CSeq counts the requests sent. OPTIONS goes out as 1, DESCRIBE as 2 and again as 3 after the
// 401, SETUP as 4 and PLAY as 5, which leaves 6 for the next request.
TEST_F(RtspCamera, DigestDialogueOverUdpFromOptionsToPlay) {
  Start("admin", "secret", 0);
  Digest("admin", "secret");
  EXPECT_EQ(ctx_.stream[0].client_port[0], RTSP_UdpBasePort(ctx_.local_rtsp_port, 6));
  struct Step {
    int cmd;
    int rc;
    uint32_t cseq_after;
  } steps[] = {
      {kRtspCmdOptions, 0, 2},
      {kRtspCmdDescribe, 0, 4},  // 401, then resent with the Digest answer
      {kRtspCmdSetupVideo, 0, 5},
      {kRtspCmdSetupAudio, -1, 5},  // no audio in the SDP: nothing sent
      {kRtspCmdPlay, 0, 6},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(RTSP_CmdName(s.cmd));
    EXPECT_EQ(Send(s.cmd), s.rc) << log_;
    EXPECT_EQ(ctx_.cseq, s.cseq_after);
    if (s.cmd == kRtspCmdDescribe) {
      EXPECT_NE(log_.find("ch06 [CSeq = 3] resend [DESCRIBE]"), std::string::npos) << log_;
      // The log shows that the header was sent but masks its value, so the credentials do not end
      // up in the output.
      EXPECT_NE(log_.find("Authorization: ***"), std::string::npos);
    }
  }
  EXPECT_STREQ(ctx_.base_url, Url("").c_str());
  EXPECT_STREQ(ctx_.stream[0].control_url, Url("stream=0").c_str());
  EXPECT_STREQ(ctx_.stream[1].control_url, "");
  EXPECT_EQ(ctx_.stream[0].payload_type, 96);
  EXPECT_NE(ctx_.session[0], '\0');
  // An RTSP Session header may carry parameters such as a timeout after a semicolon; only the
  // identifier may be kept for later requests.
  EXPECT_EQ(strchr(ctx_.session, ';'), nullptr);
  EXPECT_NE(ctx_.stream[0].server_port[0], 0);
  // By convention RTCP uses the port directly above the RTP port.
  EXPECT_EQ(ctx_.stream[0].server_port[1], ctx_.stream[0].server_port[0] + 1);
  EXPECT_EQ(ctx_.last_done, static_cast<uint32_t>(kRtspCmdPlay));
  // The parameter sets are found by channel number, outside the context, which is why SetUp clears
  // them before each test.
  const tRtspParamSets* ps = RTSP_GetParamSets(6);
  EXPECT_EQ(ps->codec, 2);
  EXPECT_EQ(ps->sprop, 1u);
  ASSERT_GT(ps->len, 9u);
  // The explicit length 5 is needed because the text contains zero bytes. After the four-byte
  // start code, 0x67 & 0x1F is 7, the H.264 unit type of an SPS.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ps->buf), 5), std::string("\0\0\0\1\x67", 5));  // the SPS first
  // RTP version 2, payload type 96 on the video RTP port.
  const std::string rtp = Stream(ctx_.stream[0].sock[0]);
  // Twelve bytes is the fixed RTP header. The mask 0x7F drops the marker bit, so 0x60 and 0xE0
  // both read as payload type 96.
  ASSERT_GE(rtp.size(), 12u);
  EXPECT_EQ(static_cast<uint8_t>(rtp[0]) >> 6, 2);
  EXPECT_EQ(static_cast<uint8_t>(rtp[1]) & 0x7F, 96);
  EXPECT_EQ(Send(kRtspCmdTeardown), 0);
}

// DESCRIBE goes out as CSeq 2, 3 and 4, each time refused; at 5 the client gives up, so no resend
// with that number may be logged.
TEST_F(RtspCamera, AWrongPasswordIsTriedUntilCSeqFive) {
  Start("admin", "secret", 0);
  Digest("admin", "wrong");
  ASSERT_EQ(Send(kRtspCmdOptions), 0);
  EXPECT_EQ(Send(kRtspCmdDescribe), -1);
  EXPECT_EQ(ctx_.cseq, 5u);
  EXPECT_NE(log_.find("resend [DESCRIBE]"), std::string::npos);
  EXPECT_EQ(log_.find("[CSeq = 5] resend"), std::string::npos) << log_;
  EXPECT_STREQ(ctx_.stream[0].control_url, "");
}

TEST_F(RtspCamera, InterleavedDialoguePlayReadsSixtyFourBytes) {
  Start("admin", "secret", 1);
  Digest("admin", "secret");
  // Interleaved media shares the RTSP connection, so the four media sockets stay closed.
  EXPECT_EQ(RTSP_CountClosedSockets(&ctx_), 4);
  for (int cmd : {kRtspCmdOptions, kRtspCmdDescribe, kRtspCmdSetupVideo}) ASSERT_EQ(Send(cmd), 0) << log_;
  // With interleaved transport these fields hold the channel numbers, 0 for RTP and 1 for RTCP,
  // instead of UDP ports.
  EXPECT_EQ(ctx_.stream[0].server_port[0], 0);
  EXPECT_EQ(ctx_.stream[0].server_port[1], 1);
  ASSERT_EQ(Send(kRtspCmdPlay), 0);
  EXPECT_NE(log_.find("Reply 64 bytes"), std::string::npos) << log_;
  // The rest of the reply, then the interleaved stream, stay in the socket.
  std::string rest;
  // The pieces are joined because the blank line ending the reply and the '$' that opens an
  // interleaved frame can arrive in separate reads.
  ASSERT_TRUE(testutil::WaitUntil([&] {
    rest += Stream(ctx_.rtsp_sock);
    return rest.find("\r\n\r\n$") != std::string::npos;
  }, 20000)) << rest;
}

TEST_F(RtspCamera, TunnelDialogueCarriesTheRequestsInBase64) {
  Start("-", "-", 2);
  ASSERT_GE(ctx_.stream[0].sock[0], 0);  // the GET connection
  testing::internal::CaptureStdout();
  const int rc = RTSP_SendHttpTunnelCmd(&ctx_);
  log_ = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0) << log_;
  EXPECT_NE(log_.find("HTTP/1.0 200 OK"), std::string::npos) << log_;
  // One call sends OPTIONS, DESCRIBE, SETUP and PLAY as CSeq 1 to 4. Without a login there is no
  // 401 and no resend.
  EXPECT_EQ(ctx_.cseq, 5u);
  EXPECT_NE(ctx_.session[0], '\0');
  EXPECT_STREQ(ctx_.stream[0].control_url, Url("stream=0").c_str());
  EXPECT_EQ(ctx_.stream[0].server_port[1], 1);
  EXPECT_EQ(ctx_.last_done, static_cast<uint32_t>(kRtspCmdPlay));
  // strspn counts the leading digits, so equal lengths mean the cookie contains no other
  // character.
  EXPECT_EQ(strspn(ctx_.cookie, "0123456789"), strlen(ctx_.cookie));
  // The stream comes interleaved on the GET connection.
  std::string got;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    got += Stream(ctx_.stream[0].sock[0]);
    return got.find('$') != std::string::npos;
  }, 20000));
}

}  // namespace
