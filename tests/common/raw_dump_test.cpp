/*
 * Writes raw video and audio dumps onto real mounted volumes and checks the files that result.
 * Video frames go into pairs, a .raw with the data and a .siz with the lengths, named after the
 * second and the channel. The fixture runs on a fake clock, so those names are known beforehand,
 * and its helpers fill the volume to a chosen level to set off pruning. Open pairs are closed
 * before the volume is unmounted. The audio test needs no mount and passes its times in directly.
 */
#include "common/raw_dump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "mountns_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using testutil::TestMount;

// Directory order is unspecified, so the names are sorted. The times all have ten digits, which
// makes this the order of age, with .raw just before its .siz.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

uint32_t Be32At(const std::string& s, size_t off) {
  return rd_be32(reinterpret_cast<const uint8_t*>(s.data()), off);
}

// Counts all free blocks, including those ext4 reserves for root, and rounds down to whole
// megabytes.
uint64_t FreeMb(const std::string& dir) {
  struct statfs st;
  statfs(dir.c_str(), &st);
  return (static_cast<uint64_t>(st.f_bfree) * st.f_bsize) >> 20;
}

bool Fallocate(const std::string& path, uint64_t bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return false;
  // posix_fallocate reserves real blocks, so free space drops at once, which a sparse file would
  // not achieve. It rejects a length of 0, hence the exception for empty files.
  bool ok = bytes == 0 || posix_fallocate(fd, 0, static_cast<off_t>(bytes)) == 0;
  close(fd);
  return ok;
}

// A sparse ext4 volume just over the dump's minimum, on a loop device in a
// mount namespace of the test, mounted as the board's "/ext_000".
class RawDump : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = testutil::EnterTestMountNs();
    if (!why.empty()) GTEST_SKIP() << why;
    root_ = std::make_unique<testutil::TempRoot>();
    disk_ = root_->path() + "/ext_000";
    mount_ = std::make_unique<TestMount>(
        TestMount::Ext4Image(images_ / "disk.img", "10600M", disk_));
    if (!mount_->why().empty()) GTEST_SKIP() << mount_->why();
    dumps_ = disk_ + "/raw_enc";
    // New pairs get names from 1700000000 on, later than the fixture pairs at 1600000000, so the
    // fixture pairs are the oldest.
    CLK_FakeEnable({1700000000, 0});
  }
  void TearDown() override {
    // A file still open on the volume would keep it busy. This also runs after a skipped SetUp,
    // where mount_ may be null and reset() does nothing.
    save_raw_video_close_all(0);
    CLK_FakeDisable();
    mount_.reset();
  }

  // Fixture pairs "<t>-00.raw/.siz", oldest first, each .raw of raw_bytes.
  void MakePairs(int pairs, uint64_t raw_bytes) {
    fs::create_directories(dumps_);
    for (int i = 0; i < pairs; ++i) {
      std::string base = dumps_ + "/" + std::to_string(1600000000 + i) + "-00";
      ASSERT_TRUE(Fallocate(base + ".raw", raw_bytes));
      ASSERT_TRUE(Fallocate(base + ".siz", 0));
    }
  }
  // Leaves want_mb free on the volume.
  void FillTo(uint64_t want_mb) {
    uint64_t free_mb = FreeMb(disk_);
    ASSERT_GT(free_mb, want_mb);
    ASSERT_TRUE(Fallocate(disk_ + "/filler", (free_mb - want_mb) << 20));
    uint64_t now = FreeMb(disk_);
    // One megabyte of slack either way covers the rounding in FreeMb and the blocks that the
    // filler's own metadata takes.
    ASSERT_LE(now, want_mb + 1);
    ASSERT_GE(now + 1, want_mb);
  }
  int Frame(int ch, int restart) {
    static const char kData[] = "frame data of a few bytes";
    return save_raw_video("/ext_000", 0, ch, kData, 1 + ch % 7, restart);
  }

  testutil::TempDir images_;
  std::unique_ptr<testutil::TempRoot> root_;
  std::unique_ptr<TestMount> mount_;
  std::string disk_, dumps_;
};

