// The mail worker's SMTP dialogue against an aiosmtpd server on 127.0.0.1
// in the test's own network namespace, plain and with implicit TLS under a
// test CA: delivery, refusals, the greeting's zone, certificate checks and
// a peer that speaks no TLS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/byte_codec.h"
#include "common/clock.h"
#include "net/dns_resolver.h"
#include "net/mail_info.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

// Keeps each message as msg<N> in the folder; accepts the account
// "alarm"/"s3cret:pw"; refuses recipients beginning with "refuse".
const std::string kSmtpPeer = std::string(DVR_SOURCE_DIR) + "/tests/net/fixtures/smtp_peer.py";

// Greets like a mail server but keeps every byte it receives in "raw".
const char kRawServer[] = R"PY(
import os, socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[2])))
s.listen(4)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    c.sendall(b"220 plain ESMTP\r\n")
    got = b""
    try:
        while True:
            b = c.recv(4096)
            if not b:
                break
            got += b
    except OSError:
        pass
    open(os.path.join(sys.argv[1], "raw"), "wb").write(got)
    open(os.path.join(sys.argv[1], "raw.done"), "w").close()
    c.close()
)PY";

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A complete mail as the sender expects it: headers, an empty line, the text, and the line with a
// single dot that ends the data in SMTP. WriteBody looks for the first "+0000", so that text must
// not occur before the Date header.
constexpr char kBody[] =
    "From: alarm <alarm@mail.test>\r\nTo: ops <ops@example.com>\r\nSubject: DVR Alarm Notification\r\n"
    "Date: Mon, 01 Mar 2010 10:00:00 +0000\r\n\r\n<html>alarm</html>\r\n.\r\n";

// Drives Mail_SendMail directly with a hand-made MailInfo, without the ring, the worker or
// Mail_Content. As the configuration points into the fixture's buffers, a test changes the
// recipient, password, port or TLS switch by writing to the member.
class mail_smtp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the servers bind fixed ports, which are free in the test's own
    // namespace. A skip here leaves out the test body but TearDown still runs, so that has to cope
    // with a half-made fixture.
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    CLK_FakeEnable({1267437600, 0});
    CLK_FakeAutoAdvance(true);
    info_.cfg.pRcpt = rcpt_;
    info_.cfg.pAUTH = &auth_;
    info_.cfg.pAUTH_SRV = srv_;
    info_.cfg.pAUTH_PORT = &port_;
    info_.cfg.pAUTH_ID = "alarm";
    info_.cfg.pAUTH_PW = pw_;
    info_.cfg.pSSL = &ssl_;
    strcpy(rcpt_, "ops@example.com");
    strcpy(srv_, "127.0.0.1");
    strcpy(pw_, "s3cret:pw");
  }
  void TearDown() override {
    // Closes the body a test left open. A test that closes it itself must set the pointer to null
    // or open a new one, or the file would be closed twice.
    if (info_.Body) fclose(info_.Body);
    CLK_FakeDisable();
  }
  // The ident is the text of the server's greeting. The cert is a path without its ending, to
  // which .crt and .key belong as MakeCa writes them; without one the server speaks plain SMTP. A
  // failed ASSERT leaves just this helper, and the calling test goes on.
  void StartSmtp(const std::string& ident, const std::string& cert = "") {
    server_ = std::make_unique<testutil::Peer>(
        std::vector<std::string>{"/usr/bin/python3", kSmtpPeer, dir_.path(), "2525", ident, cert}, true);
    ASSERT_EQ(server_->line(), "ready") << "aiosmtpd did not start";
  }
  // The body file as the builder leaves it, the zone text remembered.
  void WriteBody() {
    // Mode w+ empties a body left by an earlier case and lets the sender read the same handle that
    // was written.
    info_.Body = fopen((dir_ / "body").c_str(), "w+");
    ASSERT_NE(info_.Body, nullptr);
    fputs(kBody, info_.Body);
    info_.BodyLen = static_cast<long>(strlen(kBody));
    // Offset of the zone's sign from the start of the file, here 123: the three header lines take
    // 31, 27 and 33 bytes, and the date up to the zone takes 32.
    info_.ZonePos = static_cast<long>(strstr(kBody, "+0000") - kBody);
  }
  // A test CA and a server certificate for the names of san signed by it,
  // as <dir>/<name>.crt and .key.
  void MakeCa(const std::string& name, const std::string& san = "DNS:mail.test,IP:127.0.0.1") {
    const std::string d = dir_.path();
    ASSERT_TRUE(testutil::Sh("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
                             "-ca -keyout " + name + "-ca.key -out " + name + "-ca.crt 2>/dev/null"));
    // The names go in through a file at signing time, since openssl x509 does not take them over
    // from the request by itself. The file is written anew on each call.
    ASSERT_TRUE(testutil::Sh("cd " + d + " && printf 'subjectAltName=" + san + "\\n' > san && " +
                             "openssl req -newkey rsa:2048 -nodes -subj /CN=mail.test -keyout " + name +
                             ".key -out " + name + ".csr 2>/dev/null && openssl x509 -req -in " + name +
                             ".csr -CA " + name + "-ca.crt -CAkey " + name + "-ca.key -CAcreateserial -days 2 " +
                             "-extfile san -out " + name + ".crt 2>/dev/null"));
  }
  std::string Message(int n = 0) { return testutil::ReadFile(dir_ / ("msg" + std::to_string(n))); }

  testutil::TempDir dir_;
  std::unique_ptr<testutil::Peer> server_;
  MailInfo info_;
  char rcpt_[64] = {};
  char srv_[64] = {};
  char pw_[32] = {};
  // With 0 the mail goes to the configured server with a login, with 1 straight to the recipient's
  // domain; the value 2 is used below as a wrong setting.
  uint8_t auth_ = 0;
  be16 port_ = 2525;
  uint8_t ssl_ = 0;
};

