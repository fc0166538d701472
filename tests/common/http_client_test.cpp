// ctest-labels: net-common
#include "common/http_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/http_net.h"
#include "common/md5.h"
#include "common/random_bytes.h"
#include "net/dns_resolver.h"
#include "net/net_install.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

using testutil::Peer;

// A peer that keeps every raw request (req-<n> in its folder) and answers
// as its mode says, leaving the connection open as a keep-alive server does.
const char kPeerScript[] = R"PY(
import socket, sys, threading
addr, ports, mode, folder = sys.argv[1], sys.argv[2].split(","), sys.argv[3], sys.argv[4]
count = [0]
lock = threading.Lock()

def read_request(c):
    data = b""
    while b"\r\n\r\n" not in data:
        more = c.recv(4096)
        if not more:
            return data
        data += more
    head, _, body = data.partition(b"\r\n\r\n")
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            want = int(line.split(b":")[1])
            while len(body) < want:
                body += c.recv(4096)
    return data

def answer(req):
    if mode == "small":
        return b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
    if mode == "empty":
        return b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
    if mode == "long":
        body = bytes(ord("a") + i % 26 for i in range(20000))
        return b"HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + body
    if mode == "digest":
        if b"Authorization:" not in req:
            return (b'HTTP/1.1 401 Unauthorized\r\nSet-Cookie: sid=c00kie\r\nWWW-Authenticate: Digest realm="cam", '
                    b'qop="auth,auth-int", nonce="n0nce", opaque="0paque"\r\nContent-Length: 0\r\n\r\n')
        return b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
    if mode == "flood":
        return b"HTTP/1.1 200 OK\r\n\r\n" + b"x" * (5 << 20)

def serve(c):
    req = read_request(c)
    with lock:
        count[0] += 1
        n = count[0]
    with open("%s/req-%d" % (folder, n), "wb") as f:
        f.write(req)
    reply = answer(req)
    try:
        for i in range(0, len(reply), 3000):
            c.sendall(reply[i:i + 3000])
    except OSError:
        return
    while c.recv(4096):
        pass
    c.close()

def listen(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, int(port)))
    s.listen(8)
    return s

socks = [listen(p) for p in ports]
open(folder + "/ready", "w").close()
def accept_loop(s):
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()
for s in socks[1:]:
    threading.Thread(target=accept_loop, args=(s,), daemon=True).start()
accept_loop(socks[0])
)PY";

// These lines are compared byte for byte, so the space before the colon in "Accept : " counts. The
// tests put the request line before them and Host after them.
const char kRequestHead[] =
    "Accept : */*\r\nAccept-Language: *\r\nAccept-Encoding: *\r\n"
    "User-Agent: $Id: COMMON 6129 2010-11-24 10:33:54Z vek $\r\n";

// Gives each test its own name server and temporary folders. A test that needs an HTTP server
// calls StartPeer first, then reads back what the client sent through Request and Requests.
class HttpClient : public testing::Test {
 protected:
  void SetUp() override {
    std::string why = testutil::EnterTestNetns();
    // A skip in SetUp also keeps the test body from running, so nothing touches the network
    // outside the namespace.
    if (!why.empty()) GTEST_SKIP() << why;
    // Installed again for every test, because one of them takes the lookup away.
    NET_InstallOps();
    testutil::WriteFile(dir_ / "peer.py", kPeerScript);
    // With -k dnsmasq stays in the foreground, so Peer holds the running process itself. --local
    // keeps names under test from being forwarded, so nosuch.test fails here, while cam.test leads
    // to the loopback address.
    peers_.push_back(std::make_unique<Peer>(std::vector<std::string>{
        "dnsmasq", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--pid-file=",
        "--listen-address=127.0.0.53", "--bind-interfaces", "--port=53", "--user=root",
        "--group=root", "--local=/test/", "--address=/cam.test/127.0.0.1"}));
    // The address must be the one dnsmasq listens on above.
    testutil::WriteFile(root_.path() + "/etc/resolv.conf", "nameserver 127.0.0.53\n");
    // A name looked up before dnsmasq listens fails at once.
    DNS_Entry e[DNS_MAX_ENTRIES];
    ASSERT_TRUE(testutil::WaitUntil([&] { return DNS_GetA("cam.test", e) == 0; }));
  }

