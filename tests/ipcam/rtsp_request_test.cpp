// The requests the client sends, byte for byte, and the dialogue over a
// connection: against a scripted camera on loopback for the exact bytes,
// the reply sizes and the logs, and against GStreamer's RTSP server (a real
// camera, with a Digest user) for OPTIONS to PLAY over UDP, interleaved and
// through the HTTP tunnel.
#include "ipcam/rtsp_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_codec.h"
#include "common/clock.h"
#include "common/http_client.h"
#include "common/http_net.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_sdp.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

int Listen(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  listen(fd, 4);
  *port = ntohs(sa.sin_port);
  return fd;
}

// A camera that answers each request (up to its empty line) with the next
// reply of its script and keeps what it was sent.
class ScriptedCamera {
 public:
  // close_after: the connection ends after the last reply (an HTTP/1.0 server).
  explicit ScriptedCamera(std::vector<std::string> replies, bool close_after = false)
      : replies_(std::move(replies)), close_after_(close_after) {
    listen_fd_ = Listen(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedCamera() {
    shutdown(listen_fd_, SHUT_RDWR);
    if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    thread_.join();
    close(listen_fd_);
    if (conn_ >= 0) close(conn_);
  }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
  }
  std::string received() {
    std::lock_guard<std::mutex> lk(mu_);
    return all_;
  }
  bool ended() const { return ended_; }

 private:
  void Serve() {
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    conn_ = fd;
    std::string pending;
    size_t next = 0;
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ended_ = true;
        return;
      }
      pending.append(buf, static_cast<size_t>(n));
      {
        std::lock_guard<std::mutex> lk(mu_);
        all_.append(buf, static_cast<size_t>(n));
      }
      size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        {
          std::lock_guard<std::mutex> lk(mu_);
          requests_.push_back(pending.substr(0, end + 4));
        }
        pending.erase(0, end + 4);
        if (next < replies_.size()) send(fd, replies_[next].data(), replies_[next].size(), MSG_NOSIGNAL);
        if (++next == replies_.size() && close_after_) shutdown(fd, SHUT_WR);
      }
    }
  }
  std::vector<std::string> replies_;
  bool close_after_;
  int listen_fd_ = -1;
  std::atomic<int> conn_{-1};
  std::atomic<bool> ended_{false};
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::string all_;
};

class RtspRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    RTSP_InitConfigRecord(&rec_);
    strcpy(rec_.host, "127.0.0.1");
    ctx_.ch = 3;
    ctx_.cfg = &rec_;
    RTSP_ClientInit(&ctx_);
    ctx_.path = static_cast<char*>(calloc(1, kRtspPathSize));
    strcpy(ctx_.path, "cam");
  }
  void TearDown() override {
    if (ctx_.rtsp_sock >= 0) close(ctx_.rtsp_sock);
    for (RTSP_StreamRecord& st : ctx_.stream) {
      for (int32_t fd : st.sock)
        if (fd >= 0) close(fd);
      free(st.mp4_config);
    }
    free(ctx_.path);
    ctx_.path = nullptr;
  }
  void Method(int m) { rec_.flags = (rec_.flags & ~(0xFu << 20)) | (static_cast<uint32_t>(m) << 20); }
  void Credentials(uint32_t kind, const char* user, const char* password) {
    ctx_.auth_kind = kind;
    ctx_.auth.type = kind;
    snprintf(ctx_.auth.user, sizeof ctx_.auth.user, "%s", user);
    snprintf(ctx_.auth.password, sizeof ctx_.auth.password, "%s", password);
  }
  std::string Prepare(int cmd) {
    char buf[kRtspCmdTextSize];
    const int n = RTSP_PrepareCmd(cmd, buf, &ctx_);
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    return std::string(buf, static_cast<size_t>(n));
  }
  int SendQuietly(int cmd) {
    testing::internal::CaptureStdout();
    const int rc = RTSP_SendCmd(cmd, &ctx_);
    log_ = testing::internal::GetCapturedStdout();
    return rc;
  }

  tRTSPClientConfig rec_;
  RTSP_ClientContext ctx_{};
  std::string log_;
};

const std::string kUA = std::string("User-Agent: ") + kRtspUserAgent + "\r\n";

