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
  chmod((r + "/ro").c_str(), 0555);
  EXPECT_EQ(COM_AtomicWriteFile("/ro/file", "new", 3, 0644), -1);
  chmod((r + "/ro").c_str(), 0755);
  EXPECT_EQ(testutil::ReadFile(r + "/ro/file"), "old");
}

}  // namespace
