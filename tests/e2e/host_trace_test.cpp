// ctest-labels: net;export
// Nothing outside the root: the recorder runs from an empty working folder
// with /tmp, /var/tmp and /dev/shm fresh in a mount namespace of the test's
// own, records, mails an alarm with a clip of the recording (an export of
// its own) and stops on SIGTERM. No folder has gained a file, and no
// process the recorder started still runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/power.h"
#include "dvr_run.h"
#include "mail_setup.h"
#include "mountns_util.h"
#include "netns_util.h"
#include "survivors.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

TEST(HostTrace, MailAndExportLeaveNothingOutsideTheRoot) {
  std::string why = testutil::EnterTestMountNs();
  if (!why.empty()) GTEST_SKIP() << why;
  why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  testutil::TestMount mounts[] = {testutil::TestMount::Tmpfs("/tmp", "size=2g"),
                                  testutil::TestMount::Tmpfs("/var/tmp", "size=64m"),
                                  testutil::TestMount::Tmpfs("/dev/shm", "size=64m")};
  for (const testutil::TestMount& m : mounts)
    if (!m.why().empty()) GTEST_SKIP() << m.why();
  // The root and the working folder are the test's, and the only names it makes in /tmp.
  unsetenv("TMPDIR");
  testutil::TempDir inbox;
  e2e::g_mail_clip = true;
  e2e::g_smtp_port = testutil::FreePort();
  ASSERT_NE(e2e::g_smtp_port, 0);
  testutil::Peer smtp({"/usr/bin/python3", e2e::kMailPeer, inbox.path(), std::to_string(e2e::g_smtp_port)}, true);
  ASSERT_EQ(smtp.line(), "ready");
  const std::set<std::string> tmp_before = Names("/tmp");
  {
    e2e::Recorder rec("enc.size = 176x120\n", {"--guioff"}, e2e::StoreMailConfig);
    ASSERT_TRUE(rec.WaitReady());
    ASSERT_TRUE(rec.WaitRecording()) << rec.Console({"rec"}).out;
    ASSERT_TRUE(e2e::AlarmMailArrives(rec, inbox.path())) << rec.Log();
    EXPECT_NE(testutil::ReadFile(inbox / "msg0").find(".avi"), std::string::npos) << "the mail carries no clip";
    kill(rec.pid(), SIGTERM);
    EXPECT_EQ(rec.WaitExit(), PWR_EXIT_KILLED);
    EXPECT_TRUE(rec.CwdEmpty());
    EXPECT_EQ(e2e::SurvivorsAfterEnd(rec.root()), "");
    // /tmp holds the root and the working folder besides what was there.
    std::set<std::string> gained;
    for (const std::string& n : Names("/tmp"))
      if (!tmp_before.count(n) && n != fs::path(rec.root()).filename().string()) gained.insert(n);
    ASSERT_EQ(gained.size(), 1u);
    EXPECT_TRUE(fs::is_empty("/tmp/" + *gained.begin())) << *gained.begin();
  }
  EXPECT_EQ(Names("/var/tmp"), std::set<std::string>{});
  EXPECT_EQ(Names("/dev/shm"), std::set<std::string>{});
}

}  // namespace
