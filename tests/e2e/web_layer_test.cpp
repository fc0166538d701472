// The whole program brings its web layer up: on a root prepared with a free
// board web port, the server listens on that port once the recorder is
// ready and answers its forms; with the port taken, it records on and says
// why it has no web server.
// ctest-labels: web
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "dvr_run.h"
#include "sim/board_prepare.h"
#include "test_util.h"

namespace {

TEST(web_startup_e2e, TheServerListensOnTheBoardsPortOnceTheRecorderIsReady) {
  e2e::Recorder rec("", {"--guioff"});
  const int port = rec.web_port();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(rec.LogHas("RMT_Create() is DONE")) << rec.Log();
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();
  EXPECT_TRUE(rec.LogHas("We're alive - Calling maStartServers()", 1000)) << rec.Log();
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  const testutil::RunResult known = testutil::Run({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url + "/UpgradeStatus.get"});
  EXPECT_EQ(known.out, "200");
  const testutil::RunResult unknown =
      testutil::Run({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url + "/relay.get"});
  EXPECT_EQ(unknown.out, "404");
  // Digest guards the protected folder before any handler runs.
  const testutil::RunResult guarded =
      testutil::Run({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url + "/auth/config.get"});
  EXPECT_EQ(guarded.out, "401");
}

TEST(web_startup_e2e, APortTakenLeavesTheRecorderRunningAndSaysWhy) {
  int taken = -1;
  e2e::Recorder rec("", {"--guioff"}, [&](const std::string& root) {
    const int port = SIM_StoreWebPort(root, 0);
    taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(taken, 1) != 0) taken = -1;
  });
  ASSERT_GE(taken, 0);
  const std::string failed = rec.root() + "/var/run/web.failed";
  ASSERT_TRUE(testutil::WaitUntil([&] { return !testutil::ReadFile(failed).empty(); }, 120000)) << rec.Log();
  EXPECT_EQ(testutil::ReadFile(failed), "it cannot listen on its port\n");
  EXPECT_TRUE(rec.LogHas("Can't start the server: it cannot listen on its port", 1000)) << rec.Log();
  // The recorder goes on: its record thread starts and the board still answers it.
  EXPECT_TRUE(rec.LogHas("RecThread[0] start")) << rec.Log();
  EXPECT_EQ(kill(rec.pid(), 0), 0);
  EXPECT_EQ(rec.Console({"ping"}).out, "pong\n");
  close(taken);
}

}  // namespace