TEST_F(mail_smtp, PlainDeliveryWithAuthKeepsTheMessageAndNoSecretInTheLog) {
  StartSmtp("ESMTP ready");
  WriteBody();
  testing::internal::CaptureStdout();
  const int rc = Mail_SendMail(&info_);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << log;
  const std::string msg = Message();
  EXPECT_NE(msg.find("Subject: DVR Alarm Notification"), std::string::npos) << msg;
  EXPECT_NE(msg.find("<html>alarm</html>"), std::string::npos);
  EXPECT_NE(log.find("pAUTH = ON"), std::string::npos);
  EXPECT_NE(log.find("result = 0"), std::string::npos);
  // The 9 password bytes become 12 characters and a terminator. The log is searched for this form
  // too, because AUTH LOGIN sends the password as base64 and a printed command would reveal it.
  char pw64[32];
  COM_Base64Encode(pw64, reinterpret_cast<const uint8_t*>(pw_), static_cast<int>(strlen(pw_)));
  EXPECT_EQ(log.find(pw_), std::string::npos);
  EXPECT_EQ(log.find(pw64), std::string::npos);
  EXPECT_EQ(log.find("YWxhcm0"), std::string::npos);  // the account's base64
}

// Without an account the mail goes to the server without a login.
TEST_F(mail_smtp, AnEmptyAccountSendsNoLogin) {
  server_ = std::make_unique<testutil::Peer>(
      std::vector<std::string>{"/usr/bin/python3", kSmtpPeer, dir_.path(), "2525", "ESMTP ready", "", "open"}, true);
  ASSERT_EQ(server_->line(), "ready");
  // auth_ stays 0, so the log still says ON; it is the empty account that makes the sender leave
  // out the login.
  info_.cfg.pAUTH_ID = "";
  pw_[0] = '\0';
  WriteBody();
  testing::internal::CaptureStdout();
  const int rc = Mail_SendMail(&info_);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << log;
  EXPECT_NE(log.find("pAUTH = ON"), std::string::npos);
  EXPECT_NE(Message().find("<html>alarm</html>"), std::string::npos) << log;
}

// One case fails at the login and the other, with a good login, at the recipient. Both must end in
// -1, keep the password out of the log and leave no message at the server.
TEST_F(mail_smtp, RefusalsFailTheMail) {
  StartSmtp("ESMTP ready");
  struct {
    const char* rcpt;
    const char* pw;
  } cases[] = {{"ops@example.com", "wrong"}, {"refused@example.com", "s3cret:pw"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rcpt + std::string(" ") + c.pw);
    strcpy(rcpt_, c.rcpt);
    strcpy(pw_, c.pw);
    // Each case gets a fresh body and closes it at the end of the loop, so no case depends on
    // where the one before stopped reading.
    WriteBody();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Mail_SendMail(&info_), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("result = -1"), std::string::npos) << log;
    EXPECT_EQ(log.find(c.pw), std::string::npos);
    fclose(info_.Body);
    info_.Body = nullptr;
  }
  EXPECT_FALSE(Exists(dir_ / "msg0"));
}

