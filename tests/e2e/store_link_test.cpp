// The recorder on a disk whose IMAGE folder is a link out of the root: the
// mount sets the link aside, the disk records within a minute, nothing is
// made outside and the log stays quiet.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "disk_run.h"
#include "e2e_records.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(RecorderStoreLink, ALinkedImageFolderIsSetAsideAndTheDiskRecords) {
  testutil::TempDir outside;
  e2e::DiskRun run("enc.size = 176x120\n", "size=48m", [&](const std::string& disk) {
    ASSERT_EQ(symlink(outside.path().c_str(), (disk + "/IMAGE").c_str()), 0);
  });
  if (!run.why().empty()) GTEST_SKIP() << run.why();
  ASSERT_GT(run.pid(), 0);
  const std::string& disk = run.disk();

  // The record thread drops 15 s of start-up frames before it records.
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::ReadRecords(disk, true).records > 0; }, 90000))
      << testutil::ReadFile(run.log()).substr(0, 4000);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(disk + "/IMAGE")));
  EXPECT_TRUE(fs::is_symlink(disk + "/ASIDE-IMAGE-0"));
  EXPECT_TRUE(fs::is_empty(outside.path()));

  int st = 0;
  ASSERT_TRUE(run.Stop(30000, &st));
  const std::string log = testutil::ReadFile(run.log());
  EXPECT_EQ(Count(log, "is not a folder: set aside"), 1u);
  EXPECT_LT(Count(log, "record_open_file() returns"), 100u);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(e2e::ReadRecords(disk, true).faults.empty());
}

}  // namespace
