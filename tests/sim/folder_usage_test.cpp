#include "sim/folder_usage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "hal/hal.h"
#include "sim/sim_disks.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// What a fresh walk of the folder finds: each regular file's blocks, once
// per inode.
uint64_t WalkedBytes(const std::string& folder) {
  uint64_t sum = 0;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && seen.insert({st.st_dev, st.st_ino}).second)
      sum += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return sum;
}

void PutBytes(const std::string& path, size_t n, off_t at = 0, int flags = O_CREAT | O_WRONLY) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  const std::string bytes(n, 'r');
  ASSERT_EQ(pwrite(fd, bytes.data(), n, at), static_cast<ssize_t>(n));
  close(fd);
}

uint64_t UsedNow(SimFolderUsage& u) {
  uint64_t bytes = ~0ull;
  EXPECT_TRUE(u.Used(&bytes));
  return bytes;
}

// Every kind of change a recorder (or anyone) makes on the disk, and after
// each the kept count equals a fresh walk; a restart counts the same.
TEST(FolderUsage, KeepsTheCountOfAFreshWalk) {
  testutil::TempDir dir;
  const std::string d = dir.path();
  fs::create_directories(d + "/INDEX");
  PutBytes(d + "/INDEX/before", 40000);  // there before the count
  SimFolderUsage u;
  ASSERT_EQ(u.Start(d), 0);
  const struct {
    const char* what;
    std::function<void()> act;
    uint64_t at_least, at_most;  // the walk's figure, so the walk is measured too
  } steps[] = {
      {"counted at the start", [] {}, 40000, 64 << 10},
      {"a file written", [&] { PutBytes(d + "/INDEX/a", 1 << 20); }, (1 << 20) + 40000, (1 << 20) + (128 << 10)},
      {"its start written over", [&] { PutBytes(d + "/INDEX/a", 64 << 10); }, (1 << 20) + 40000,
       (1 << 20) + (128 << 10)},
      {"grown", [&] { PutBytes(d + "/INDEX/a", 1 << 20, 1 << 20); }, (2 << 20) + 40000, (2 << 20) + (128 << 10)},
      {"cut short", [&] { ASSERT_EQ(truncate((d + "/INDEX/a").c_str(), 100 << 10), 0); }, (100 << 10) + 40000,
       256 << 10},
      {"a second name", [&] {
         PutBytes(d + "/b", 3 << 20);
         ASSERT_EQ(link((d + "/b").c_str(), (d + "/INDEX/c").c_str()), 0);
       }, 3 << 20, (3 << 20) + (256 << 10)},
      {"renamed into a new folder", [&] {
         fs::create_directories(d + "/IMAGE/2026");
         ASSERT_EQ(rename((d + "/INDEX/c").c_str(), (d + "/IMAGE/2026/c").c_str()), 0);
       }, 3 << 20, (3 << 20) + (256 << 10)},
      {"the first name removed", [&] { ASSERT_EQ(unlink((d + "/b").c_str()), 0); }, 3 << 20,
       (3 << 20) + (256 << 10)},
      {"a folder moved", [&] {
         PutBytes(d + "/IMAGE/2026/e", 5000);
         ASSERT_EQ(rename((d + "/IMAGE/2026").c_str(), (d + "/INDEX/2026").c_str()), 0);
         PutBytes(d + "/INDEX/2026/f", 7000);
       }, (3 << 20) + 12000, (3 << 20) + (256 << 10)},
      {"written after the move", [&] { PutBytes(d + "/INDEX/2026/e", 1 << 20, 5000); }, (4 << 20), (5 << 20)},
      {"a file replaced by rename", [&] {
         PutBytes(d + "/INDEX/g", 2 << 20);
         ASSERT_EQ(rename((d + "/INDEX/g").c_str(), (d + "/INDEX/a").c_str()), 0);
       }, (6 << 20), (7 << 20)},
      {"a folder removed", [&] { fs::remove_all(d + "/INDEX/2026"); }, 2 << 20, (2 << 20) + (256 << 10)},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    const uint64_t walked = WalkedBytes(d);
    EXPECT_GE(walked, s.at_least);
    EXPECT_LE(walked, s.at_most);
    EXPECT_EQ(UsedNow(u), walked);
  }
  // A restart (a new mount, a new program) counts what the folder holds.
  SimFolderUsage again;
  ASSERT_EQ(again.Start(d), 0);
  EXPECT_EQ(UsedNow(again), UsedNow(u));
  // Nothing above needed a second walk.
  EXPECT_EQ(u.Counts(), 1u);
}