// An address with a line end would add its own commands: the one here
// would reach the peer as a recipient it refuses, in a line of its own.
TEST_F(mail_smtp, AnAddressWithALineEndSendsNothing) {
  StartSmtp("ESMTP ready");
  // A carriage return or a line feed alone must be caught as well as the pair.
  for (const char* end : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(testutil::Hex(end, strlen(end)));
    // The ">" closes the first address and the sender's own ">" would close the second, so that
    // between the brackets of RCPT TO the text would read as two complete commands. With its 48
    // characters at most it fits into rcpt_.
    snprintf(rcpt_, sizeof rcpt_, "ops@example.com>%sRCPT TO:<refuse-me@example.com", end);
    WriteBody();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Mail_SendMail(&info_), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("command refused: a line end inside it"), std::string::npos) << log;
    fclose(info_.Body);
    info_.Body = nullptr;
  }
  // The second recipient begins with "refuse", so the peer would have noted it. A missing file
  // shows that the command did not arrive.
  EXPECT_FALSE(Exists(dir_ / "refusals"));
  EXPECT_FALSE(Exists(dir_ / "msg0"));
}

// A zone in the server's greeting is taken over as it stands, even an odd one such as -0330.
// Without one the recipient's domain decides: .jp gives +0900, while .com leaves +0000. Just the
// five zone characters change; the clock time stays 10:00:00.
TEST_F(mail_smtp, GreetingZonePatchesTheDateHeader) {
  struct {
    const char* ident;
    const char* rcpt;
    const char* date;
  } cases[] = {
      {"ESMTP Mon, 1 Mar 2010 10:00:00 +0800", "ops@example.com", "Date: Mon, 01 Mar 2010 10:00:00 +0800"},
      {"ESMTP ready", "ops@example.jp", "Date: Mon, 01 Mar 2010 10:00:00 +0900"},
      {"ESMTP ready", "ops@example.com", "Date: Mon, 01 Mar 2010 10:00:00 +0000"},
      {"ESMTP Mon, 1 Mar 2010 10:00:00 -0330", "ops@example.com", "Date: Mon, 01 Mar 2010 10:00:00 -0330"},
  };
  // The server is started again for each greeting but keeps using the same folder, where its
  // message numbers go on, so case n is looked up as msg n.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ident);
    StartSmtp(c.ident);
    strcpy(rcpt_, c.rcpt);
    WriteBody();
    ASSERT_EQ(Mail_SendMail(&info_), 0);
    EXPECT_NE(Message(n).find(c.date), std::string::npos) << Message(n);
    ++n;
    fclose(info_.Body);
    info_.Body = nullptr;
    // Ends the server so that the next one can bind port 2525.
    server_.reset();
  }
}

// The server keeps one certificate while the client's settings change: the right CA passes,
// another CA and the system store both fail, and with checking off even the wrong CA passes.
TEST_F(mail_smtp, TlsChecksTheServerCertificate) {
  MakeCa("good");
  // No server uses this certificate; its CA serves as one that did not sign the server's.
  MakeCa("other");
  StartSmtp("ESMTP ready", dir_ / "good");
  struct {
    const char* host;
    const char* ca;  // "" the system store
    int verify;
    int rc;
  } cases[] = {
      {"127.0.0.1", "good-ca.crt", 1, 0},   {"127.0.0.1", "other-ca.crt", 1, -1}, {"127.0.0.1", "", 1, -1},
      {"127.0.0.1", "other-ca.crt", 0, 0},
  };
  ssl_ = 1;
  // Counts delivered mails and is thus the number of the next message. After the loop it is 2, and
  // a missing msg2 shows that the two refused connections delivered nothing.
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.ca + " " + std::to_string(c.verify));
    strcpy(srv_, c.host);
    info_.tls.verify = c.verify;
    snprintf(info_.tls.ca_file, sizeof(info_.tls.ca_file), "%s", c.ca[0] ? (dir_ / c.ca).c_str() : "");
    WriteBody();
    EXPECT_EQ(Mail_SendMail(&info_), c.rc);
    if (c.rc == 0) {
      EXPECT_NE(Message(sent).find("<html>alarm</html>"), std::string::npos);
      ++sent;
    }
    fclose(info_.Body);
    info_.Body = nullptr;
  }
  EXPECT_FALSE(Exists(dir_ / ("msg" + std::to_string(sent))));
  // A certificate of the right CA for another name.
  server_.reset();
  // This CA is the one the client is told to trust, but the certificate names elsewhere.test alone
  // while srv_ is still 127.0.0.1. So the failure comes from the name check and not from the
  // signature.
  MakeCa("elsewhere", "DNS:elsewhere.test");
  StartSmtp("ESMTP ready", dir_ / "elsewhere");
  info_.tls.verify = 1;
  snprintf(info_.tls.ca_file, sizeof(info_.tls.ca_file), "%s", (dir_ / "elsewhere-ca.crt").c_str());
  WriteBody();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Mail_SendMail(&info_), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("SSL_connect() fail"), std::string::npos);
  EXPECT_FALSE(Exists(dir_ / ("msg" + std::to_string(sent))));
}

