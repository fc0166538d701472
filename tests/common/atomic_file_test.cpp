/*
 * Tests replacing a file atomically and clearing up after interrupted saves, on real files under a
 * temporary root. The functions under test get paths such as /mtd0, while the test reaches the
 * same files with the root's path in front.
 */
#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test_util.h"

namespace {

TEST(AtomicFile, ReplacesThroughLinkKeepingIt) {
  testutil::TempRoot root;
  const std::string r = root.path();
  testutil::WriteFile(r + "/mtd1/interfaces", "old");
  std::filesystem::create_directories(r + "/etc/network");
  ASSERT_EQ(symlink((r + "/mtd1/interfaces").c_str(), (r + "/etc/network/interfaces").c_str()), 0);
  ASSERT_EQ(COM_AtomicWriteFile("/etc/network/interfaces", "new!", 4, 0600), 0);
  // A rename onto the link itself would leave a plain file here and "old" in mtd1.
  EXPECT_TRUE(std::filesystem::is_symlink(r + "/etc/network/interfaces"));
  EXPECT_EQ(testutil::ReadFile(r + "/mtd1/interfaces"), "new!");
  struct stat st;
  ASSERT_EQ(stat((r + "/mtd1/interfaces").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailureKeepsOldBytes) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  testutil::TempRoot root;
  const std::string r = root.path();
  testutil::WriteFile(r + "/ro/file", "old");
  // Without write permission on the folder no new file can be made in it; 0755 is restored
  // afterwards so that its contents can be deleted.
  chmod((r + "/ro").c_str(), 0555);
  EXPECT_EQ(COM_AtomicWriteFile("/ro/file", "new", 3, 0644), -1);
  chmod((r + "/ro").c_str(), 0755);
  EXPECT_EQ(testutil::ReadFile(r + "/ro/file"), "old");
}

// What a save killed before its rename leaves is removed; the settings and
// names that only look alike stay.
TEST(AtomicFile, LeftoversOfAKilledSaveAreRemoved) {
  testutil::TempRoot root;
  const std::string r = root.path();
  // Only ".tmp" plus exactly six letters or digits at the end of the name goes: "A1b2" is too
  // short, "-1b2C3" has a dash, and ".txt" follows the last.
  const struct {
    const char* name;
    bool stays;
  } files[] = {
      {"config_data", true},           {"config_data.tmpA1b2C3", false}, {"rtsp_config.tmpzzzzzz", false},
      {"config_data.tmp", true},       {"config_data.tmpA1b2", true},    {"config_data.tmp-1b2C3", true},
      {"notes.tmpA1b2C3.txt", true},
  };
  for (const auto& f : files) testutil::WriteFile(r + "/mtd0/" + f.name, "x");
  ASSERT_EQ(symlink((r + "/mtd0/config_data").c_str(), (r + "/mtd0/link.tmpAAAAAA").c_str()), 0);
  EXPECT_EQ(COM_RemoveAtomicLeftovers("/mtd0"), 2);
  for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(r + "/mtd0/" + f.name), f.stays) << f.name;
  EXPECT_TRUE(std::filesystem::is_symlink(r + "/mtd0/link.tmpAAAAAA")) << "a link is nobody's temporary file";
  EXPECT_EQ(COM_RemoveAtomicLeftovers("/no_such"), -1);
}

}  // namespace
