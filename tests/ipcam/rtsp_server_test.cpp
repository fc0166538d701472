// The RTSP server in the test's own network namespace (port 554 is fixed):
// request handling with its refusals, the Digest login, the session limit
// and dropped clients, with raw sockets and with ffprobe as the client.
#include "ipcam/rtsp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clock_step.h"
#include "common/clock.h"
#include "common/md5.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

constexpr const char* kUrl = "rtsp://127.0.0.1/video.ch1";

int Lookup(void*, const char* user, const char* realm, char ha1[33]) {
  if (strcmp(user, "user") != 0) return -1;
  COM_MakeStrMD5(ha1, (std::string(user) + ":" + realm + ":pass").c_str());
  ha1[32] = '\0';
  return 0;
}

std::string Md5(const std::string& s) {
  char out[33] = {};
  COM_MakeStrMD5(out, s.c_str());
  return out;
}

// One client connection with bounded waits.
class Conn {
 public:
  Conn() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(554);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~Conn() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool ok() const { return ok_; }
  bool Send(const std::string& s) { return send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
  // One reply: headers and the body its Content-Length announces; "" when
  // the server closed or nothing came.
  std::string Reply() {
    std::string in;
    for (;;) {
      const size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t body = 0;
        const size_t cl = in.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) body = strtoul(in.c_str() + cl + 16, nullptr, 10);
        if (in.size() >= end + 4 + body) return in;
      }
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, testutil::Bound(10000)) <= 0) return in;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return in;
      in.append(buf, static_cast<size_t>(n));
    }
  }
  std::string Ask(const std::string& req) { return Send(req) ? Reply() : ""; }
  // The server closed the connection (without sending anything more).
  bool Closed(std::string* extra = nullptr) {
    for (;;) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, testutil::Bound(10000)) <= 0) return false;
      char buf[512];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      if (extra) extra->append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

std::string Req(const std::string& method, const std::string& url, int cseq, const std::string& extra = "") {
  std::string r = method + " " + url + " RTSP/1.0\r\n";
  if (cseq > 0) r += "CSeq: " + std::to_string(cseq) + "\r\n";
  return r + extra + "\r\n";
}

std::string Between(const std::string& s, const std::string& open, const std::string& close) {
  const size_t a = s.find(open);
  if (a == std::string::npos) return "";
  const size_t b = s.find(close, a + open.size());
  return b == std::string::npos ? "" : s.substr(a + open.size(), b - a - open.size());
}

// An Authorization header answering nonce for DESCRIBE of kUrl.
std::string Authorization(const std::string& nonce, const std::string& pass, bool qop = false) {
  const std::string ha1 = Md5("user:" + std::string(kRtspServerRealm) + ":" + pass);
  const std::string ha2 = Md5(std::string("DESCRIBE:") + kUrl);
  std::string h = "Authorization: Digest username=\"user\", realm=\"" + std::string(kRtspServerRealm) +
                  "\", nonce=\"" + nonce + "\", uri=\"" + kUrl + "\", response=\"";
  if (qop)
    return h + Md5(ha1 + ":" + nonce + ":00000001:0a4f113b:auth:" + ha2) +
           "\", qop=auth, nc=00000001, cnonce=\"0a4f113b\"\r\n";
  return h + Md5(ha1 + ":" + nonce + ":" + ha2) + "\"\r\n";
}

class RtspServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    srv_ = static_cast<tRTSPServer*>(calloc(1, sizeof(tRTSPServer)));
    snprintf(srv_->address, sizeof srv_->address, "127.0.0.1");
    ASSERT_EQ(RTSP_ServerCreate(srv_, Lookup, nullptr), 0);
    ASSERT_EQ(RTSP_AddSdpMedia(0, -1, 99, 640, 480, nullptr, 0, srv_), 0);
    ASSERT_TRUE(testutil::WaitUntil([&] { return __atomic_load_n(&srv_->running, __ATOMIC_ACQUIRE) == 1; },
                                    testutil::Bound(10000)))
        << "the server listens";
  }
  void TearDown() override {
    if (!srv_) return;
    // A pinned clock lets the one-second waits end at once.
    if (CLK_IsFake()) {
      CLK_FakeAutoAdvance(true);
      CLK_FakeAdvance(2'000'000'000);
    }
    testutil::MustReturn([&] { RTSP_ServerDestroy(srv_); }, "the server's destruction");
    free(srv_);
    CLK_FakeDisable();
  }
  // OPTIONS, DESCRIBE challenged, DESCRIBE answered: the reply to the last.
  std::string Login(Conn& c, const std::string& pass = "pass", bool qop = false) {
    EXPECT_NE(c.Ask(Req("OPTIONS", kUrl, 1)).find("200 OK"), std::string::npos);
    const std::string nonce = Between(c.Ask(Req("DESCRIBE", kUrl, 2)), "nonce=\"", "\"");
    EXPECT_FALSE(nonce.empty());
    header_ = Authorization(nonce, pass, qop);
    return c.Ask(Req("DESCRIBE", kUrl, 3, header_));
  }
  bool SessionFree(int i) {
    tRTSPSession* s = &srv_->sessions[i];
    pthread_mutex_lock(&s->mutex);
    const bool free_again = s->last_active != 0 && s->run == kRunStopped && s->cmd_parked;
    pthread_mutex_unlock(&s->mutex);
    return free_again;
  }
  tRTSPServer* srv_ = nullptr;
  std::string header_;
};