  // The script creates "ready" once all its ports listen, so waiting for that file is enough to
  // connect. Start one peer per test: a second would find the old "ready" file and overwrite
  // req-1.
  void StartPeer(const std::string& mode, const std::string& ports = "80,8080") {
    peers_.push_back(std::make_unique<Peer>(std::vector<std::string>{
        "python3", dir_ / "peer.py", "127.0.0.1", ports, mode, dir_.path()}));
    ASSERT_TRUE(testutil::WaitUntil([&] { return access((dir_ / "ready").c_str(), F_OK) == 0; }));
  }

  // Requests are numbered from 1. The peer closes the file before it answers, so the request can
  // be read as soon as the client has its reply.
  std::string Request(int n) { return testutil::ReadFile(dir_ / ("req-" + std::to_string(n))); }
  // Counts up to the first number that has no file: with req-1 and req-2 present the result is 2.
  int Requests() {
    int n = 0;
    while (access((dir_ / ("req-" + std::to_string(n + 1))).c_str(), F_OK) == 0) ++n;
    return n;
  }

  testutil::TempRoot root_;
  testutil::TempDir dir_;
  // Declared last and so destroyed first, while the folders the peers work in still exist.
  std::vector<std::unique_ptr<Peer>> peers_;
};

// The Authorization fields of a request, by name, quotes removed.
std::map<std::string, std::string> DigestFields(const std::string& req) {
  std::map<std::string, std::string> f;
  size_t at = req.find("Authorization: Digest ");
  if (at == std::string::npos) return f;
  // 22 is the length of "Authorization: Digest ", so the line starts at the first parameter name
  // and stops before the line end.
  std::string line = req.substr(at + 22, req.find("\r\n", at) - at - 22);
  size_t pos = 0;
  while (pos < line.size()) {
    // Expects every value in quotes, with none inside it. For nc="00000001", eq is 2 and q2 is 12,
    // so the value is the 8 characters from 4. An empty value works too, as the search starts on
    // its closing quote.
    size_t eq = line.find('=', pos), q2 = line.find('"', eq + 2);
    f[line.substr(pos, eq - pos)] = line.substr(eq + 2, q2 - eq - 2);
    // Skips the closing quote and the comma; parameters are expected without a space between them.
    pos = q2 + 2;
  }
  return f;
}

std::string Md5(const std::string& s) {
  // 32 hex digits and a terminating zero.
  char hex[33] = {0};
  COM_MakeBufMD5(hex, s.data(), s.size());
  return hex;
}

// The lookup is net's: until net installs it, no host resolves and nothing goes out.
TEST_F(HttpClient, NothingResolvesBeforeNetInstallsTheLookup) {
  StartPeer("small");
  HTTP_ResetNetOps();
  char* reply = nullptr;
  // Even a numeric address goes through the lookup, so this call fails although the peer is
  // listening.
  EXPECT_EQ(COM_GetHttpContent("127.0.0.1:8080/cgi/status", &reply, nullptr), -1);
  free(reply);
  EXPECT_EQ(Requests(), 0);
  NET_InstallOps();
  reply = nullptr;
  // The same URL now works, which shows that the lookup alone stopped the first call. The result
  // counts the 5 bytes of "hello" and the terminating zero.
  EXPECT_EQ(COM_GetHttpContent("127.0.0.1:8080/cgi/status", &reply, nullptr), 6);
  free(reply);
  EXPECT_EQ(Requests(), 1);
}

TEST_F(HttpClient, RequestsGoOutByteForByte) {
  StartPeer("small");
  char* reply = nullptr;
  EXPECT_EQ(COM_GetHttpContentWithCookie("127.0.0.1:8080/cgi/status?x=1", &reply, nullptr, "sid=42"), 6);
  EXPECT_STREQ(reply, "hello");
  free(reply);
  // The Host line carries the port, and the cookie comes last, before the blank line.
  EXPECT_EQ(Request(1), std::string("GET /cgi/status?x=1 HTTP/1.1\r\n") + kRequestHead +
                            "Host: 127.0.0.1:8080\r\nConnection: Keep-Alive\r\nCookie: sid=42\r\n\r\n");

  HttpAuth basic{};
  basic.type = HTTP_AUTH_BASIC;
  strcpy(basic.user, "user");
  strcpy(basic.password, "pass");
  reply = nullptr;
  EXPECT_EQ(COM_PostHttpContent("cam.test/set", &reply, &basic, "A=1&B=2", nullptr), 6);
  free(reply);
  // The POST goes out as HTTP/1.0, and Host names port 80 though the URL has none. The length 7 is
  // that of "A=1&B=2", and the Basic value is the base64 form of user:pass.
  EXPECT_EQ(Request(2), std::string("POST /set HTTP/1.0\r\n") + kRequestHead +
                            "Host: cam.test:80\r\ncontent-length: 7\r\nConnection: Keep-Alive\r\n"
                            "Authorization: Basic dXNlcjpwYXNz\r\n\r\nA=1&B=2");

  reply = nullptr;
  EXPECT_EQ(COM_GetHttpContent("cam.test", &reply, nullptr), 6);
  free(reply);
  // A URL without a path asks for "/".
  EXPECT_EQ(Request(3).substr(0, 16), "GET / HTTP/1.1\r\n");
  EXPECT_NE(Request(3).find("Host: cam.test:80\r\n"), std::string::npos);
}