TEST_F(RawDump, PairRollsAt300FramesOnlyWithRestartFlag) {
  std::string frames;
  auto frame = [&](int i, int restart) {
    std::string f(static_cast<size_t>(1 + i % 13), static_cast<char>('a' + i % 26));
    // Frames 0 to 300 belong to the first pair, 301 frames in all; the next one must open the
    // second.
    if (i < 301) frames += f;
    CLK_FakeAdvance(10'000'000);  // 10 ms a frame
    return save_raw_video("/ext_000", 0, 3, f.data(), static_cast<int>(f.size()), restart);
  };
  for (int i = 0; i < 300; ++i) ASSERT_EQ(frame(i, 1), 0);
  ASSERT_EQ(frame(300, 0), 0);  // past 300 without the flag: the pair grows
  EXPECT_EQ(Names(dumps_).size(), 2u);
  CLK_FakeAdvance(1'000'000'000);
  ASSERT_EQ(frame(301, 1), 0);  // with it: a new pair
  save_raw_video_close_all(0);

  std::vector<std::string> names = Names(dumps_);
  ASSERT_EQ(names.size(), 4u);
  std::string raw = testutil::ReadFile(dumps_ + "/" + names[0]);
  std::string siz = testutil::ReadFile(dumps_ + "/" + names[1]);
  EXPECT_EQ(names[0].substr(names[0].size() - 7), "-03.raw");
  EXPECT_EQ(raw, frames);
  // Each frame adds one 4-byte big-endian length to the .siz: 301 * 4 = 1204 bytes. Together the
  // lengths must add up to the size of the .raw.
  ASSERT_EQ(siz.size(), 301u * 4);
  uint64_t sum = 0;
  for (size_t i = 0; i < siz.size(); i += 4) sum += Be32At(siz, i);
  EXPECT_EQ(sum, raw.size());
  EXPECT_EQ(testutil::ReadFile(dumps_ + "/" + names[3]).size(), 4u);
  // The second pair holds frame 301 alone: 301 % 13 is 2, so its length is 3.
  EXPECT_EQ(Be32At(testutil::ReadFile(dumps_ + "/" + names[3]), 0), 1u + 301 % 13);
}

TEST_F(RawDump, DumpsGoOnlyToAFolderOfOursAndNeverThroughLinks) {
  testutil::TempDir outside;
  // The dump folder is a link elsewhere: nothing is written there.
  ASSERT_EQ(symlink(outside.path().c_str(), dumps_.c_str()), 0);
  EXPECT_EQ(Frame(0, 0), -1);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  fs::remove(dumps_);

  // A link waiting under the name the next pair takes is not written through.
  fs::create_directories(dumps_);
  // The folder is opened to everyone on purpose; the check for 0700 further down shows that the
  // dump narrows it again.
  ASSERT_EQ(chmod(dumps_.c_str(), 0777), 0);
  // The fake clock has not moved, so this is exactly the name the next pair for channel 1 will
  // take.
  const std::string base = dumps_ + "/1700000000-01";
  ASSERT_EQ(symlink((outside / "victim").c_str(), (base + ".raw").c_str()), 0);
  EXPECT_EQ(Frame(1, 0), -1);
  EXPECT_FALSE(fs::exists(outside / "victim"));

  // One second later the pair gets a new name, 1700000001-01, which no link occupies.
  CLK_FakeAdvance(1'000'000'000);
  EXPECT_EQ(Frame(1, 0), 0);
  struct stat st;
  ASSERT_EQ(stat(dumps_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dumps_ + "/1700000001-01.raw").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RawDump, PruningTakesTheOldestPairs) {
  MakePairs(20, 16 << 20);
  // The shortfall is 40 MB: two pairs free 32, three free 48.
  FillTo(kRawFreeFloorMb - 40);  // three 16 MB pairs make the floor, two do not
  // Every other new pair prunes: one of these two does.
  ASSERT_EQ(Frame(0, 0), 0);
  ASSERT_EQ(Frame(1, 0), 0);
  std::vector<std::string> names = Names(dumps_);
  for (int i = 0; i < 20; ++i) {
    std::string raw = std::to_string(1600000000 + i) + "-00.raw";
    EXPECT_EQ(std::count(names.begin(), names.end(), raw), i < 3 ? 0 : 1) << raw;
  }
  // 17 fixture pairs are left with two files each, plus the four files of the two new pairs: 38.
  EXPECT_EQ(names.size(), 17u * 2 + 4);
  EXPECT_GE(FreeMb(disk_), kRawFreeFloorMb);
}

TEST_F(RawDump, PruningNeverTakesTheNewest32) {
  MakePairs(18, 1 << 20);
  // 18 pairs are 36 files, and with the newest 32 protected only a few 1 MB pairs may go, far
  // short of the 40 MB needed.
  FillTo(kRawFreeFloorMb - 40);
  testing::internal::CaptureStdout();
  int a = Frame(0, 0), b = Frame(1, 0);
  std::string out = testing::internal::GetCapturedStdout();
  // Only one of the two new pairs triggers pruning, so exactly one call fails; which one depends
  // on the pairs opened earlier in this process.
  EXPECT_EQ((a == -1) + (b == -1), 1) << out;
  EXPECT_NE(out.find("ERROR: Only "), std::string::npos) << out;
  EXPECT_NE(out.find("MB free but no files in /ext_000/raw_enc can be deleted!"),
            std::string::npos);
  std::vector<std::string> names = Names(dumps_);
  // The four oldest entries went; the newest fixture pairs all stay.
  for (int i = 0; i < 18; ++i) {
    std::string raw = std::to_string(1600000000 + i) + "-00.raw";
    // Pair 2 is left unchecked. From 36 files four may go, but if the first frame has already
    // added its pair there are 38, and six may go.
    if (i < 2) {
      EXPECT_EQ(std::count(names.begin(), names.end(), raw), 0) << raw;
    } else if (i >= 3) {
      EXPECT_EQ(std::count(names.begin(), names.end(), raw), 1) << raw;
    }
  }
  EXPECT_GE(names.size(), 32u);
}

TEST(RawDumpVolume, SmallVolumeIsRefused) {
  std::string why = testutil::EnterTestMountNs();
  if (!why.empty()) GTEST_SKIP() << why;
  testutil::TempRoot root;
  auto m = TestMount::Tmpfs(root / "ext_001", "size=1g");
  if (!m.why().empty()) GTEST_SKIP() << m.why();
  testing::internal::CaptureStdout();
  EXPECT_EQ(save_raw_video("/ext_001", 1, 0, "x", 1, 0), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Total volume size is too small (1024MB). Is this a ramdisk or flash?"),
            std::string::npos)
      << out;
  // The refusal comes before the dump folder is created, so the volume stays untouched.
  EXPECT_FALSE(fs::exists(root / "ext_001/raw_dec"));
  // The channel is looked at before the volume size: 32 gives 0 even on this volume, which was
  // just refused.
  EXPECT_EQ(save_raw_video("/ext_001", 1, 32, "x", 1, 0), 0);  // no such channel: nothing
}

TEST(RawDumpAudio, WindowOpensAndClosesTheClip) {
  testutil::TempRoot root;
  // The audio window is compared in local time, so the zone is fixed to make the start below hold
  // on any host.
  setenv("TZ", "UTC", 1);
  tzset();
  const time_t start = 1171121670;  // 2007-02-10 15:34:30 UTC
  std::string clip = root / "aud_alarm.adpcm";
  // The steps share one clip and build on each other. Data is taken from start to start + 3; the
  // first call after that closes the clip without writing. A later call with a time back inside
  // the window opens it again from empty.
  struct Step {
    time_t t;
    const char* data;
    const char* file;  // clip content afterwards; null: no clip
  } steps[] = {
      {start - 1, "..", nullptr},  {start, "AB", "AB"},       {start + 3, "CD", "ABCD"},
      {start + 3, "", "ABCD"},     {start + 4, "EF", "ABCD"},  // closed
      {start + 2, "GH", "GH"},                                 // opened anew, truncated
      {start + 60, "IJ", "GH"},
  };
  testing::internal::CaptureStdout();
  for (const Step& s : steps) {
    EXPECT_EQ(save_raw_audio(s.t, static_cast<int>(strlen(s.data)), s.data), 0);
    if (s.file) {
      EXPECT_EQ(testutil::ReadFile(clip), s.file) << s.t - start;
    } else {
      EXPECT_FALSE(fs::exists(clip)) << s.t - start;
    }
  }
  std::string out = testing::internal::GetCapturedStdout();
  size_t opens = 0, closes = 0;
  for (size_t p = 0; (p = out.find("Open audio alarm file", p)) != std::string::npos; ++p) ++opens;
  for (size_t p = 0; (p = out.find("Close audio alarm file", p)) != std::string::npos; ++p) ++closes;
  // Opened at start and again at start + 2; closed by the calls at start + 4 and start + 60.
  EXPECT_EQ(opens, 2u);
  EXPECT_EQ(closes, 2u);
}

}  // namespace
