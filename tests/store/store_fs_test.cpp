// The store's faultable file layer.
#include "store/store_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hal/hal.h"
#include "hal/root_path.h"
#include "test_util.h"

namespace {

class store_fs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, STORE_FsMkdir("/ext_000", 0755));
    ASSERT_EQ(0, STORE_FsMkdir("/ext_000/INDEX", 0755));
  }
  void TearDown() override { STORE_FsClearFaults(); }
  static ssize_t WriteNew(const char* path, const std::string& data) {
    int fd = STORE_FsOpen(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -1;
    ssize_t n = STORE_FsWrite(fd, data.data(), data.size());
    STORE_FsClose(fd);
    return n;
  }
  testutil::TempRoot root_;
};

TEST_F(store_fs, FolderFaultCoversEverythingBeneathOnlyForItsOps) {
  STORE_FsAddFault({.path = "/ext_000/INDEX", .ops = kFsOpen, .err = EIO});
  errno = 0;
  EXPECT_EQ(-1, WriteNew("/ext_000/INDEX/a", "x"));
  EXPECT_EQ(EIO, errno);
  EXPECT_EQ(1, WriteNew("/ext_000/INDEXX", "x"));  // a sibling with a longer name
  struct stat st;
  EXPECT_EQ(0, STORE_FsStat("/ext_000/INDEX", &st));  // stat is not in the mask
}

