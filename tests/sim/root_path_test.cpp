/*
 * Checks how board paths turn into host paths below a temporary root, and that the file calls
 * built on this lookup keep to it. Reads may fall through to the host's own files where the root
 * holds no copy. Writes stay in the root, save for /dev/null, and a path that climbs out resolves
 * to an empty string. Each test makes its own root first and builds its expected paths from it.
 */
#include "hal/root_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "test_util.h"

namespace {

TEST(RootPath, ResolutionTable) {
  testutil::TempRoot root(false);
  const std::string r = root.path();
  // Planted before the lookups run: the /proc/cmdline row expects the root's copy, while
  // /proc/meminfo, not planted, goes to the host.
  testutil::WriteFile(r + "/proc/cmdline", "nvr=8\n");
  struct Case {
    std::string board;
    std::string want;
  } cases[] = {
      {"/mtd0/config_data", r + "/mtd0/config_data"},
      {"/tmp/x", r + "/tmp/x"},
      {"/var/run/board.sock", r + "/var/run/board.sock"},
      {"/dev/ttyS1", r + "/dev/ttyS1"},
      {"/proc/self/stat", "/proc/self/stat"},
      {"/proc/meminfo", "/proc/meminfo"},
      {"/proc/cmdline", r + "/proc/cmdline"},  // the board's file shadows the host's
      {"/proc/sys/vm/dirty_background_ratio", r + "/proc/sys/vm/dirty_background_ratio"},
      {"/dev/null", "/dev/null"},
      {"/bin/sh", "/bin/sh"},
      // Relative paths are read from the board's "/", not our working folder.
      {"relative/file", r + "/relative/file"},
      {"./a/../b", r + "/b"},
      {r + "/mtd1/x", r + "/mtd1/x"},  // already resolved
      // ".." is folded first, so it never reaches past a shadowing rule.
      {"/mtd0/../etc/f", r + "/etc/f"},
      {"/mtd0//x/./y/", r + "/mtd0/x/y/"},
      {"/mtd1/.gnupg/.", r + "/mtd1/.gnupg/."},  // "the folder's contents" stays so
      {r + "/mtd1/.gnupg/.", r + "/mtd1/.gnupg/."},
      {"/tmp/../proc/meminfo", "/proc/meminfo"},
      {"/proc/../proc/sys/kernel/x", r + "/proc/sys/kernel/x"},
      // Leaving the root: refused, every call fails on "".
      {"/mtd0/../../etc/f", ""},
      {"/mtd0/../../../../etc/f", ""},
      {"../etc/f", ""},
      {r + "/../x", ""},
      {r + "/mtd0/../../x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ROOT_Path(c.board.c_str()), c.want) << c.board;

  char small[8];
  // The board path alone has 17 characters, so the result cannot fit in 8 bytes: the call must
  // fail rather than hand back a cut path.
  EXPECT_EQ(ROOT_Resolve("/mtd0/config_data", small, sizeof(small)), -1);
  char big[4096];
  // Room is ample here, so the climb is what fails: /mtd0 uses up the first "..", and the second
  // leaves the root.
  EXPECT_EQ(ROOT_Resolve("/mtd0/../../etc/passwd", big, sizeof(big)), -1);
  EXPECT_FALSE(ROOT_Inside("/mtd0/../../etc"));
  EXPECT_TRUE(ROOT_Inside("/mtd0/../etc"));
  EXPECT_EQ(ROOT_BoardPath((r + "/mtd0/a").c_str()), "/mtd0/a");
}

TEST(RootPath, WritesNeverFallThroughToTheKernel) {
  testutil::TempRoot root(false);
  EXPECT_EQ(ROOT_ResolveForWrite("/proc/loadavg"), root.path() + "/proc/loadavg");
  EXPECT_EQ(ROOT_ResolveForWrite("/sys/class/x"), root.path() + "/sys/class/x");
  ROOT_Mkdir("/sys", 0755);
  int fd = ROOT_Open("/sys/probe", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(access((root.path() + "/sys/probe").c_str(), F_OK), 0);
}

// A test or the recorder that plants or removes a program or a device
// file by its board path must never reach the host's.
TEST(RootPath, WritesNeverReachTheHostsProgramsOrDeviceNames) {
  testutil::TempRoot root(false);
  const std::string r = root.path();
  struct Case {
    const char* board;
    std::string read, write;
  } cases[] = {
      {"/sbin/e2fsck", "/sbin/e2fsck", r + "/sbin/e2fsck"},
      {"/usr/bin/gpg", "/usr/bin/gpg", r + "/usr/bin/gpg"},
      {"/bin/../usr/lib/x", "/usr/lib/x", r + "/usr/lib/x"},
      {"/dev/null", "/dev/null", "/dev/null"},  // "2>/dev/null" stays harmless
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ROOT_Path(c.board), c.read) << c.board;
    EXPECT_EQ(ROOT_ResolveForWrite(c.board), c.write) << c.board;
  }
  ASSERT_EQ(ROOT_Mkdir("/sbin", 0755), 0);
  int fd = ROOT_Open("/sbin/e2fsck", O_WRONLY | O_CREAT | O_TRUNC, 0755);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(access((r + "/sbin/e2fsck").c_str(), F_OK), 0);
  EXPECT_EQ(ROOT_Path("/sbin/e2fsck"), r + "/sbin/e2fsck");  // planted: now the root's wins
  fd = ROOT_Open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  // Writes resolve /dev/null to the host's own node, so its removal has to fail and the node must
  // still be there afterwards.
  EXPECT_NE(ROOT_Unlink("/dev/null"), 0);
  EXPECT_EQ(access("/dev/null", F_OK), 0);

  // With no root set, a write lookup gives "" and the open fails, while a read still finds the
  // host's program.
  ROOT_Set("");
  EXPECT_EQ(ROOT_ResolveForWrite("/sbin/e2fsck"), "");
  EXPECT_LT(ROOT_Open("/usr/bin/x", O_WRONLY | O_CREAT, 0644), 0);
  EXPECT_EQ(ROOT_Path("/sbin/e2fsck"), "/sbin/e2fsck");
  ROOT_Set(r);
}

TEST(RootPath, NoCallLeavesTheRoot) {
  testutil::TempRoot root(false);
  const std::string outside = root.path() + "-outside";
  ASSERT_TRUE(testutil::WriteFile(outside, "host"));
  // For a root /tmp/a this is "/mtd0/../../a-outside", which would fold to /tmp/a-outside. That
  // name begins with the root's own text, so a prefix check that ignores the "/" after the root
  // would let it through.
  const std::string up = "/mtd0/../../" + outside.substr(outside.rfind('/') + 1);
  EXPECT_LT(ROOT_Open(up.c_str(), O_WRONLY | O_TRUNC), 0);
  EXPECT_EQ(ROOT_Fopen(up.c_str(), "w"), nullptr);
  EXPECT_NE(ROOT_Unlink(up.c_str()), 0);
  // The open with O_TRUNC, the "w" mode and the unlink would each have destroyed this text.
  EXPECT_EQ(testutil::ReadFile(outside), "host");
  unlink(outside.c_str());
}

TEST(RootPath, HostFileShadowedByRoot) {
  testutil::TempRoot root(false);
  EXPECT_EQ(ROOT_Path("/dev/urandom"), "/dev/urandom");
  // The same path gives a new answer once the copy exists, so a lookup must not be remembered from
  // before.
  testutil::WriteFile(root.path() + "/dev/urandom", "fixed");
  EXPECT_EQ(ROOT_Path("/dev/urandom"), root.path() + "/dev/urandom");
}

}  // namespace