// Changes the kernel could not queue are found by counting again.
TEST(FolderUsage, CountsAgainWhenTheWatchLostChanges) {
  unsigned long queue = 0;
  if (FILE* f = fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (fscanf(f, "%lu", &queue) != 1) queue = 0;
    fclose(f);
  }
  if (queue == 0 || queue > (1ul << 20)) GTEST_SKIP() << "the watch queue's length is unknown or too long";
  testutil::TempDir dir;
  const std::string d = dir.path();
  SimFolderUsage u;
  ASSERT_EQ(u.Start(d), 0);
  // Two files written in turn: the kernel folds only a repeat of the last change.
  const int a = open((d + "/a").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  const int b = open((d + "/b").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (unsigned long i = 0; i <= queue / 2 + 8; ++i) {
    ASSERT_EQ(write(a, "x", 1), 1);
    ASSERT_EQ(write(b, "y", 1), 1);
  }
  close(a);
  close(b);
  EXPECT_EQ(UsedNow(u), WalkedBytes(d));
  EXPECT_EQ(u.Counts(), 2u);
}

// Through the board: a mounted folder disk answers statfs with its
// partition's size and what its folder holds, not the host's figures.
TEST(FolderUsage, AFolderDiskAnswersStatfsForItself) {
  testutil::TempRoot root;
  const std::string r = root.path();
  fs::create_directories(r + "/board/disks/f1");
  fs::create_directories(r + "/ext_001");
  PutBytes(r + "/board/disks/f1/old", 1 << 20);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"folder", "/board/disks/f1"}, {"size", "65M"}, {"parts", "1"},
                            {"bus", "usb"}, {"scsi", "1:0:0:0"}, {"sg", "1"}, {"port", "1"}}),
            0);
  ASSERT_EQ(hal_mount("/dev/sdb1", "/ext_001", "ext3", 0, nullptr), 0);
  for (size_t bytes : {size_t{0}, size_t{8} << 20, size_t{2} << 20}) {
    SCOPED_TRACE(bytes);
    if (bytes) PutBytes(r + "/ext_001/data", bytes, 0, O_CREAT | O_WRONLY | O_TRUNC);
    struct statfs st;
    ASSERT_EQ(hal_statfs("/ext_001/", &st), 0);
    EXPECT_EQ(st.f_blocks * st.f_bsize, 64ull << 20);  // the disk less the space before partition 1
    EXPECT_EQ(st.f_bfree, st.f_bavail);
    const uint64_t used = (st.f_blocks - st.f_bavail) * st.f_bsize;
    const uint64_t walked = WalkedBytes(r + "/board/disks/f1");
    EXPECT_GE(used, walked);
    EXPECT_LT(used, walked + 4096);
  }
  ASSERT_EQ(hal_umount2("/ext_001", 0), 0);
  // A disk larger than the host has room for seems no larger than the room.
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"folder", "/board/disks/f1"}, {"size", "100000T"}, {"parts", "1"},
                            {"bus", "usb"}, {"scsi", "1:0:0:0"}, {"sg", "1"}, {"port", "1"}}),
            0);
  ASSERT_EQ(hal_mount("/dev/sdb1", "/ext_001", "ext3", 0, nullptr), 0);
  struct statfs host, st;
  ASSERT_EQ(statfs(r.c_str(), &host), 0);
  ASSERT_EQ(hal_statfs("/ext_001", &st), 0);
  EXPECT_LE(st.f_blocks * st.f_bsize, host.f_blocks * host.f_bsize);
  ASSERT_EQ(hal_umount2("/ext_001", 0), 0);
  SIM_DisksClear();
}

}  // namespace