TEST_F(store_fs, SkipAndTimesBoundTheFault) {
  int id = STORE_FsAddFault({.path = "/ext_000/f", .ops = kFsWrite, .err = ENOSPC, .skip = 1, .times = 1});
  int fd = STORE_FsOpen("/ext_000/f", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(2, STORE_FsWrite(fd, "ab", 2));
  errno = 0;
  EXPECT_EQ(-1, STORE_FsWrite(fd, "cd", 2));
  EXPECT_EQ(ENOSPC, errno);
  EXPECT_EQ(2, STORE_FsWrite(fd, "ef", 2));
  STORE_FsClose(fd);
  EXPECT_EQ(1, STORE_FsFaultHits(id));
  EXPECT_EQ("abef", testutil::ReadFile(root_ / "ext_000/f"));
}

TEST_F(store_fs, ShortTransferMovesOnlyTheGivenBytes) {
  STORE_FsAddFault({.path = "/ext_000/f", .ops = kFsWrite | kFsRead, .kind = StoreFsFaultKind::kShort, .bytes = 3});
  EXPECT_EQ(3, WriteNew("/ext_000/f", "abcdef"));
  int fd = STORE_FsOpen("/ext_000/f", O_RDONLY);
  char buf[8] = {};
  EXPECT_EQ(3, STORE_FsPread(fd, buf, sizeof(buf), 0));
  STORE_FsClose(fd);
  EXPECT_STREQ("abc", buf);
}

TEST_F(store_fs, StopEndsTheProcessAfterThePartialWrite) {
  EXPECT_EXIT(
      {
        STORE_FsAddFault({.path = "/ext_000/f", .ops = kFsWrite, .kind = StoreFsFaultKind::kStop, .bytes = 2});
        WriteNew("/ext_000/f", "abcdef");
      },
      ::testing::ExitedWithCode(kStoreFsStopExit), "");
  EXPECT_EQ("ab", testutil::ReadFile(root_ / "ext_000/f"));
}

TEST_F(store_fs, ListingIsSortedAndRefusesALink) {
  WriteNew("/ext_000/INDEX/DIR00000002", "");
  WriteNew("/ext_000/INDEX/DIR00000001", "");
  std::vector<std::string> names;
  ASSERT_EQ(0, STORE_FsListDir("/ext_000/INDEX", &names));
  EXPECT_EQ((std::vector<std::string>{"DIR00000001", "DIR00000002"}), names);
  ASSERT_EQ(0, symlink((root_ / "ext_000/INDEX").c_str(), (root_ / "ext_000/L").c_str()));
  EXPECT_EQ(-1, STORE_FsListDir("/ext_000/L", &names));
}

// Files opened through a held folder: a regular file of the folder only,
// never a link, a FIFO or a name that leaves the folder.
TEST_F(store_fs, OpenInAFolderKeepsOnlyItsRegularFiles) {
  ASSERT_EQ(1, WriteNew("/ext_000/INDEX/a", "x"));
  ASSERT_EQ(0, symlink((root_ / "ext_000/INDEX/a").c_str(), (root_ / "ext_000/INDEX/l").c_str()));
  ASSERT_EQ(0, mkfifo((root_ / "ext_000/INDEX/f").c_str(), 0644));
  ASSERT_EQ(0, symlink((root_ / "ext_000/INDEX").c_str(), (root_ / "ext_000/L").c_str()));
  EXPECT_EQ(-1, STORE_OpenFolder("/ext_000/L"));
  const int dir = STORE_OpenFolder("/ext_000/INDEX");
  ASSERT_GE(dir, 0);
  const struct {
    const char* name;
    bool opens;
  } cases[] = {{"a", true}, {"l", false}, {"f", false}, {"../INDEX/a", false}, {"..", false}, {"", false}};
  for (const auto& c : cases) {
    const int fd = STORE_OpenCheckedAt(dir, c.name, O_RDONLY);
    EXPECT_EQ(fd >= 0, c.opens) << c.name;
    if (fd >= 0) close(fd);
  }
  close(dir);
}

// Folders kept open between calls: what is read is always the file now at
// the path, a link on the way is still refused, and nothing stays open
// across an unmount.
TEST_F(store_fs, KeptFoldersFollowThePathAndLetGoBeforeAnUnmount) {
  namespace fs = std::filesystem;
  auto read_kept = [](const char* path) {
    const int fd = STORE_OpenKept(path, O_RDONLY);
    if (fd < 0) return std::string("-");
    char buf[16] = {};
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    close(fd);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  ASSERT_EQ(0, STORE_FsMkdir("/ext_000/INDEX/DIR00000001", 0755));
  ASSERT_EQ(3, WriteNew("/ext_000/INDEX/DIR00000001/a", "old"));
  EXPECT_EQ("old", read_kept("/ext_000/INDEX/DIR00000001/a"));
  // The folder purged and made again.
  fs::remove_all(root_ / "ext_000/INDEX/DIR00000001");
  ASSERT_EQ(0, STORE_FsMkdir("/ext_000/INDEX/DIR00000001", 0755));
  ASSERT_EQ(3, WriteNew("/ext_000/INDEX/DIR00000001/a", "new"));
  EXPECT_EQ("new", read_kept("/ext_000/INDEX/DIR00000001/a"));
  // The whole mount point made again.
  fs::remove_all(root_ / "ext_000");
  ASSERT_EQ(0, STORE_FsMkdir("/ext_000", 0755));
  ASSERT_EQ(0, STORE_FsMkdir("/ext_000/INDEX", 0755));
  ASSERT_EQ(0, STORE_FsMkdir("/ext_000/INDEX/DIR00000001", 0755));
  ASSERT_EQ(4, WriteNew("/ext_000/INDEX/DIR00000001/a", "disk"));
  EXPECT_EQ("disk", read_kept("/ext_000/INDEX/DIR00000001/a"));
  // A link on the way, kept folder or not.
  ASSERT_EQ(0, symlink((root_ / "ext_000/INDEX").c_str(), (root_ / "ext_000/L").c_str()));
  EXPECT_EQ("-", read_kept("/ext_000/L/DIR00000001/a"));
  // Another root with the same paths.
  {
    testutil::TempRoot other;
    ASSERT_EQ(0, STORE_FsMkdir("/ext_000", 0755));
    ASSERT_EQ(0, STORE_FsMkdir("/ext_000/INDEX", 0755));
    ASSERT_EQ(0, STORE_FsMkdir("/ext_000/INDEX/DIR00000001", 0755));
    ASSERT_EQ(5, WriteNew("/ext_000/INDEX/DIR00000001/a", "other"));
    EXPECT_EQ("other", read_kept("/ext_000/INDEX/DIR00000001/a"));
  }
  setenv("DVR_ROOT", root_.path().c_str(), 1);
  ROOT_Set(root_.path());
  EXPECT_EQ("disk", read_kept("/ext_000/INDEX/DIR00000001/a"));
  // An unmount finds none of them open (the stand-in board refuses this one).
  const auto open_fds = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const int kept = open_fds();
  hal_umount("/ext_000");
  EXPECT_EQ(open_fds(), kept - 2);  // the folder and its mount point
}

// Files read through descriptors kept between calls: what is read is the
// file now at the path, written in place, renamed over or removed with its
// folder, a link in its place is refused, and an unmount finds none open.
TEST_F(store_fs, KeptFilesReadTheFileNowAtThePath) {
  namespace fs = std::filesystem;
  const char* path = "/ext_000/INDEX/DIR00000001/LOCAL_DB.db";
  auto read_kept = [path] {
    char buf[16] = {};
    const ssize_t n = STORE_PreadKept(path, buf, sizeof buf - 1, 0);
    return n < 0 ? std::string("-") : std::string(buf, static_cast<size_t>(n));
  };
  ASSERT_EQ(0, STORE_FsMkdir("/ext_000/INDEX/DIR00000001", 0755));
  ASSERT_EQ(3, WriteNew(path, "old"));
  EXPECT_EQ("old", read_kept());
  ASSERT_EQ(4, WriteNew(path, "same"));
  EXPECT_EQ("same", read_kept());
  ASSERT_EQ(7, WriteNew("/ext_000/INDEX/DIR00000001/new", "renamed"));
  ASSERT_EQ(0, STORE_FsRename("/ext_000/INDEX/DIR00000001/new", path));
  EXPECT_EQ("renamed", read_kept());
  ASSERT_EQ(0, STORE_FsUnlink(path));
  EXPECT_EQ("-", read_kept());
  ASSERT_EQ(5, WriteNew(path, "again"));
  EXPECT_EQ("again", read_kept());
  fs::remove_all(root_ / "ext_000/INDEX/DIR00000001");
  ASSERT_EQ(0, STORE_FsMkdir("/ext_000/INDEX/DIR00000001", 0755));
  ASSERT_EQ(6, WriteNew(path, "remade"));
  EXPECT_EQ("remade", read_kept());
  ASSERT_EQ(0, STORE_FsUnlink(path));
  ASSERT_EQ(1, WriteNew("/ext_000/INDEX/a", "x"));
  ASSERT_EQ(0, symlink((root_ / "ext_000/INDEX/a").c_str(), (root_ / "ext_000/INDEX/DIR00000001/LOCAL_DB.db").c_str()));
  EXPECT_EQ("-", read_kept());
  ASSERT_EQ(0, STORE_FsUnlink(path));
  ASSERT_EQ(4, WriteNew(path, "kept"));
  EXPECT_EQ("kept", read_kept());
  const auto open_fds = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const int kept = open_fds();
  hal_umount("/ext_000");
  EXPECT_EQ(open_fds(), kept - 3);  // the file, its folder and the mount point
}

}  // namespace
