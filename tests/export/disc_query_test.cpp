// ctest-labels: sim
#include "export/disc_query.h"

#include <gtest/gtest.h>

#include <cstring>

#include "disk/disk_fixture.h"

namespace {

// One simulated disc, given as the simulator's key and value pairs, with the result code, the
// filled-in answer and the commands it must cause.
struct DiscCase {
  const char* name;
  SimDiskFields disc;
  int rc;
  tDiscStat want;  // by hand from the fixture's figures
  // Second reads and the allocation the first answer asked for, as the
  // command block's hex.
  std::vector<std::string> second_reads;
};

// Fields not passed in stay zero. The answer is compared as raw bytes, so a case must set every
// further field the query fills.
tDiscStat Stat(int family, int kind, int status, uint64_t capacity, uint64_t used) {
  tDiscStat s{};
  s.family = family;
  s.kind = kind;
  s.status = status;
  s.capacity = capacity;
  s.used_capacity = used;
  return s;
}

// The match is on exact text, lower-case hex with single blanks; neither the order nor the number
// of the commands is checked.
bool Sent(const std::vector<std::string>& cmds, const std::string& cdb) {
  for (const std::string& c : cmds)
    if (c == cdb) return true;
  return false;
}

TEST(scsi_query_disc, DiscFixtures) {
  // Lead-out 79:59:74 is 359999 frames: 2 x 359999 - 300 KiB.
  const uint64_t cd_cap = 2 * 359999ull - 300;
  // Figures are in KiB, two to a block. The disc's data ends at 20000, and 150 + 11250 more blocks
  // lead to the next session: 31400 blocks, 62800 KiB used.
  tDiscStat one = Stat(1, 2, 1, cd_cap, 2 * (20150ull + 11250));
  one.sessions = 1;
  one.last_track = 1;
  one.next_leadin = 20150 + 11250;
  one.last_start = 0;
  // After a second session the gap is 6750 blocks, not 11250, so 26900 blocks or 53800 KiB count
  // as used.
  tDiscStat two = Stat(1, 2, 1, cd_cap, 2 * (20150ull + 6750));
  two.sessions = 2;
  two.last_track = 2;
  two.next_leadin = 20150 + 6750;
  two.last_start = 10000;
  tDiscStat blank_cd = Stat(1, 2, 0, cd_cap, 0);
  blank_cd.sessions = 1;
  tDiscStat plus_r = Stat(4, 2, 0, 2 * 2295104ull, 0);
  plus_r.last_track = 1;
  plus_r.free_blocks = 2295104;
  plus_r.track_size = 2295104;
  // Family and kind are filled in even though the disc is refused, so a caller can still tell what
  // it was.
  tDiscStat ram = Stat(5, 4, 0, 0, 0);
  const DiscCase cases[] = {
      {"blank CD-R", {{"profile", "09"}, {"status", "0"}, {"leadout", "79:59:74"}}, 0, blank_cd,
       {"46 02 00 00 00 00 00 00 40 00", "43 02 04 00 00 00 00 00 1c 00"}},
      {"appendable CD, one track",
       {{"profile", "09"}, {"status", "1"}, {"leadout", "79:59:74"}, {"toc", "0,20000"}}, 0, one,
       {"43 02 00 00 00 00 01 00 14 00"}},
      {"appendable CD, two tracks",
       {{"profile", "09"}, {"status", "1"}, {"leadout", "79:59:74"}, {"toc", "0,10000,20000"}, {"sessions", "2"},
        {"tracks", "2"}},
       0, two, {"43 02 00 00 00 00 01 00 1c 00"}},
      {"blank DVD+R", {{"profile", "1b"}, {"status", "0"}, {"track", "0:0:2295104:2295104"}}, 0, plus_r,
       {"52 01 00 00 00 01 00 00 24 00", "ad 00 00 00 00 00 00 00 08 04 00 00"}},
      {"DVD-RAM", {{"profile", "12"}}, kDiscUnsupported, ram, {}},
  };
  for (const DiscCase& c : cases) {
    SCOPED_TRACE(c.name);
    DiskRoot root;
    AutoClock clock;
    // The simulator knows the drive as sr0 while the query opens it as /dev/sg0; the "sg" value
    // ties the two together.
    ASSERT_EQ(SIM_DiskAttach({{"dev", "sr0"}, {"sg", "0"}}), 0);
    ASSERT_EQ(SIM_DiscLoad("sr0", c.disc), 0);
    tDiscStat s;
    // The fill pattern makes any field the query leaves untouched show up in the comparison as 5a.
    memset(&s, 0x5A, sizeof(s));
    testing::internal::CaptureStdout();
    EXPECT_EQ(disc_info_query("/dev/sg0", &s), c.rc);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testutil::Hex(&s, sizeof(s)), testutil::Hex(&c.want, sizeof(c.want)));
    const std::vector<std::string> cmds = SIM_DiskCommands("sr0");
    // The allocation length follows the first answer: a contents read of one track asks for 4 + 2
    // * 8 = 20 bytes (14 hex), lead-out included, and one of two tracks for 4 + 3 * 8 = 28 (1c).
    for (const std::string& cdb : c.second_reads) EXPECT_TRUE(Sent(cmds, cdb)) << cdb;
    if (c.rc == kDiscUnsupported) {
      EXPECT_NE(out.find("It's DVD-RAM\n"), std::string::npos) << out;
      EXPECT_NE(out.find("Not Support/No Disc \nUnknown/Unsupport CD/DVD Specs\n"), std::string::npos) << out;
    }
  }
}