TEST_F(HttpClient, ReplyLengths) {
  StartPeer("empty", "80");
  char* reply = nullptr;
  int64_t t0 = CLK_MonoMs();
  // An empty body gives 0, not 1: there is no buffer, so no terminating zero is counted.
  EXPECT_EQ(COM_GetHttpContent("127.0.0.1/none", &reply, nullptr), 0);
  EXPECT_EQ(reply, nullptr);
  // The peer holds the connection open: the 6-s budget must not be what ended the call.
  EXPECT_LT(CLK_MonoMs() - t0, 3000);
}

TEST_F(HttpClient, SmallBodyEndsOnItsLength) {
  StartPeer("small", "80");
  char* reply = nullptr;
  int64_t t0 = CLK_MonoMs();
  EXPECT_EQ(COM_GetHttpContent("127.0.0.1/five", &reply, nullptr), 6);
  // The peer does not close after answering, so a quick return means the client stopped at
  // Content-Length.
  EXPECT_LT(CLK_MonoMs() - t0, 3000);
  // Comparing 6 bytes takes in the terminating zero, which a plain string comparison would not
  // see.
  EXPECT_EQ(std::string(reply, 6), std::string("hello\0", 6));
  free(reply);
}

TEST_F(HttpClient, LongBodyComesWholeWithTheHeader) {
  StartPeer("long", "80");
  char* reply = nullptr;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n";
  int n = COM_GetHttpContentWithHeader("127.0.0.1/big", &reply, nullptr);
  // The header is 42 bytes, so the result is 42 + 20000 + 1 = 20043. The peer sends in pieces of
  // at most 3000 bytes, so the client has to join them. The checks below index into the reply and
  // need this length to hold.
  ASSERT_EQ(n, static_cast<int>(head.size()) + 20000 + 1);
  EXPECT_EQ(std::string(reply, head.size()), head);
  // The last body byte: 19999 % 26 is 5, so it must be 'f'.
  EXPECT_EQ(reply[head.size() + 19999], 'a' + 19999 % 26);
  free(reply);
}

TEST_F(HttpClient, DigestChallengeThenCountedAnswers) {
  StartPeer("digest", "80");
  HttpAuth auth{};
  auth.type = HTTP_AUTH_DIGEST;
  strcpy(auth.user, "admin");
  strcpy(auth.password, "secret");
  char* reply = nullptr;
  // One call makes two requests here: the first draws the 401, the second answers it. The result 3
  // is "ok" and the terminating zero.
  EXPECT_EQ(COM_GetHttpContent("127.0.0.1/cgi?a=1", &reply, &auth), 3);
  EXPECT_STREQ(reply, "ok");
  free(reply);
  reply = nullptr;
  // The same auth object is passed again because it carries the challenge over, so this call
  // answers at once without a new 401.
  EXPECT_EQ(COM_GetHttpContent("127.0.0.1/cgi?a=1", &reply, &auth), 3);
  free(reply);

  ASSERT_EQ(Requests(), 3) << "one challenge, then two answers on its nonce";
  EXPECT_EQ(Request(1).find("Authorization"), std::string::npos);
  auto first = DigestFields(Request(2)), second = DigestFields(Request(3));
  // The server offers "auth,auth-int", and the client must settle on auth.
  EXPECT_EQ(first["qop"], "auth");
  EXPECT_EQ(first["nc"], "00000001");
  // The count goes up with each request on the same nonce, while the client nonce has to be new
  // each time.
  EXPECT_EQ(second["nc"], "00000002");
  EXPECT_EQ(first["algorithms"], "MD5");
  EXPECT_EQ(first["opaque"], "0paque");
  EXPECT_EQ(first["uri"], "/cgi?a=1");
  EXPECT_EQ(first["cnonce"].size(), 32u);
  EXPECT_NE(first["cnonce"], second["cnonce"]);
  for (auto* f : {&first, &second}) {
    // The client nonce is random, so the expected response is worked out from the fields of the
    // request itself. The first hash covers user, realm and password, the second the method and
    // the URI with its query.
    std::string ha1 = Md5("admin:cam:secret"), ha2 = Md5("GET:/cgi?a=1");
    EXPECT_EQ((*f)["response"], Md5(ha1 + ":n0nce:" + (*f)["nc"] + ":" + (*f)["cnonce"] + ":auth:" + ha2));
  }
  // The parameters keep their order on the wire.
  EXPECT_NE(Request(2).find("Authorization: Digest username=\"admin\",realm=\"cam\",nonce=\"n0nce\","
                            "uri=\"/cgi?a=1\",cnonce=\""), std::string::npos);
}