struct Step {
  std::string request;
  std::string expect;  // the reply begins with it
  bool closed;         // the server then ends the session
};
struct Script {
  const char* name;
  std::vector<Step> steps;
};

TEST_F(RtspServerTest, RequestsAreServedOrRefusedByTheTable) {
  const std::string ok = "RTSP/1.0 200 OK\r\n", bad = "RTSP/1.0 400 Bad Request\r\nDate: ";
  const std::string pub = "Public: OPTIONS, DESCRIBE, PLAY, SETUP, TEARDOWN\r\nDate: ";
  const std::vector<Script> scripts = {
      {"CSeq 1, 2, 3 served, 5 refused",
       {{Req("OPTIONS", kUrl, 1), ok + "CSeq: 1\r\n" + pub, false},
        {Req("OPTIONS", kUrl, 2), ok + "CSeq: 2\r\n", false},
        {Req("options", kUrl, 3), ok + "CSeq: 3\r\n", false},
        {Req("OPTIONS", kUrl, 5), bad, true}}},
      {"no CSeq served", {{Req("OPTIONS", kUrl, 0), ok + pub, false}, {Req("OPTIONS", kUrl, 0), ok + pub, false}}},
      {"DESCRIBE before any CSeq", {{Req("DESCRIBE", kUrl, 0), bad, true}}},
      {"path with a track", {{Req("OPTIONS", "rtsp://127.0.0.1/video.ch3/VideotrackID=2", 1), ok, false}}},
      {"path that runs on", {{Req("OPTIONS", "rtsp://127.0.0.1/video.ch30", 1), bad, true}}},
      {"no such path", {{Req("OPTIONS", "rtsp://127.0.0.1/audio.ch1", 1), bad, true}}},
      {"wrong version", {{"OPTIONS rtsp://127.0.0.1/video.ch1 RTSP/2.0\r\nCSeq: 1\r\n\r\n", bad, true}}},
      {"unknown method", {{Req("GET_PARAMETER", kUrl, 1), bad, true}}},
      {"SETUP without a login", {{Req("SETUP", kUrl + std::string("/VideotrackID=0"), 1,
                                      "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"),
                                  bad, true}}},
      {"PLAY before SETUP", {{Req("PLAY", kUrl, 1, "Range: npt=0.000-\r\n"), bad, true}}},
      {"TEARDOWN before PLAY", {{Req("TEARDOWN", kUrl, 1), bad, true}}},
  };
  for (const Script& sc : scripts) {
    SCOPED_TRACE(sc.name);
    Conn c;
    ASSERT_TRUE(c.ok());
    for (const Step& st : sc.steps) {
      const std::string reply = c.Ask(st.request);
      EXPECT_EQ(reply.rfind(st.expect, 0), 0u) << reply;
      if (st.closed) {
        EXPECT_TRUE(c.Closed());
      }
    }
  }
}

TEST_F(RtspServerTest, DescribeWithoutCredentialsGetsBothChallenges) {
  Conn c;
  ASSERT_TRUE(c.ok());
  const std::string r = c.Ask(Req("DESCRIBE", kUrl, 1));
  EXPECT_EQ(r.rfind("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Digest realm=\"LJHP_54326Z61AAHI\", nonce=\"", 0), 0u) << r;
  EXPECT_NE(r.find("\", stale=FALSE\r\nWWW-Authenticate: Basic realm=\"LJHP_54326Z61AAHI\"\r\nDate: "), std::string::npos) << r;
  // Every challenge has a nonce of its own.
  const std::string again = c.Ask(Req("DESCRIBE", kUrl, 2));
  EXPECT_NE(Between(r, "nonce=\"", "\""), Between(again, "nonce=\"", "\""));
}

