/*
 * Checks the disk figures: sizes as text, partition sizes, reserved memory, the export folder's
 * total and the free space of a mount point. The first tests plant small files under a temporary
 * root, which stands in for the board's file tree, and compare the answers with what was planted.
 * The last two mount real tmpfs file systems below that root and take statfs on the same folder as
 * the reference; they are skipped when no mount can be made. The write-test switch and its flag
 * live outside the calls to harddisk_info, so each of these two tests sets the switch itself.
 */
#include "common/disk_space.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "hal/root_path.h"
#include "mountns_util.h"
#include "test_util.h"

namespace {

using testutil::TestMount;

constexpr uint64_t kGiB = 1ull << 30;

TEST(DiskSpace, SizeToText) {
  // A unit changes exactly at its power of 1024: 1023 stays in Bytes, 1024 becomes KB. GB is the
  // largest unit used here, so 5000 GB does not move on to a higher one.
  struct Case {
    uint64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 Bytes"},          {1023, "1023 Bytes"},        {1024, "1.000 KB"},
      {1536, "1.500 KB"},      {1048575, "1023.999 KB"},    {3u << 20 | 1 << 19, "3.500 MB"},
      {1610612736, "1.500 GB"}, {20 * kGiB + 1, "20.000 GB"},  // thousandths truncated
      {5000 * kGiB, "5000.000 GB"},
  };
  for (const Case& c : cases) {
    char text[kSizeTextMax];
    EXPECT_EQ(size_to_text(c.bytes, text), 0);
    EXPECT_STREQ(text, c.want) << c.bytes;
  }
}

TEST(DiskSpace, PartitionSizeByExactName) {
  testutil::TempRoot root;
  testutil::WriteFile(root / "proc/partitions",
                      "major minor  #blocks  name\n\n"
                      "   8        0  976762584 sda\n"
                      "   8       10     204800 sda10\n"
                      "   8        1    1048576 sda1\n");
  // The table counts blocks of 1024 bytes, hence the factor. "da1" is the tail of "sda1" and must
  // not match, just as "sda1" must not match the start of "sda10".
  struct Case {
    const char* name;
    int want;
    uint64_t bytes;
  } cases[] = {
      {"sda1", 0, 1048576ull * 1024},  // not the sda10 line listed first
      {"sda10", 0, 204800ull * 1024},
      {"sda", 0, 976762584ull * 1024},
      {"sdb1", -1, 7},  // absent: left as the caller set it
      {"da1", -1, 7},
  };
  for (const Case& c : cases) {
    uint64_t bytes = 7;
    EXPECT_EQ(get_partition_block_size(c.name, &bytes), c.want) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
  EXPECT_EQ(get_partition_block_size(nullptr, nullptr), -1);
}

TEST(DiskSpace, ReservedMemoryFromKernelCommandLine) {
  testutil::TempRoot root;
  // Only mem= as a word of its own counts: "highmem=64M" contains the same letters but gives 56,
  // the same answer as a line without it.
  struct Case {
    const char* cmdline;
    uint32_t want;
  } cases[] = {
      {"console=ttyS0,115200 mem=100M root=/dev/mtdblock2\n", 28},
      {"console=ttyS0,115200 root=/dev/mtdblock2\n", 56},
      {"highmem=64M\n", 56},
  };
  for (const Case& c : cases) {
    testutil::WriteFile(root / "proc/cmdline", c.cmdline);
    uint32_t mb = 0;
    EXPECT_EQ(get_reserved_mem_size(&mb), 0);
    EXPECT_EQ(mb, c.want) << c.cmdline;
  }
}

TEST(DiskSpace, ExportSizeSkipsDotEntries) {
  testutil::TempRoot root;
  testutil::WriteFile(root / "export/clip1.avi", std::string(1000, 'a'));
  testutil::WriteFile(root / "export/clip2.avi", std::string(24, 'b'));
  testutil::WriteFile(root / "export/.partial", std::string(500, 'c'));
  // The start value 99 must be overwritten, not added to. The two clips give 1000 + 24 = 1024;
  // counting .partial would give 1524.
  uint64_t bytes = 99;
  EXPECT_EQ(get_export_size(&bytes), 0);
  EXPECT_EQ(bytes, 1024u);
}

// Creates files until the mount point's free inode count is exactly want.
bool UseInodesDownTo(const std::string& dir, uint64_t want) {
  // Each empty file costs one inode, and its name carries i because writing an existing file again
  // would use none. The count is read afresh every turn; starting below want, or not getting there
  // in 1000 turns, is a failure.
  for (int i = 0; i < 1000; ++i) {
    struct statfs st;
    if (statfs(dir.c_str(), &st) != 0 || st.f_ffree < want) return false;
    if (st.f_ffree == want) return true;
    testutil::WriteFile(dir + "/f" + std::to_string(i), "");
  }
  return false;
}

TEST(DiskSpace, FiguresAndInodeFloorOnTmpfs) {
  std::string why = testutil::EnterTestMountNs();
  if (!why.empty()) GTEST_SKIP() << why;
  testutil::TempRoot root;
  // The write test is switched off so that the figures depend on statfs and the inode floor alone.
  harddisk_info_set_write_test(0);
  // The floor lies between the second and third rows: 99 free inodes turn free and available space
  // into 0, 100 leave them as they are. The last row reports 0 free inodes too, yet keeps its
  // space, because a file system without an inode count is not short of inodes.
  struct Case {
    const char* mp;
    const char* options;
    uint64_t free_inodes;  // used down to this many; 0 keeps the fresh count
    bool zeroed;
  } cases[] = {
      {"/ext_000", "size=20g", 0, false},
      {"/ext_001", "size=1g,nr_inodes=150", 99, true},
      {"/ext_002", "size=1g,nr_inodes=150", 100, false},
      {"/ext_003", "size=1g,nr_inodes=0", 0, false},  // keeps no inode count
  };
  // The mounts are kept until the test ends, as /ext_000 is asked about again after the loop.
  std::vector<TestMount> mounts;
  for (const Case& c : cases) {
    std::string dir = root.path() + c.mp;
    mounts.push_back(TestMount::Tmpfs(dir, c.options));
    if (!mounts.back().why().empty()) GTEST_SKIP() << mounts.back().why();
    if (c.free_inodes) {
      ASSERT_TRUE(UseInodesDownTo(dir, c.free_inodes)) << c.mp;
    }
    disk_space_info info;
    // A field that harddisk_info forgets to fill keeps the 0xAB pattern and fails the comparison
    // below.
    memset(&info, 0xAB, sizeof(info));
    ASSERT_EQ(harddisk_info(c.mp, &info), 0) << c.mp;
    struct statfs st;
    ASSERT_EQ(statfs(dir.c_str(), &st), 0);
    EXPECT_EQ(info.total_size, st.f_blocks * static_cast<uint64_t>(st.f_bsize)) << c.mp;
    EXPECT_EQ(info.total_inodes, st.f_files) << c.mp;
    EXPECT_EQ(info.free_inodes, st.f_ffree) << c.mp;
    if (c.zeroed) {
      EXPECT_EQ(info.free_size, 0u) << c.mp;
      EXPECT_EQ(info.avail_size, 0u) << c.mp;
    } else {
      EXPECT_EQ(info.free_size, st.f_bfree * static_cast<uint64_t>(st.f_bsize)) << c.mp;
      EXPECT_EQ(info.avail_size, st.f_bavail * static_cast<uint64_t>(st.f_bsize)) << c.mp;
      EXPECT_GT(info.free_size, 0u) << c.mp;
    }
  }
  disk_space_info info{};
  ASSERT_EQ(harddisk_info("/ext_000", &info), 0);
  EXPECT_EQ(info.total_size, 20 * kGiB);
  EXPECT_EQ(harddisk_info("/ext_404", &info), -1);
  EXPECT_EQ(harddisk_info(nullptr, &info), -1);
}

TEST(DiskSpace, WriteTestCatchesFullDiskUntilRoomIsMade) {
  std::string why = testutil::EnterTestMountNs();
  if (!why.empty()) GTEST_SKIP() << why;
  testutil::TempRoot root;
  std::string dir = root / "ext_000";
  TestMount m = TestMount::Tmpfs(dir, "size=64k");
  if (!m.why().empty()) GTEST_SKIP() << m.why();
  int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  char block[4096] = {};
  // Writes go on until tmpfs refuses one; 64 KiB takes sixteen blocks of 4096 bytes.
  while (write(fd, block, sizeof(block)) > 0) {
  }
  close(fd);

  uint32_t flag = 0;
  disk_space_info info{};
  harddisk_info_set_write_test(1);
  for (int round = 0; round < 2; ++round) {  // every call repeats the test while full
    ASSERT_EQ(harddisk_info("/ext_000", &info), 0);
    EXPECT_EQ(info.free_size, 0u);
    EXPECT_EQ(info.avail_size, 0u);
    get_harddisk_write_test(&flag);
    EXPECT_EQ(flag, 1u);
  }
  // The file used for the write test must not stay behind, whether the test failed, as here, or
  // passed, as below.
  EXPECT_NE(access((dir + "/test_size").c_str(), F_OK), 0);

  // The filler's descriptor is closed by now, so unlink gives its blocks back at once and the next
  // call finds room.
  ASSERT_EQ(unlink((dir + "/filler").c_str()), 0);
  ASSERT_EQ(harddisk_info("/ext_000", &info), 0);
  get_harddisk_write_test(&flag);
  EXPECT_EQ(flag, 0u);
  struct statfs st;
  ASSERT_EQ(statfs(dir.c_str(), &st), 0);
  EXPECT_EQ(info.free_size, st.f_bfree * static_cast<uint64_t>(st.f_bsize));
  // The whole 64 KiB being free also shows that the write test's own file holds no blocks any
  // more.
  EXPECT_EQ(info.free_size, 64u * 1024);
  EXPECT_NE(access((dir + "/test_size").c_str(), F_OK), 0);
}

}  // namespace
