// The whole program brings its web layer up: on a root prepared with a free
// board web port, the server listens on that port once the recorder is
// ready and answers its forms.
// ctest-labels: web
#include <gtest/gtest.h>

#include <string>

#include "dvr_run.h"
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

}  // namespace
