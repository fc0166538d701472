// The whole program finds a NAS unit on its second interface: the recorder
// runs in a network namespace of the test's own whose eth1 is joined by a
// veth pair to a peer namespace, where our discovery server answers as a
// unit of kind "NAS"; the start-up's NAS search lists it.
// ctest-labels: net
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/net_info.h"
#include "dvr_run.h"
#include "hal/root_path.h"
#include "net/discovery.h"
#include "netns_util.h"
#include "sim/board.h"
#include "sim/board_prepare.h"
#include "test_util.h"

namespace {

TEST(Discovery, StartupNasSearchHearsThePeer) {
  const std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  testutil::TempDir peer;
  SIM_PrepareRoot(peer.path());
  ASSERT_TRUE(testutil::WriteFile(peer.path() + "/etc/Proj", "NAS\n"));
  ASSERT_TRUE(testutil::WriteFile(peer.path() + "/etc/Model", "NAS-4\n"));
  const std::string root = peer.path();
  testutil::NetnsChild child("eth1", "eth0", "ip addr add 10.9.1.2/24 brd + dev eth0 && ip link set eth0 up", [root] {
    const int log = open((root + "/dm.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(log, 1);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("DVR_ROOT", root.c_str(), 1);
    ROOT_Set(root);
    SIM_ReloadSettings();
    tDMConfig cfg{};
    snprintf(cfg.pCfgFile, sizeof cfg.pCfgFile, "/mtd1/dm.conf");
    DM_Server(nullptr, nullptr, &cfg);
  });
  ASSERT_TRUE(child.ok()) << child.why();
  ASSERT_TRUE(testutil::Sh("ip addr add 10.9.1.1/24 brd + dev eth1 && ip link set eth1 up"));

  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.LogHas("found 1 devices")) << rec.Log();
  EXPECT_TRUE(rec.WaitReady()) << rec.Log();
}

}  // namespace
