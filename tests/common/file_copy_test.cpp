/*
 * Checks copying and moving of files, the progress figure, and the making and removing of parent
 * folders. Paths are given as the board sees them, and each test compares the result with the real
 * files below a temporary root. The tables rebuild their files before each row where a row may
 * move or overwrite them, while the folder table runs its rows in order on one tree. One test
 * needs two separate tmpfs mounts, since only different devices can hold different files with the
 * same inode number.
 */
#include "common/file_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "mountns_util.h"
#include "store/store_state.h"
#include "test_util.h"

namespace {

using testutil::ReadFile;
using testutil::WriteFile;

bool Exists(const testutil::TempRoot& root, const std::string& board_path) {
  // Joined as plain text, because board_path is absolute and the path operator would let it
  // replace the root.
  return access((root.path() + board_path).c_str(), F_OK) == 0;
}

TEST(FileCopy, CopyAndMoveTable) {
  testutil::TempRoot root;
  const std::string data = std::string(3 << 20, 'v') + "tail";  // several blocks and a rest
  // Mode 0 copies and mode 1 moves. When source and target are the same file, by name or through a
  // hard link, a move succeeds without doing anything; deleting the source afterwards would lose
  // the data. The missing source has src_kept false simply because it was never there.
  struct Case {
    const char* what;
    const char* src;
    const char* dst;
    int mode;
    int want;
    bool src_kept;
    bool dst_has_data;  // a new target also gets the source's mode
  } cases[] = {
      {"copy", "/ext_000/a", "/ext_001/a", 0, 0, true, true},
      {"copy over an older file", "/ext_000/a", "/ext_001/old", 0, 0, true, true},
      {"move", "/ext_000/a", "/ext_001/moved", 1, 0, false, true},
      {"parents created", "/ext_000/a", "/ext_002/INDEX/DIR00000001/a", 0, 0, true, true},
      {"move onto itself", "/ext_000/a", "/ext_000/a", 1, 0, true, true},
      {"move onto a hard link", "/ext_000/a", "/ext_000/link", 1, 0, true, true},
      {"relative target", "/ext_000/a", "ext_001/a", 0, -1, true, false},
      {"target begins with a blank", "/ext_000/a", " /ext_001/a", 0, -1, true, false},
      {"null target", "/ext_000/a", nullptr, 0, -1, true, false},
      {"missing source", "/ext_000/none", "/ext_001/b", 0, -1, false, false},
  };
  for (const Case& c : cases) {
    // Both target folders are cleared, so a row cannot pass on a file that an earlier row left,
    // and /ext_002 is truly absent when the parents have to be created.
    std::filesystem::remove_all(root / "ext_001");
    std::filesystem::remove_all(root / "ext_002");
    WriteFile(root / "ext_000/a", data);
    // chmod sets the mode exactly, whatever the umask, so the 0640 expected on a new target is
    // known.
    chmod((root / "ext_000/a").c_str(), 0640);
    WriteFile(root / "ext_001/old", "older and longer text that must not survive the copy");
    // link fails on a name that exists, and the old link may belong to an earlier file, so it is
    // made anew for each row.
    unlink((root / "ext_000/link").c_str());
    link((root / "ext_000/a").c_str(), (root / "ext_000/link").c_str());

    EXPECT_EQ(copy_move_file(c.src, c.dst, c.mode), c.want) << c.what;
    EXPECT_EQ(Exists(root, c.src), c.src_kept) << c.what;
    if (c.src_kept) {
      // The size matters here too: a copy that opened its target for writing before noticing it is
      // the source would leave an empty file.
      EXPECT_EQ(ReadFile(root.path() + c.src), data) << c.what;
    }
    if (c.dst_has_data) {
      EXPECT_EQ(ReadFile(root.path() + c.dst), data) << c.what;
      struct stat st;
      ASSERT_EQ(stat((root.path() + c.dst).c_str(), &st), 0) << c.what;
      // An existing target is left out, as the source's mode is expected only on a new one.
      if (strcmp(c.dst, "/ext_001/old") != 0) {
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
      }
    }
  }
  EXPECT_FALSE(Exists(root, "/ext_001/a"));
}

TEST(FileCopy, ProgressCountsEveryByte) {
  testutil::TempRoot root;
  const std::string data(5 << 20, 'p');
  WriteFile(root / "src", data);
  set_copy_progress(0);
  uint64_t counter = 0;
  EXPECT_EQ(copy_move_file_progress("/src", "/dst", 0, 0, data.size(), &counter), 0);
  EXPECT_EQ(counter, data.size());
  uint32_t pct = 0;
  get_copy_progress(&pct);
  EXPECT_EQ(pct, 100u);

  // Past the announced total the figure is not stored.
  set_copy_progress(7);
  counter = 0;
  // The announced total is half the real one, so the figure would climb to 200 percent. It has to
  // stay within 100 while the copy still runs to the end.
  EXPECT_EQ(copy_move_file_progress("/src", "/dst2", 0, 0, data.size() / 2, &counter), 0);
  get_copy_progress(&pct);
  EXPECT_LE(pct, 100u);
  EXPECT_EQ(ReadFile(root / "dst2"), data);
}

// Two disks number their files alike: the same inode number on another
// disk is another file and must really be copied over.
// A file from another unit's disk never becomes a setuid program here, by
// a copy, a move, or a copy over a target that had the bits.
TEST(FileCopy, CopiesDropSetuidAndSetgid) {
  testutil::TempRoot root;
  // The two special bits are 06000, so 06755 becomes 0755. The /over row ends as 0750 and not
  // 0755: an existing target keeps its own permissions and loses just those bits. The /moved row
  // matters because a plain rename would carry the full mode along.
  struct Case {
    const char* dst;
    int mode;
    mode_t old_dst;  // 0: no target before
    mode_t want;
  } cases[] = {
      {"/copy", 0, 0, 0755},
      {"/moved", 1, 0, 0755},
      {"/over", 0, 06750, 0750},
  };
  for (const Case& c : cases) {
    WriteFile(root / "src", "#!/bin/sh\n");
    // The mode is set after writing, because a write can itself clear the setuid and setgid bits.
    ASSERT_EQ(chmod((root / "src").c_str(), 06755), 0);
    if (c.old_dst) {
      WriteFile(root.path() + c.dst, "old");
      ASSERT_EQ(chmod((root.path() + c.dst).c_str(), c.old_dst), 0);
    }
    EXPECT_EQ(copy_move_file("/src", c.dst, c.mode), 0) << c.dst;
    struct stat st;
    ASSERT_EQ(stat((root.path() + c.dst).c_str(), &st), 0) << c.dst;
    EXPECT_EQ(st.st_mode & 07777, c.want) << c.dst;
    EXPECT_EQ(ReadFile(root.path() + c.dst), "#!/bin/sh\n") << c.dst;
  }
}

TEST(FileCopy, SameInodeNumberOnAnotherDiskIsCopied) {
  std::string why = testutil::EnterTestMountNs();
  if (!why.empty()) GTEST_SKIP() << why;
  testutil::TempRoot root;
  auto m0 = testutil::TestMount::Tmpfs(root / "ext_000", "size=16m");
  auto m1 = testutil::TestMount::Tmpfs(root / "ext_001", "size=16m");
  if (!m0.why().empty() || !m1.why().empty()) GTEST_SKIP() << m0.why() << m1.why();
  WriteFile(root / "ext_000/a", "old recording list");
  WriteFile(root / "ext_001/b", "new recording list");
  struct stat a, b;
  ASSERT_EQ(stat((root / "ext_000/a").c_str(), &a), 0);
  ASSERT_EQ(stat((root / "ext_001/b").c_str(), &b), 0);
  // With different inode numbers the test would pass even if the device were ignored, so it is
  // skipped rather than counted as proof.
  if (a.st_ino != b.st_ino) GTEST_SKIP() << "tmpfs here numbers inodes across mounts";
  ASSERT_NE(a.st_dev, b.st_dev);

  EXPECT_EQ(copy_move_file("/ext_001/b", "/ext_000/a", 0), 0);
  EXPECT_EQ(ReadFile(root / "ext_000/a"), "new recording list");

  // A move across disks copies and deletes.
  EXPECT_EQ(copy_move_file("/ext_001/b", "/ext_000/c", 1), 0);
  EXPECT_EQ(ReadFile(root / "ext_000/c"), "new recording list");
  EXPECT_NE(access((root / "ext_001/b").c_str(), F_OK), 0);
}

TEST(FileCopy, MakeParentDirTable) {
  testutil::TempRoot root;
  WriteFile(root / "ext_000/plain", "a file, not a folder");
  // The path must lie strictly below mp: the mount point itself, a shorter path and another disk
  // are refused. A slash at the end of mp is accepted. The row through /ext_000/plain fails
  // because a file stands where a folder is needed.
  struct Case {
    const char* path;
    const char* mp;
    int want;
    const char* made;  // a folder that must exist afterwards
  } cases[] = {
      {"/ext_000/INDEX/DIR00000001/00000001.idx", "/ext_000", 0, "/ext_000/INDEX/DIR00000001"},
      {"/ext_000/INDEX/DIR00000001/00000002.idx", "/ext_000", 0, "/ext_000/INDEX"},  // existing
      {"/ext_000/x", "/ext_000", 0, nullptr},
      {"/ext_000/x", "/ext_000/", 0, nullptr},  // nothing to make
      {"/a/b/c", "/", 0, "/a/b"},
      {"/ext_000/plain/x/y", "/ext_000", -1, nullptr},
      {nullptr, "/ext_000", -1, nullptr},
      {"/ext_000/x", nullptr, -1, nullptr},
      {"/ext_000/x", "ext_000", -1, nullptr},
      {"/ext_001/x", "/ext_000", -1, nullptr},
      {"/ext_000", "/ext_000", -1, nullptr},
      {"/ext", "/ext_000", -1, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_parent_dir(c.path, c.mp), c.want) << (c.path ? c.path : "NULL");
    if (c.made) {
      EXPECT_TRUE(std::filesystem::is_directory(root.path() + c.made)) << c.made;
    }
  }
  // The last part of a path is taken as the file's name and is not created.
  EXPECT_FALSE(std::filesystem::exists(root / "ext_000/x"));

  // Removal goes deepest first and stops at a folder that is not empty.
  WriteFile(root / "ext_000/INDEX/keep", "");
  EXPECT_EQ(remove_parent_dir("/ext_000/INDEX/DIR00000001/00000001.idx", "/ext_000"), 0);
  EXPECT_FALSE(std::filesystem::exists(root / "ext_000/INDEX/DIR00000001"));
  EXPECT_TRUE(std::filesystem::is_directory(root / "ext_000/INDEX"));
  EXPECT_TRUE(std::filesystem::is_directory(root / "ext_000"));
}

}  // namespace