TEST(scsi_query_disc, NoDiscTriesThreeTimesOnTheClock) {
  DiskRoot root;
  AutoClock clock;
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sr0"}, {"sg", "0"}}), 0);
  tDiscStat s;
  memset(&s, 0x5A, sizeof(s));
  const int64_t before = CLK_MonoMs();
  testing::internal::CaptureStdout();
  EXPECT_EQ(disc_info_query("/dev/sg0", &s), kDiscNotReady);
  const std::string out = testing::internal::GetCapturedStdout();
  // The waits between the tries are measured on the program's own clock, so the bound is in that
  // clock's milliseconds.
  EXPECT_GE(CLK_MonoMs() - before, 4000);
  const tDiscStat zero{};
  // Even a failed query clears the caller's struct, so nothing of the 0x5A pattern may remain.
  EXPECT_EQ(memcmp(&s, &zero, sizeof(s)), 0);
  int tries = 0;
  // Six zero bytes are the TEST UNIT READY command, and each match adds one.
  for (const std::string& c : SIM_DiskCommands("sr0")) tries += c == "00 00 00 00 00 00";
  EXPECT_EQ(tries, 3);
  EXPECT_NE(out.find("\b Test Unit Ready try_(03) "), std::string::npos) << out;
  EXPECT_NE(out.find("Vendor          = DVD-RW  \n"), std::string::npos) << out;

  // A null path and a device that was never attached both give -1, distinct from the drive without
  // a disc above.
  EXPECT_EQ(disc_info_query(nullptr, &s), -1);
  EXPECT_EQ(disc_info_query("/dev/sg4", &s), -1);
}

TEST(scsi_query_disc, FinalizedDvdPlusRwIsMeasuredByItsFileSystem) {
  DiskRoot root;
  AutoClock clock;
  testutil::WriteFile(root.path() + "/discs/plusrw/clip.avi", "x");
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sr0"}, {"sg", "0"}}), 0);
  ASSERT_EQ(SIM_DiscLoad("sr0", {{"profile", "1a"}, {"status", "2"}, {"dvd", "0x30000:0x26053f:0"},
                                 {"track", "0:0:0:2295104"}, {"folder", "/discs/plusrw"},
                                 {"figures", "1048576000:0:100"}}),
            0);
  // The journal starts out empty, so the mount found in it below belongs to this query.
  testutil::WriteFile(root.path() + "/board/journal", "");
  tDiscStat s;
  testing::internal::CaptureStdout();
  EXPECT_EQ(disc_info_query("/dev/sg0", &s), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.family, 4);
  EXPECT_EQ(s.kind, 3);
  EXPECT_EQ(s.status, 2);
  // 2295104 blocks are 4590208 KiB. The physical area gives the same figure: 0x26053F - 0x30000 =
  // 2295103, doubled, plus 2 because the last block is included.
  EXPECT_EQ(s.capacity, 2 * 2295104ull);
  // The physical format's area first, then what the mounted file system holds.
  EXPECT_EQ(s.track_size, 2 * (0x26053Fu - 0x30000u) + 2);
  // A finalized disc's usage comes from the mounted file system: 1048576000 bytes are 1024000 KiB.
  EXPECT_EQ(s.used_capacity, 1048576000u / 1024);
  EXPECT_NE(out.find("disc_info_dvd_plus_rw has been invoked.\n"), std::string::npos) << out;
  const std::string journal = testutil::ReadFile(root.path() + "/board/journal");
  EXPECT_NE(journal.find("mount /dev/sr0 /mnt/dvd_plus_rw iso9660"), std::string::npos) << journal;
  // The mount serves the measurement only and must be gone once the query returns.
  EXPECT_EQ(root.mounts().find("/mnt/dvd_plus_rw"), std::string::npos) << "left mounted";
}

}  // namespace
