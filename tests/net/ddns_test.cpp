// DDNS registration against a python3 HTTP server on 127.0.0.1, in network
// namespaces of the test's own (eth0 a veth with a known MAC): the request
// each brand sends, the results stored for the menus, and brand 243's
// address lookup and update with its Basic login checked by the server.
#include "net/ddns.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <memory>
#include <string>

#include "common/state/state_desc.h"
#include "net/net_install.h"
#include "netns_util.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

// Answers /nic/ipreferrer.php from "lookup", /nic/update from "update" (or
// "badauth" without the expected Basic login) and anything else from
// "register"; appends each path to "requests". The request is read line by
// line: the client's "Accept :" line would end a stricter header parser.
const char kServer[] = R"PY(
import base64, os, socketserver, sys
d, user, pw = sys.argv[1:4]
want = "Basic " + base64.b64encode((user + ":" + pw).encode()).decode()
class H(socketserver.StreamRequestHandler):
    def handle(self):
        lines = []
        while True:
            l = self.rfile.readline()
            if not l or l in (b"\r\n", b"\n"):
                break
            lines.append(l.decode("latin-1").rstrip("\r\n"))
        p = lines[0].split(" ")[1]
        auth = [l.split(":", 1)[1].strip() for l in lines[1:] if l.lower().startswith("authorization:")]
        with open(os.path.join(d, "requests"), "a") as f:
            f.write(p + "\n")
        name = "lookup" if p.startswith("/nic/ipreferrer.php") else "update" if p.startswith("/nic/update") else "register"
        if name == "update" and auth != [want]:
            body = b"badauth"
        else:
            try:
                body = open(os.path.join(d, name), "rb").read()
            except OSError:
                body = b""
        self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
socketserver.ThreadingTCPServer.allow_reuse_address = True
s = socketserver.ThreadingTCPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

class ddns : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(testutil::Sh("ip link add eth0 type veth peer name eth0p && ip link set eth0 address 02:11:22:AA:BB:CC"));
    NET_InstallOps();  // the HTTP client's resolver
    sd_ = DVR_GetStateDesc();
    sd_->brand_id = 0;
    server_ = std::make_unique<testutil::Peer>(
        std::vector<std::string>{"python3", "-c", kServer, dir_.path(), "login7", "zqxwv"}, true);
    if (server_->line().empty()) GTEST_SKIP() << "python3 could not serve";
    const std::string host = "127.0.0.1:" + server_->line();
    Settings("ddns.host.default = " + host + "\nddns.host.brand2 = " + host + "\nddns.lookup_host = " + host +
             "\nddns.domain.brand243 = names.example\n");
    tDdnsParms rec{};
    snprintf(rec.host, sizeof rec.host, "%s", "cam7");
    memcpy(rec.host + kDdnsLoginAt, "login7", 6);
    rec.port = 8080;
    ASSERT_EQ(save_ddns_parms(&rec), 0);
  }
  void TearDown() override {
    server_.reset();
    if (sd_) sd_->brand_id = 0;
  }
  void Settings(const std::string& lines) {
    const std::string path = root_.path() + "/board/settings";
    ASSERT_TRUE(testutil::WriteFile(path, testutil::ReadFile(path) + lines));
    SIM_ReloadSettings();
  }
  void Reply(const char* name, const std::string& body) { ASSERT_TRUE(testutil::WriteFile(dir_.path() + "/" + name, body)); }
  // The paths the server was asked for since the last call.
  std::string Requests() {
    const std::string r = testutil::ReadFile(dir_.path() + "/requests");
    unlink((dir_.path() + "/requests").c_str());
    return r;
  }
  testutil::TempRoot root_;
  testutil::TempDir dir_;
  std::unique_ptr<testutil::Peer> server_;
  StateDesc* sd_ = nullptr;
};