TEST_F(RtspRequest, RequestTextsByteForByte) {
  rec_.rtsp_port = 8554;
  strcpy(ctx_.cookie, "1700000000");
  struct Case {
    const char* what;
    int cmd;
    int method;
    const char* session;
    const char* video_url;
    const char* audio_url;
    std::string text;  // "" when the request is not made
  } cases[] = {
      {"OPTIONS starts the sequence at 1", 1, 0, "", "", "", "OPTIONS rtsp://127.0.0.1:8554/cam RTSP/1.0\r\nCSeq: 1\r\n" + kUA + "\r\n"},
      {"DESCRIBE", 2, 0, "", "", "",
       "DESCRIBE rtsp://127.0.0.1:8554/cam RTSP/1.0\r\nCSeq: 7\r\nAccept: application/sdp\r\n" + kUA + "\r\n"},
      {"SETUP video over UDP", 3, 0, "", "rtsp://h/v", "",
       "SETUP rtsp://h/v RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP;unicast;client_port=980-981\r\n" + kUA + "\r\n"},
      {"SETUP audio over UDP in the session", 4, 0, "S1", "", "rtsp://h/a",
       "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP;unicast;client_port=982-983\r\nSession: S1\r\n" + kUA +
           "\r\n"},
      {"SETUP video interleaved", 3, 1, "", "rtsp://h/v", "",
       "SETUP rtsp://h/v RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + kUA + "\r\n"},
      {"SETUP audio interleaved without a session asks for 0-1", 4, 1, "", "", "rtsp://h/a",
       "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + kUA + "\r\n"},
      {"SETUP audio interleaved in the session", 4, 2, "S1", "", "rtsp://h/a",
       "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: S1\r\n" +
           kUA + "\r\n"},
      {"SETUP audio without its control URL", 4, 0, "S1", "rtsp://h/v", "", ""},
      {"PLAY", 5, 0, "S1", "", "",
       "PLAY rtsp://127.0.0.1:8554/cam RTSP/1.0\r\nCSeq: 7\r\nRange: npt=0.000-\r\nSession: S1\r\n" + kUA + "\r\n"},
      {"PLAY without a session", 5, 0, "", "", "", ""},
      {"TEARDOWN of the base URL", 6, 0, "S1", "", "",
       "TEARDOWN rtsp://127.0.0.1:8554/cam/ RTSP/1.0\r\nCSeq: 7\r\nSession: S1\r\n" + kUA + "\r\n"},
      {"TEARDOWN without a session", 6, 0, "", "", "", ""},
      {"tunnel GET", 14, 2, "", "", "",
       "GET /cam HTTP/1.0\r\n" + kUA +
           "x-sessioncookie: 1700000000\r\nAccept: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\n"
           "Cache-Control: no-cache\r\nExpires: Sun, 9 Jan 1970 00:00:00 GMT\r\n\r\n"},
      {"tunnel POST", 15, 2, "", "", "",
       "POST /cam HTTP/1.0\r\n" + kUA +
           "x-sessioncookie: 1700000000\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n"
           "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n"},
      {"Sender Report is no request", 7, 0, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Method(c.method);
    ctx_.cseq = 7;
    strcpy(ctx_.session, c.session);
    strcpy(ctx_.base_url, "rtsp://127.0.0.1:8554/cam/");
    strcpy(ctx_.stream[0].control_url, c.video_url);
    strcpy(ctx_.stream[1].control_url, c.audio_url);
    ctx_.stream[0].client_port[0] = 980, ctx_.stream[0].client_port[1] = 981;
    ctx_.stream[1].client_port[0] = 982, ctx_.stream[1].client_port[1] = 983;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Prepare(c.cmd), c.text);
    testing::internal::GetCapturedStdout();
  }
}

TEST_F(RtspRequest, StreamGetByModelAndCookie) {
  struct Case {
    int model;
    const char* cookie;
    std::string text;
  } cases[] = {
      {1, "AB12", "GET /cam?START&THREAD_ID=AB12 HTTP/1.0\r\nAccept : */*\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                  "Expires: Sun, 9 Jan 1970 00:00:00 GMT\r\n\r\n"},
      {10, "sid=9", "GET /cam HTTP/1.1\r\nConnection: Keep-Alive\r\nCookie: sid=9;\r\n\r\n"},
      {10, "", "GET /cam HTTP/1.0\r\nAccept : */*\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
               "Expires: Sun, 9 Jan 1970 00:00:00 GMT\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    rec_.flags = static_cast<uint32_t>(c.model) << 24 | (4u << 20);
    strcpy(ctx_.cookie, c.cookie);
    EXPECT_EQ(Prepare(kRtspCmdHttpGetRaw), c.text);
  }
}

TEST_F(RtspRequest, BasicCredentialsEndTheHeaderAndNeverReachTheLog) {
  Credentials(HTTP_AUTH_BASIC, "admin", "s3cret!");
  const std::string basic = "Authorization: Basic YWRtaW46czNjcmV0IQ==\r\n\r\n";
  EXPECT_EQ(Prepare(kRtspCmdOptions),
            "OPTIONS rtsp://127.0.0.1:554/cam RTSP/1.0\r\nCSeq: 1\r\n" + kUA + basic);
  ScriptedCamera cam({"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"});
  ctx_.rtsp_sock = testutil::ConnectLoopback(cam.port());
  ASSERT_EQ(SendQuietly(kRtspCmdOptions), 0);
  EXPECT_NE(log_.find("Authorization: ***\r\n"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("YWRtaW46czNjcmV0IQ"), std::string::npos) << log_;
  EXPECT_NE(cam.received().find(basic), std::string::npos);
}

TEST_F(RtspRequest, ARequestThatDoesNotFitOrCannotBeAuthorizedIsNotSent) {
  // The longest text: the tunnel GET with a full path, a full cookie and a
  // Digest answer.
  memset(ctx_.path, 'p', kRtspPathSize - 1);
  memset(ctx_.cookie, 'c', sizeof ctx_.cookie - 1);
  Credentials(HTTP_AUTH_DIGEST, std::string(27, 'u').c_str(), "pw");
  strcpy(ctx_.auth.realm, std::string(10, 'r').c_str());
  strcpy(ctx_.auth.nonce, std::string(10, 'n').c_str());
  strcpy(ctx_.auth.qop, "auth");
  char auth[HTTP_AUTH_TEXT_SIZE];
  ASSERT_EQ(COM_MakeHttpAuthHeader("GET", ("127.0.0.1:554/" + std::string(ctx_.path)).c_str(), &ctx_.auth, auth), 0);
  char buf[kRtspCmdTextSize];
  testing::internal::CaptureStdout();
  EXPECT_EQ(RTSP_PrepareCmd(kRtspCmdHttpGet, buf, &ctx_), 0);
  log_ = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(buf, "");
  EXPECT_NE(log_.find("does not fit"), std::string::npos) << log_;

  // A password with a line break cannot go into a header: nothing is sent.
  strcpy(ctx_.path, "cam");
  Credentials(HTTP_AUTH_BASIC, "admin", "a\r\nX-Evil: 1");
  ScriptedCamera cam({"RTSP/1.0 200 OK\r\n\r\n"});
  ctx_.rtsp_sock = testutil::ConnectLoopback(cam.port());
  EXPECT_EQ(SendQuietly(kRtspCmdOptions), -1);
  EXPECT_EQ(ctx_.cseq, 1u);
  close(ctx_.rtsp_sock);
  ctx_.rtsp_sock = -1;
  ASSERT_TRUE(testutil::WaitUntil([&] { return cam.ended(); }, 5000));
  EXPECT_EQ(cam.received(), "");
}

TEST_F(RtspRequest, ReplySizesAndAFullReplyBuffer) {
  const std::string sdp_head =
      "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Base: rtsp://127.0.0.1/cam/\r\n\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n";
  const std::string big = sdp_head + "a=x:" + std::string(9000, 'z') + "\r\n";
  const std::string play = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: S1\r\nRTP-Info: url=" + std::string(100, 'i') + "\r\n\r\n";
  ScriptedCamera cam({big, play});
  ctx_.rtsp_sock = testutil::ConnectLoopback(cam.port());
  // A DESCRIBE reply longer than the buffer: 8,191 bytes read, parsed as text.
  ctx_.cseq = 1;
  ASSERT_EQ(SendQuietly(kRtspCmdDescribe), 0);
  EXPECT_NE(log_.find("Reply 8191 bytes"), std::string::npos);
  EXPECT_STREQ(ctx_.stream[0].control_url, "rtsp://127.0.0.1/cam/trackID=1");
  EXPECT_EQ(ctx_.last_done, 2u);
  // Drain the rest of the long reply, then PLAY interleaved reads 64 bytes.
  char rest[2048];
  ASSERT_TRUE(testutil::WaitUntil([&] {
    return recv(ctx_.rtsp_sock, rest, sizeof rest, MSG_DONTWAIT) > 0 && recv(ctx_.rtsp_sock, rest, sizeof rest, MSG_DONTWAIT) <= 0;
  }, 5000));
  Method(1);
  strcpy(ctx_.session, "S1");
  ASSERT_EQ(SendQuietly(kRtspCmdPlay), 0);
  EXPECT_NE(log_.find("Reply 64 bytes"), std::string::npos) << log_;
  std::string left(play.size(), '\0');
  ASSERT_TRUE(testutil::WaitUntil([&] { return recv(ctx_.rtsp_sock, left.data(), left.size(), MSG_PEEK | MSG_DONTWAIT) > 0; }, 5000));
  EXPECT_EQ(recv(ctx_.rtsp_sock, left.data(), left.size(), MSG_DONTWAIT), static_cast<ssize_t>(play.size() - 64));
  EXPECT_EQ(left.substr(0, play.size() - 64), play.substr(64));
  EXPECT_EQ(ctx_.cseq, 3u);
}

TEST_F(RtspRequest, WithoutAConnectionNothingIsTried) {
  EXPECT_EQ(SendQuietly(kRtspCmdOptions), -1);
  EXPECT_NE(log_.find("invalid rtsp_socket = -1"), std::string::npos);
  int port = 0;
  const int listener = Listen(&port);
  ctx_.rtsp_sock = testutil::ConnectLoopback(port);
  EXPECT_EQ(SendQuietly(kRtspCmdStatusReport), -1);
  close(listener);
  EXPECT_NE(log_.find("ch03 Unsupport CMD : 9 [Status Report]"), std::string::npos);
}

TEST_F(RtspRequest, AChannelWithBitOneLogsOnlyItsFirstRequest) {
  rec_.flags = rec_.flags | kIpCamFlagPerRequest;
  const std::string ok = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  ScriptedCamera cam({ok, ok, ok});
  ctx_.rtsp_sock = testutil::ConnectLoopback(cam.port());
  ASSERT_EQ(SendQuietly(kRtspCmdOptions), 0);
  EXPECT_NE(log_.find("CMD START"), std::string::npos);
  ASSERT_EQ(SendQuietly(kRtspCmdOptions), 0);
  EXPECT_EQ(log_.find("CMD START"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("Reply"), std::string::npos) << log_;
  rec_.flags = rec_.flags & ~kIpCamFlagPerRequest;
  ASSERT_EQ(SendQuietly(kRtspCmdOptions), 0);  // quiet up to this one, loud after it
  EXPECT_EQ(log_.find("CMD START"), std::string::npos);
}

int Loopback(const char*, DNS_Entry* e) {
  e[0] = DNS_Entry{1, 0, 0, static_cast<uint8_t>(DNS_TYPE_A), htonl(INADDR_LOOPBACK)};
  return 0;
}

TEST_F(RtspRequest, DriversFetchCgiPagesOnTheHttpPortWithTheChannelsCredentials) {
  HTTP_NetOps()->DNS_GetA = Loopback;
  Credentials(HTTP_AUTH_BASIC, "admin", "pw");
  const std::string page = "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nbright=50";
  testing::internal::CaptureStdout();
  {
    ScriptedCamera cam({page}, true);
    rec_.http_port = static_cast<uint16_t>(cam.port());
    char* text = nullptr;
    EXPECT_EQ(RTSP_HttpCgiGet(&ctx_, "cgi-bin/param.cgi?action=list", &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("bright=50"), std::string::npos);
    free(text);
    ASSERT_EQ(cam.requests().size(), 1u);
    const std::string req = cam.requests()[0];
    EXPECT_EQ(req.rfind("GET /cgi-bin/param.cgi?action=list HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("Authorization: Basic YWRtaW46cHc=\r\n"), std::string::npos) << req;
    EXPECT_EQ(req.find("Cookie:"), std::string::npos);
  }
  {
    strcpy(ctx_.cookie, "sid=7");
    ScriptedCamera cam({page}, true);
    rec_.http_port = static_cast<uint16_t>(cam.port());
    EXPECT_EQ(RTSP_HttpCgiSend(&ctx_, "ptz.cgi?move=left"), 0);
    ASSERT_EQ(cam.requests().size(), 1u);
    EXPECT_NE(cam.requests()[0].find("Cookie: sid=7\r\n"), std::string::npos);
  }
  char* text = nullptr;
  EXPECT_EQ(RTSP_HttpCgiGet(&ctx_, nullptr, &text), -1);
  EXPECT_EQ(RTSP_HttpCgiSend(nullptr, "x.cgi"), -1);
  const int port = testutil::FreeTcpPort();  // nobody listens
  rec_.http_port = static_cast<uint16_t>(port);
  EXPECT_LT(RTSP_HttpCgiGet(&ctx_, "x.cgi", &text), 0);
  EXPECT_EQ(RTSP_HttpCgiSend(&ctx_, "x.cgi"), -1);
  testing::internal::GetCapturedStdout();
  HTTP_ResetNetOps();
}

TEST(RtspReplyLength, TheReplyEndsAtItsBlankLineAndItsBody) {
  const std::string rtp = std::string("$\0\0\x0c", 4) + std::string(12, '\x80');
  const std::string play = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: S1\r\n\r\n";
  const std::string sdp = "v=0\r\nm=video 0 RTP/AVP 96\r\n";
  const std::string describe =
      "RTSP/1.0 200 OK\r\nCSeq: 2\r\ncontent-length:  " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  const std::string huge = "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n";
  struct Case {
    std::string bytes;
    size_t want;
  } cases[] = {
      {play + rtp, play.size()},
      {describe + rtp, describe.size()},
      {describe.substr(0, describe.size() - 5), describe.size() - 5},  // the body not all here yet
      {play.substr(0, 26), 26},  // nor the whole head
      {huge, huge.size()},
      {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RTSP_ReplyLength(c.bytes.data(), static_cast<int>(c.bytes.size())), static_cast<int>(c.want)) << c.bytes;
}

// The camera answers PLAY and starts the stream in one go: the first packet
// stays on the GET connection for the receive loop.
TEST_F(RtspRequest, TheTunnelLeavesTheStreamAfterPlaysReplyUnread) {
  Method(2);
  int post[2], get[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, post), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, get), 0);
  ctx_.rtsp_sock = post[0];
  ctx_.stream[0].sock[0] = get[0];
  const std::string sdp = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n";
  const std::string rtp = std::string("$\0\0\x0c", 4) + "\x80\x60\x00\x01" + std::string(8, '\x11');
  const std::string replies =
      "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n"
      "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: DESCRIBE, SETUP, PLAY\r\n\r\n"
      "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: rtsp://127.0.0.1/cam/\r\nContent-Length: " +
      std::to_string(sdp.size()) + "\r\n\r\n" + sdp +
      "RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: S1\r\n\r\n"
      "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: S1\r\n\r\n" + rtp;
  ASSERT_EQ(send(get[1], replies.data(), replies.size(), 0), static_cast<ssize_t>(replies.size()));
  testing::internal::CaptureStdout();
  const int rc = RTSP_SendHttpTunnelCmd(&ctx_);
  log_ = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0) << log_;
  EXPECT_EQ(ctx_.last_done, static_cast<uint32_t>(kRtspCmdPlay)) << log_;
  char rest[64];
  EXPECT_EQ(recv(get[0], rest, sizeof rest, MSG_DONTWAIT), static_cast<ssize_t>(rtp.size()));
  EXPECT_EQ(std::string(rest, rtp.size()), rtp);
  close(post[1]);
  close(get[1]);
}

}  // namespace
