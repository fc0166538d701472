// The router port check against a python check server on 127.0.0.1:23 in
// a network namespace of the test's own: the request's bytes, the three
// answers, a short reply, silence and a server that cannot be resolved.
#include "net/router_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "netns_util.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

// Keeps each request in "request" and answers with the text of "mode";
// "silent" keeps the connection open without a word.
const char kRouterServer[] = R"PY(
import os, socket, sys
d = sys.argv[1]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 23))
s.listen(8)
print("ready", flush=True)
held = []
while True:
    c, _ = s.accept()
    req = b""
    while len(req) < 12:
        b = c.recv(12 - len(req))
        if not b:
            break
        req += b
    with open(os.path.join(d, "request.tmp"), "wb") as f:
        f.write(req)
    os.rename(os.path.join(d, "request.tmp"), os.path.join(d, "request"))
    mode = open(os.path.join(d, "mode")).read()
    if mode == "silent":
        held.append(c)
    else:
        c.sendall(mode.encode())
        c.close()
)PY";

// The server process and the test talk through files in dir_: the test writes "mode" to choose the
// answer and reads back "request". root_ holds the board's own settings.
class router_check : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    // A non-empty reason means the namespace could not be entered. The test is then skipped, as
    // the server needs port 23 there.
    if (!why.empty()) GTEST_SKIP() << why;
    // The check takes the host from this setting but not its port: the server that answers listens
    // on 23, not 8080.
    Settings("ddns.host.default = 127.0.0.1:8080\n");
  }
  // The script prints "ready" after listen(), so once a line has arrived a connection will be
  // accepted.
  void StartServer() {
    server_ = std::make_unique<testutil::Peer>(std::vector<std::string>{"python3", "-c", kRouterServer, dir_.path()}, true);
    ASSERT_FALSE(server_->line().empty()) << "python3 could not listen";
  }
  // Lines are added at the end, so a key may occur twice. The last test relies on the later
  // ddns.host.default being the one in force.
  void Settings(const std::string& lines) {
    const std::string path = root_.path() + "/board/settings";
    ASSERT_TRUE(testutil::WriteFile(path, testutil::ReadFile(path) + lines));
    SIM_ReloadSettings();
  }
  testutil::TempRoot root_;
  testutil::TempDir dir_;
  std::unique_ptr<testutil::Peer> server_;
};

// 40 32 is "@2", port 80 goes out as 50 00, the address keeps its high byte first, and three zeros
// follow. The twelfth byte is the XOR of the eleven before it, here 0x26, which brings the whole
// request to zero.
TEST(router_request, PortLowByteFirstAndAZeroXor) {
  uint8_t req[kRouterRequestLen];
  ROUTER_BuildRequest(80, 0x01020304, req);
  EXPECT_EQ(testutil::Hex(req, 11), "4032500001020304000000");
  uint8_t x = 0;
  for (uint8_t b : req) x ^= b;
  EXPECT_EQ(x, 0);
  // These bytes XOR to 0x70, yet the result must be 0, because the second byte is '3' and not '2'.
  const uint8_t other[12] = {'@', '3', 1, 2};
  EXPECT_EQ(ROUTER_CheckByte(other), 0);
  // Replies must match in full and in case: one character short, lower case or empty all give -5.
  struct {
    std::string reply;
    int result;
  } replies[] = {{"__Success__", 0}, {"Fail_Attemp", -3}, {"Overloading", -4}, {"__Success_", -5}, {"__success__", -5},
                 {"", -5}};
  for (const auto& r : replies)
    EXPECT_EQ(ROUTER_ReplyResult(r.reply.data(), static_cast<int>(r.reply.size())), r.result) << r.reply;
}

TEST_F(router_check, AnswersOfTheCheckServer) {
  StartServer();
  // An ASSERT inside StartServer() leaves that helper only, so the test has to stop itself.
  if (HasFatalFailure()) return;
  struct {
    const char* mode;
    int result;
  } cases[] = {{"__Success__", 0}, {"Fail_Attemp", -3}, {"Overloading", -4}, {"__Success_", -5}};
  for (const auto& c : cases) {
    ASSERT_TRUE(testutil::WriteFile(dir_.path() + "/mode", c.mode));
    // Removes the previous case's request, which could otherwise pass for this one. The server
    // renames the new file into place before it answers, so it is complete once a reply has come.
    unlink((dir_.path() + "/request").c_str());
    EXPECT_EQ(CheckPortByApServer(80), c.result) << c.mode;
    const std::string req = testutil::ReadFile(dir_.path() + "/request");
    ASSERT_EQ(req.size(), 12u) << c.mode;
    // The length is given because the port's high byte is a NUL that would end a plain string.
    // Bytes 4 to 7 are not compared here.
    EXPECT_EQ(req.substr(0, 4), std::string("@2\x50\x00", 4));
    EXPECT_EQ(req.substr(8, 3), std::string(3, '\0'));
    uint8_t x = 0;
    for (char b : req) x ^= static_cast<uint8_t>(b);
    EXPECT_EQ(x, 0);
  }
}

TEST_F(router_check, SilenceUnreachableAndUnresolvable) {
  StartServer();
  if (HasFatalFailure()) return;
  // The wait is set to two seconds, and the printed message must name that same number.
  Settings("router.reply_wait = 2\n");
  ASSERT_TRUE(testutil::WriteFile(dir_.path() + "/mode", "silent"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckPortByApServer(8080), -6);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Client recv timeout 2 seconds"), std::string::npos);

  server_->Stop();
  EXPECT_EQ(CheckPortByApServer(8080), -1) << "nobody listens";

  // The .invalid domain is reserved and has no addresses. Its result, -7, must differ from the -1
  // of a refused connection.
  Settings("ddns.host.default = check.invalid\n");
  unlink((root_.path() + "/etc/resolv.conf").c_str());
  EXPECT_EQ(CheckPortByApServer(8080), -7);
}

}  // namespace