TEST_F(RtspServerTest, DigestLoginAdmitsOnlyTheRightAnswerToThisConnectionsNonce) {
  {
    Conn c;
    const std::string r = Login(c);
    EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Type: application/sdp\r\nContent-Base: " + std::string(kUrl) + "/\r\n", 0), 0u) << r;
    const std::string body = r.substr(r.find("\r\n\r\n") + 4);
    EXPECT_EQ(std::to_string(body.size()), Between(r, "Content-Length: ", "\r\n"));
    EXPECT_EQ(body.rfind("v=0\r\no=- ", 0), 0u);
    EXPECT_NE(body.find(" IN IP4 127.0.0.1\r\ns=Media Presentation\r\n"), std::string::npos);
    EXPECT_NE(body.find("m=video 0 RTP/AVP 99\r\n"), std::string::npos);
  }
  const std::string earlier = header_;
  {
    Conn c;
    EXPECT_EQ(Login(c, "pass", true).rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << "with qop";
  }
  const auto challenged = [](const std::string& r) { return r.rfind("RTSP/1.0 401 Unauthorized\r\n", 0) == 0; };
  {
    Conn c;
    EXPECT_TRUE(challenged(Login(c, "wrong"))) << "wrong password";
    EXPECT_EQ(c.Ask(Req("OPTIONS", kUrl, 4)).rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << "the client may try again";
  }
  {
    Conn c;
    c.Ask(Req("OPTIONS", kUrl, 1));
    const std::string nonce = Between(c.Ask(Req("DESCRIBE", kUrl, 2)), "nonce=\"", "\"");
    EXPECT_TRUE(challenged(c.Ask(Req("DESCRIBE", kUrl, 3, earlier)))) << "replayed from an earlier session";
    std::string made_up = Authorization(nonce, "pass");
    made_up.replace(made_up.find("response=\"") + 10, 32, std::string(32, '7'));
    EXPECT_TRUE(challenged(c.Ask(Req("DESCRIBE", kUrl, 4, made_up)))) << "made-up response";
    EXPECT_TRUE(challenged(c.Ask(Req("DESCRIBE", kUrl, 5, "Authorization: Basic dXNlcjpwYXNz\r\n")))) << "Basic";
  }
}

TEST_F(RtspServerTest, InterleavedSetupThenPlayOnceThenTeardown) {
  const std::string track = std::string(kUrl) + "/VideotrackID=0";
  {
    Conn c;
    ASSERT_EQ(Login(c).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    const std::string s = c.Ask(Req("SETUP", track, 4, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    EXPECT_EQ(s.rfind("RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: ", 0), 0u) << s;
    EXPECT_NE(s.find("; timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=7792BE4E;mode=\"PLAY\"\r\n"),
              std::string::npos)
        << s;
    const std::string id = Between(s, "Session: ", ";");
    EXPECT_EQ(id.size(), 32u);
    const std::string p = c.Ask(Req("PLAY", kUrl, 5, "Session: " + id + "\r\nRange: npt=0.000-\r\n"));
    EXPECT_EQ(p.rfind("RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: " + id + "\r\nRange: npt=0.000-\r\nDate: ", 0), 0u) << p;
    const std::string again = c.Ask(Req("PLAY", kUrl, 6, "Session: " + id + "\r\nRange: npt=0.000-\r\n"));
    EXPECT_EQ(again.rfind("RTSP/1.0 400 Bad Request\r\n", 0), 0u) << again;
    EXPECT_TRUE(c.Closed());
  }
  {
    Conn c;
    ASSERT_EQ(Login(c).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    const std::string s = c.Ask(Req("SETUP", track, 4, "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n"));
    EXPECT_EQ(s.rfind("RTSP/1.0 400 Bad Request\r\n", 0), 0u) << "RTP over UDP: " << s;
    EXPECT_TRUE(c.Closed());
  }
  {
    Conn c;
    ASSERT_EQ(Login(c).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    const std::string s = c.Ask(Req("SETUP", track, 4, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    const std::string id = Between(s, "Session: ", ";");
    EXPECT_EQ(c.Ask(Req("PLAY", kUrl, 5, "Session: other\r\nRange: npt=0.000-\r\n")).rfind("RTSP/1.0 400", 0), 0u)
        << "another session's PLAY";
    EXPECT_TRUE(c.Closed());
    Conn d;
    ASSERT_EQ(Login(d).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    const std::string s2 = d.Ask(Req("SETUP", track, 4, "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"));
    const std::string id2 = Between(s2, "Session: ", ";");
    EXPECT_EQ(d.Ask(Req("PLAY", kUrl, 5, "Session: " + id2 + "\r\nRange: npt=0.000-\r\n")).rfind("RTSP/1.0 200", 0), 0u);
    const std::string t = d.Ask(Req("TEARDOWN", kUrl, 6, "Session: " + id2 + "\r\n"));
    EXPECT_EQ(t.rfind("RTSP/1.0 200 OK\r\nCSeq: 6\r\nDate: ", 0), 0u) << t;
    EXPECT_TRUE(d.Closed());
  }
}

TEST_F(RtspServerTest, OverlongRequestIsRefused) {
  Conn c;
  ASSERT_TRUE(c.ok());
  std::string req = Req("OPTIONS", kUrl, 1, "X-Pad: " + std::string(9000, 'a') + "\r\n");
  std::string reply;
  ASSERT_TRUE(c.Send(req));
  EXPECT_TRUE(c.Closed(&reply));
  EXPECT_EQ(reply.rfind("RTSP/1.0 400 Bad Request\r\n", 0), 0u) << reply;
}

TEST_F(RtspServerTest, ClientThatConnectsAndClosesIsDropped) {
  {
    Conn c;
    ASSERT_TRUE(c.ok());
  }
  EXPECT_TRUE(testutil::WaitUntil([&] { return SessionFree(0); }, testutil::Bound(20000)));
  Conn c;
  EXPECT_EQ(c.Ask(Req("OPTIONS", kUrl, 1)).rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << "the session serves again";
}

TEST_F(RtspServerTest, SilentClientIsDroppedAfterThirtySeconds) {
  CLK_FakeEnable(CLK_Now(CLOCK_REALTIME));
  Conn c;
  ASSERT_EQ(c.Ask(Req("OPTIONS", kUrl, 1)).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
  CLK_FakeAdvance(29'000'000'000);
  EXPECT_EQ(c.Ask(Req("OPTIONS", kUrl, 2)).rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << "29 s is not yet idle";
  const int64_t from = CLK_MonoNs();
  auto stepped = [from] { return CLK_MonoNs() - from; };
  EXPECT_TRUE(testutil::StepClockUntil([&] { return SessionFree(0) || stepped() >= 40'000'000'000; }, 500'000'000));
  EXPECT_TRUE(SessionFree(0));
  EXPECT_GE(stepped(), 30'000'000'000);
  EXPECT_TRUE(c.Closed());
}

// The server marks new sessions parked, so a connection can come before a
// session's commander first runs; that commander never wakes from a park.
// The hand-over itself must start the connection's idle time, or the
// commander finds it idle since the session began and drops it unanswered.
TEST(RtspSessionTake, TheHandOverStartsTheConnectionsIdleTime) {
  CLK_FakeEnable(CLK_Now(CLOCK_REALTIME));
  CLK_FakeAdvance(int64_t{3600} * 1'000'000'000);  // long after the session began
  auto s = std::make_unique<tRTSPSession>();
  pthread_mutex_init(&s->mutex, nullptr);
  pthread_cond_init(&s->cmd_cond, nullptr);
  for (tRTSPTrack& t : s->tracks) pthread_mutex_init(&t.mutex, nullptr);
  s->thread_state = 1;
  s->run = kRunStopped;
  s->cmd_parked = s->snd_parked = 1;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_TRUE(RTSP_SessionTake(s.get(), fds[0]));
  EXPECT_EQ(s->last_active, CLK_Now(CLOCK_MONOTONIC).tv_sec);
  EXPECT_EQ(s->run, kRunRunning);
  EXPECT_EQ(s->sock, fds[0]);
  EXPECT_FALSE(RTSP_SessionTake(s.get(), fds[1])) << "a running session takes no other";
  for (tRTSPTrack& t : s->tracks) {
    RTSP_FreeTrackRing(&t);
    pthread_mutex_destroy(&t.mutex);
  }
  pthread_cond_destroy(&s->cmd_cond);
  pthread_mutex_destroy(&s->mutex);
  close(fds[0]);
  close(fds[1]);
  CLK_FakeDisable();
}

TEST_F(RtspServerTest, ConnectionBeyondTheSessionsIsClosed) {
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < kRtspServerSessions; ++i) {
    held.push_back(std::make_unique<Conn>());
    ASSERT_EQ(held.back()->Ask(Req("OPTIONS", kUrl, 1)).rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << i;
  }
  testing::internal::CaptureStdout();
  Conn extra;
  ASSERT_TRUE(extra.ok());
  std::string got;
  const bool closed = extra.Closed(&got);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(closed);
  EXPECT_EQ(got, "");
  EXPECT_NE(log.find("Sorry, RTSP connection full, please try again later.\n"), std::string::npos);
  // A freed session takes the next one.
  held.front()->Close();
  EXPECT_TRUE(testutil::WaitUntil([&] { return SessionFree(0); }, testutil::Bound(20000)));
  Conn next;
  EXPECT_EQ(next.Ask(Req("OPTIONS", kUrl, 1)).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
}

TEST_F(RtspServerTest, FfprobeWithAWrongPasswordIsRefused) {
  const testutil::RunResult r =
      testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-rtsp_transport", "tcp", "rtsp://user:wrong@127.0.0.1/video.ch1"}, {},
                    testutil::Bound(30000));
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("401"), std::string::npos) << r.out << r.err;
}

}  // namespace