TEST_F(ddns, RegisterRequestAndStoredResults) {
  struct Case {
    std::string reply;
    int result;
  } cases[] = {
      {"<html>Result : Succeeded</html>", 0},
      {"Result : Failed, entry already registered.\n", 1},
      {std::string(35, 'x'), 35},
      {"", -1},
  };
  for (const Case& c : cases) {
    Reply("register", c.reply);
    sd_->ddns_result = 99;
    EXPECT_EQ(DDNS_Update("eth0", "HX 3 20", "1.2 b"), c.result) << c.reply;
    EXPECT_EQ(sd_->ddns_result.load(), c.result) << c.reply;
    EXPECT_EQ(Requests(), "/register.asp?mac=021122aabbcc&name=cam7&port=8080&model=HX_3_20&version=1.2_b\n");
  }
  // An empty model sends no model part; brand 7 uses brand 2's service.
  sd_->brand_id = 7;
  Reply("register", "Result : Succeeded");
  EXPECT_EQ(DDNS_Update("eth0", "", nullptr), 0);
  EXPECT_EQ(Requests(), "/register.asp?mac=021122aabbcc&name=cam7&port=8080\n");
  // No record: nothing is sent and the failure is stored.
  ASSERT_EQ(unlink((root_.path() + "/mtd1/ddns_parms").c_str()), 0);
  EXPECT_EQ(DDNS_Update("eth0", "m", "v"), -1);
  EXPECT_EQ(sd_->ddns_result.load(), -1);
  EXPECT_EQ(Requests(), "");
}

TEST_F(ddns, Brand243LooksUpItsAddressThenUpdatesWithItsLogin) {
  sd_->brand_id = 243;
  ASSERT_TRUE(testutil::WriteFile(root_.path() + "/mtd0/etc/ddns_service", "password=zqxwv\n"));
  Reply("lookup", "exit_code|0\r198.51.100.4\n");
  Reply("update", "nochg good");
  sd_->ddns_result = 77;
  testing::internal::CaptureStdout();
  EXPECT_EQ(DDNS_Update("eth0", "HX 3 20", "1.0"), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find("zqxwv"), std::string::npos) << "the password is never logged";
  EXPECT_EQ(Requests(), "/nic/ipreferrer.php\n/nic/update?hostname=cam7.names.example&myip=198.51.100.4&wildcard=OFF&\n");
  EXPECT_EQ(sd_->ddns_result.load(), 77) << "this brand's result is not stored";

  // No address from the lookup: the update goes out with an empty myip.
  Reply("lookup", "");
  EXPECT_EQ(DDNS_Update("eth0", nullptr, nullptr), 0);
  EXPECT_EQ(Requests(), "/nic/ipreferrer.php\n/nic/update?hostname=cam7.names.example&myip=&wildcard=OFF&\n");
  Reply("update", "nohost");
  EXPECT_EQ(DDNS_Update("eth0", nullptr, nullptr), -1);
  // A wrong login is refused by the service.
  ASSERT_TRUE(testutil::WriteFile(root_.path() + "/mtd0/etc/ddns_service", "password=wrong\n"));
  Reply("update", "good");
  EXPECT_EQ(DDNS_Update("eth0", nullptr, nullptr), -1);
}

TEST_F(ddns, Brand243PasswordFileIsMadeRootOnly) {
  sd_->brand_id = 243;
  DDNS_Update("eth0", nullptr, nullptr);
  struct stat st {};
  ASSERT_EQ(stat((root_.path() + "/mtd0/etc/ddns_service").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = testutil::ReadFile(root_.path() + "/mtd0/etc/ddns_service");
  EXPECT_TRUE(std::regex_match(text, std::regex("password=[a-z]{5}\n"))) << text;
}

TEST(ddns_replies, Readers) {
  char ip[20];
  struct {
    const char* reply;
    const char* ip;
  } lookups[] = {
      {"exit_code|0\r203.0.113.9\r\n", "203.0.113.9"},  // a CR would refuse the update
      {"exit_code|0\r", ""},
      {"exit_code|0\r1234567890123456789012345", "1234567890123456789"},
  };
  for (const auto& c : lookups) {
    DDNS_PublicAddress(c.reply, strlen(c.reply), ip, sizeof ip);
    EXPECT_STREQ(ip, c.ip) << c.reply;
  }
  EXPECT_EQ(DDNS_RegisterResult("abc", 3), 3);
  EXPECT_EQ(DDNS_UpdateResult("nochg good", 10), 0);
  EXPECT_EQ(DDNS_UpdateResult("badauth", 7), -1);
}

}  // namespace