TEST_F(HttpClient, ReplyOverItsCapIsRefused) {
  StartPeer("flood", "80");
  char* reply = nullptr;
  // The peer sends 5 << 20 = 5242880 bytes without a Content-Length, so just the client's own cap
  // can end the read. No partial buffer may be handed back.
  EXPECT_EQ(COM_GetHttpContent("127.0.0.1/flood", &reply, nullptr), -1);
  EXPECT_EQ(reply, nullptr);
}

TEST_F(HttpClient, ChallengeAndCookiesStayOutOfTheLog) {
  StartPeer("digest", "80");
  HttpAuth auth{};
  auth.type = HTTP_AUTH_DIGEST;
  strcpy(auth.user, "admin");
  strcpy(auth.password, "secret");
  char* reply = nullptr;
  // Capturing must be ended by GetCapturedStdout, so the checks in between are EXPECTs, which do
  // not leave the test early.
  testing::internal::CaptureStdout();
  EXPECT_EQ(COM_GetHttpContent("127.0.0.1/cgi", &reply, &auth), 3);
  std::string log = testing::internal::GetCapturedStdout();
  free(reply);
  // Covers the cookie, nonce and opaque value from the peer, and the account's password.
  for (const char* secret : {"c00kie", "n0nce", "0paque", "secret"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

// Without random bytes there is no client nonce: nothing goes out rather
// than a nonce a listener could guess.
TEST_F(HttpClient, NoRandomBytesNoDigestAnswer) {
  StartPeer("digest", "80");
  HttpAuth auth{};
  auth.type = HTTP_AUTH_DIGEST;
  strcpy(auth.user, "admin");
  strcpy(auth.password, "secret");
  // The replacement stays in force for the whole process until COM_ResetRandomOps, so it is undone
  // right after the call, before the remaining checks.
  COM_RandomOps()->getrandom = [](void*, size_t, unsigned) -> ssize_t {
    errno = ENOSYS;
    return -1;
  };
  char* reply = nullptr;
  EXPECT_EQ(COM_GetHttpContent("127.0.0.1/cgi", &reply, &auth), -1);
  COM_ResetRandomOps();
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(Requests(), 1) << "the challenge only";
}

TEST_F(HttpClient, InjectionIsRefusedBeforeSending) {
  StartPeer("small", "80");
  HttpAuth quote{};
  quote.type = HTTP_AUTH_DIGEST;
  strcpy(quote.user, "ad\"min");
  // The cases break a line in the URL with CRLF and with a bare LF, break one in the cookie, and
  // put a quote in the user name, where it would end the quoted Digest parameter early.
  struct { const char* url; const char* cookie; HttpAuth* auth; } cases[] = {
      {"127.0.0.1/a\r\nX-Evil: 1", nullptr, nullptr},
      {"127.0.0.1/a\nGET /b HTTP/1.1", nullptr, nullptr},
      {"127.0.0.1/a", "sid=1\r\nX-Evil: 1", nullptr},
      {"127.0.0.1/a", nullptr, &quote},
  };
  for (const auto& c : cases) {
    char* reply = nullptr;
    EXPECT_EQ(COM_GetHttpContentWithCookie(c.url, &reply, c.auth, c.cookie), -1) << c.url;
    EXPECT_EQ(reply, nullptr);
  }
  // Zero also means that the quoted user name stops the call before the first request, the one
  // that would go out without credentials.
  EXPECT_EQ(Requests(), 0);
}

TEST_F(HttpClient, UnknownNameMakesNoConnection) {
  StartPeer("small", "80");
  char* reply = nullptr;
  // The peer is listening on port 80, so the count of zero below comes from the failed lookup.
  EXPECT_EQ(COM_GetHttpContent("nosuch.test/x", &reply, nullptr), -1);
  EXPECT_EQ(Requests(), 0);
}

TEST_F(HttpClient, FailedSendHidesPasswords) {
  testing::internal::CaptureStdout();
  char* reply = nullptr;
  // Nothing listens on port 81, so the connection is refused and the client logs the path it could
  // not send.
  EXPECT_EQ(COM_GetHttpContent("127.0.0.1:81/cgi?user=a&pwd=abc&Password=x&MDKEY=k9&q=1", &reply, nullptr), -1);
  std::string log = testing::internal::GetCapturedStdout();
  // A masked value ends at the next "&", so user and q remain readable in the log.
  EXPECT_NE(log.find("Fail to send [/cgi?user=a&pwd=***&Password=***&MDKEY=***&q=1]"), std::string::npos) << log;
  EXPECT_EQ(log.find("abc"), std::string::npos);
  EXPECT_EQ(log.find("k9"), std::string::npos);
}

TEST(HttpContentLength, Table) {
  // The third case must not read on into the next line and return 9. In the fifth the value is not
  // followed by a line end, so it does not count as complete.
  struct { const char* data; int want; } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 1234},
      {"HTTP/1.1 200 OK\r\ncontent-length:7\r\n\r\n", 7},
      {"HTTP/1.1 200 OK\r\nContent-Length: \r\nX: 9\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\nContent-Type: a\r\n\r\n", -1},
      {"Content-Length:5", -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", INT_MAX},  // no wrap past int
  };
  for (const auto& c : cases)
    EXPECT_EQ(COM_GetContentLength(c.data, strlen(c.data)), c.want) << c.data;
}

}  // namespace

namespace {

// A real Digest server: lighttpd with mod_auth, compared with curl --digest.
TEST_F(HttpClient, LighttpdDigestAgreesWithCurl) {
  int port = testutil::FreeTcpPort();
  testutil::WriteFile(dir_ / "www/index.html", "camera page");
  // An htdigest line holds user, realm and the hash of user:realm:password. The realm must equal
  // the one in auth.require, or no password would match.
  testutil::WriteFile(dir_ / "htdigest", "admin:cam:" + Md5("admin:cam:secret") + "\n");
  testutil::WriteFile(dir_ / "lighttpd.conf",
                      "server.document-root = \"" + dir_ / "www" + "\"\n"
                      "server.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(port) + "\n"
                      "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                      "auth.backend = \"htdigest\"\n"
                      "auth.backend.htdigest.userfile = \"" + dir_ / "htdigest" + "\"\n"
                      "auth.require = (\"/\" => (\"method\" => \"digest\", \"realm\" => \"cam\","
                      " \"require\" => \"valid-user\"))\n"
                      // The cameras' servers take "Accept : */*"; strict lighttpd answers 400.
                      "server.http-parseopts = (\"header-strict\" => \"disable\")\n");
  // With -D lighttpd stays in the foreground as Peer's own process.
  peers_.push_back(std::make_unique<Peer>(
      std::vector<std::string>{"lighttpd", "-D", "-f", dir_ / "lighttpd.conf"}));
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
  // Drops the page and returns just the status code as text.
  auto curl = [&](const std::string& pass) {
    return testutil::Run({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--digest",
                          "-u", "admin:" + pass, base}).out;
  };
  // Until the server listens, curl prints 000, so this loop also waits for the start.
  ASSERT_TRUE(testutil::WaitUntil([&] { return curl("secret") == "200"; }));
  // Makes sure the server does refuse a bad password, as the comparison below would mean little if
  // everything got 200.
  EXPECT_EQ(curl("wrong"), "401");

  std::string url = "cam.test:" + std::to_string(port) + "/index.html";
  for (const char* pass : {"secret", "wrong"}) {
    HttpAuth auth{};
    auth.type = HTTP_AUTH_DIGEST;
    strcpy(auth.user, "admin");
    strcpy(auth.password, pass);
    char* reply = nullptr;
    // The variant with the header is used because the status line is checked. A refused password
    // still yields a reply, the server's 401, so the result is positive in both rounds.
    ASSERT_GT(COM_GetHttpContentWithHeader(url.c_str(), &reply, &auth), 0) << pass;
    std::string text = reply;
    free(reply);
    std::string want = curl(pass) == "200" ? "HTTP/1.1 200" : "HTTP/1.1 401";
    EXPECT_EQ(text.substr(0, 12), want) << pass;
    // The page text must be there with a 200 and must not be there with a 401.
    EXPECT_EQ(text.find("camera page") != std::string::npos, want == "HTTP/1.1 200") << pass;
  }
}

}  // namespace