// With implicit TLS the client must finish the handshake before any SMTP. The peer answers with a
// plain greeting, which is no TLS record, so the handshake fails and no command may follow in
// clear text.
TEST_F(mail_smtp, TlsToAServerWithoutTlsSendsNoSmtp) {
  server_ = std::make_unique<testutil::Peer>(
      std::vector<std::string>{"/usr/bin/python3", "-c", kRawServer, dir_.path(), "2525"}, true);
  ASSERT_EQ(server_->line(), "ready");
  ssl_ = 1;
  // With checking off, a failure here cannot be put down to the certificate.
  info_.tls.verify = 0;
  WriteBody();
  EXPECT_EQ(Mail_SendMail(&info_), -1);
  // The peer creates raw.done after it has written raw, so waiting for it keeps the test from
  // reading half a file.
  ASSERT_TRUE(testutil::WaitUntil([&] { return Exists(dir_ / "raw.done"); }));
  const std::string raw = testutil::ReadFile(dir_ / "raw");
  EXPECT_EQ(raw.find("AUTH"), std::string::npos);
  EXPECT_EQ(raw.find("MAIL"), std::string::npos);
  EXPECT_EQ(raw.find("EHLO"), std::string::npos);
}

TEST_F(mail_smtp, DirectDeliveryGoesToTheDomainsMailExchanger) {
  testutil::TempRoot root;
  // Points the resolver at the dnsmasq started below; the file lies under the test root, so the
  // system's own settings are untouched.
  testutil::WriteFile(root.path() + "/etc/resolv.conf", "nameserver 127.0.0.1\n");
  testutil::Peer dns({"dnsmasq", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--pid-file=",
                      "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53", "--user=root", "--group=root",
                      "--local=/test/", "--mx-host=direct.test,mx.direct.test,10",
                      "--host-record=mx.direct.test,127.0.0.1", "--host-record=ready.test,127.0.0.1"});
  DNS_Entry e[DNS_MAX_ENTRIES];
  // dnsmasq prints no ready line to wait for, so the test asks for a name made for this purpose
  // until an answer comes.
  ASSERT_TRUE(testutil::WaitUntil([&] { return DNS_GetA("ready.test", e) == 0; }));
  server_ = std::make_unique<testutil::Peer>(
      std::vector<std::string>{"/usr/bin/python3", kSmtpPeer, dir_.path(), "2525", "ESMTP ready", "", "open"}, true);
  ASSERT_EQ(server_->line(), "ready");
  auth_ = 1;  // no account: straight to the recipient's domain
  strcpy(rcpt_, "ops@direct.test");
  WriteBody();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Mail_SendMail(&info_), 0);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("pAUTH = OFF"), std::string::npos) << log;
  EXPECT_NE(Message().find("<html>alarm</html>"), std::string::npos) << log;
  EXPECT_EQ(log.find("AUTH LOGIN"), std::string::npos);

  strcpy(rcpt_, "ops@nowhere.test");  // neither MX nor address
  fclose(info_.Body);
  WriteBody();
  testing::internal::CaptureStdout();
  EXPECT_NE(Mail_SendMail(&info_), 0);
  log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("nowhere.test : lookup failed!"), std::string::npos) << log;
  // The mail must fail at the lookup, before any attempt to connect.
  EXPECT_EQ(log.find("Mail_ConnectIP"), std::string::npos) << log;
  EXPECT_FALSE(Exists(dir_ / "msg1"));
}

// No server is started, so setting 0 fails at connect(), while 2 is neither ON nor OFF and is
// refused with its own message. Neither case gets as far as sending the mail, so both can share
// one body.
TEST_F(mail_smtp, NoServerOrWrongSettingFails) {
  WriteBody();
  struct {
    uint8_t auth;
    const char* want;
  } cases[] = {{0, "connect() error!"}, {2, "Check AUTH SMTP ON/OFF ==>WRONG!!"}};
  for (const auto& c : cases) {
    auth_ = c.auth;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Mail_SendMail(&info_), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(c.want), std::string::npos) << log;
  }
}

}  // namespace
