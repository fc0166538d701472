// ctest-labels: sim
#include "disk/disc_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "disk/dev_discovery.h"
#include "disk_fixture.h"

namespace {

// Checks what is learned about an optical disc from a simulated drive: its type, whether it can be
// appended to, and its capacities. The tests make a record for a drive here, load a disc into the
// simulator, call Dev_GetDiscInfo and compare the fields it fills. Others cover records without a
// usable disc, the test menu, and a drive whose second answer is shorter than its first. The
// record is zeroed first, so a field that a test does not set starts as 0.
tDevInfo optical_record(const char* dev, const char* sg) {
  tDevInfo d;
  memset(&d, 0, sizeof(d));
  snprintf(d.dev_path, sizeof(d.dev_path), "%s", dev);
  snprintf(d.sg_path, sizeof(d.sg_path), "%s", sg);
  d.optical = 1;
  return d;
}

bool sent(const char* dev, const char* op) {
  // rfind with position 0 can match only at the start, so this is a prefix test on the command
  // bytes and ignores the same bytes further along.
  for (const std::string& c : SIM_DiskCommands(dev))
    if (c.rfind(op, 0) == 0) return true;
  return false;
}

struct DiscCase {
  const char* name;
  SimDiskFields disc;
  int rc, type1, type2, type3, appendable;
  // Capacities are in KiB, two for each 2048-byte sector. The blank DVD+R has 0x26053F - 0x30000 +
  // 1 = 2295104 sectors, so 4590208. The CD lead-out 79:59:74 is frame 359999; less the 150 frames
  // of lead-in offset that is 359849, so 719698. The dual-layer disc counts its first layer twice,
  // hence the factor 4.
  uint64_t total, used;
  // For the CD with one closed track this is 20000 + 150 + 11250 = 31400 sectors, and the used
  // capacity is twice that, 62800.
  int next_lead_in;
  bool toc_read;
};

// The DVD data area starts at 0x30000; E and L0 are the drive's end sectors.
const DiscCase kDiscs[] = {
    {"blank DVD+R", {{"profile", "1b"}, {"status", "0"}, {"dvd", "0x30000:0x26053f:0"}},
     0, 4, 2, 0, 0, (0x26053FULL - 0x30000 + 1) * 2, 0, 0, false},
    {"blank CD-R", {{"profile", "09"}, {"status", "0"}, {"leadin", "97:26:66"}, {"leadout", "79:59:74"}},
     0, 1, 2, 0, 0, 719698, 0, 0, false},
    {"CD with one closed track, incomplete",
     {{"profile", "09"}, {"status", "1"}, {"leadout", "79:59:74"}, {"toc", "0,20000"}, {"tracks", "2"}},
     0, 1, 2, 0, 1, 719698, (20000 + 150 + 11250) * 2, 20000 + 150 + 11250, true},
    {"blank DVD-R dual layer", {{"profile", "15"}, {"status", "0"}, {"dvd", "0x30000:0xfcffff:0x2033af"}},
     0, 3, 2, 5, 0, (0x2033AFULL - 0x30000 + 1) * 4, 0, 0, false},
    {"DVD-RAM", {{"profile", "12"}}, -130, 5, 4, 0, 0, 0, 0, 0, false},
};

TEST(disc_info, DiscFixtures) {
  DiskRoot root;
  AutoClock clock;
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sr0"}, {"sg", "0"}}), 0);
  for (const DiscCase& c : kDiscs) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SIM_DiscLoad("sr0", c.disc), 0);
    tDevInfo dev = optical_record("/dev/sr0", "/dev/sg0");
    dev.disc.used_capacity = 12345;  // a stale figure must not survive
    // The DVD-RAM case returns -130, yet its type fields are still checked: the disc is recognised
    // even though the call reports no success.
    EXPECT_EQ(Dev_GetDiscInfo(&dev), c.rc);
    EXPECT_EQ(dev.ready, 1);
    EXPECT_EQ(dev.disc.type1, c.type1);
    EXPECT_EQ(dev.disc.type2, c.type2);
    EXPECT_EQ(dev.disc.type3, c.type3);
    EXPECT_EQ(dev.disc.appendable, c.appendable);
    EXPECT_EQ(dev.disc.total_capacity, c.total);
    EXPECT_EQ(dev.disc.used_capacity, c.used);
    EXPECT_EQ(dev.disc.next_lead_in, c.next_lead_in);
    // Either form of the table-of-contents command counts. The dual-layer case follows a disc
    // whose table was read and expects false, so the check relies on the command list not carrying
    // over from one disc to the next.
    EXPECT_EQ(sent("sr0", "43 00") || sent("sr0", "43 02 00"), c.toc_read);
  }
}

TEST(disc_info, FinalisedDvdPlusRwIsMeasuredThroughAReadOnlyMount) {
  DiskRoot root;
  AutoClock clock;
  testutil::WriteFile(root.path() + "/discs/plusrw/clip.avi", "x");
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sr0"}, {"sg", "0"}}), 0);
  ASSERT_EQ(SIM_DiscLoad("sr0", {{"profile", "1a"}, {"status", "2"}, {"dvd", "0x30000:0x26053f:0"},
                                 {"toc", "0,2295104"}, {"folder", "/discs/plusrw"},
                                 {"figures", "1048576000:0:100"}}),
            0);
  tDevInfo dev = optical_record("/dev/sr0", "/dev/sg0");
  // The journal is emptied after the setup, so the mount entry searched for below can only come
  // from this call.
  testutil::WriteFile(root.path() + "/board/journal", "");
  EXPECT_EQ(Dev_GetDiscInfo(&dev), 0);
  EXPECT_EQ(dev.disc.type1, 4);
  EXPECT_EQ(dev.disc.type2, 3);
  EXPECT_EQ(dev.disc.appendable, 2);
  EXPECT_EQ(dev.disc.total_capacity, 4590208u);
  // The used figure comes from the mounted file system, 1048576000 bytes / 1024 = 1024000 KiB, and
  // not from the 2295104 sectors in the table of contents, which give the total.
  EXPECT_EQ(dev.disc.used_capacity, 1048576000u / 1024);
  std::string journal = testutil::ReadFile(root.path() + "/board/journal");
  // Read-only, and a disc from elsewhere gets no devices, set-id or programs.
  EXPECT_NE(journal.find("mount /dev/sr0 /var/dvd_plus_rw iso9660 0xc0ed010f"), std::string::npos) << journal;
  EXPECT_EQ(root.mounts().find("/var/dvd_plus_rw"), std::string::npos) << "left mounted";
}

TEST(disc_info, RecordsThatAreNoDisc) {
  DiskRoot root;
  AutoClock clock;
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sr0"}, {"sg", "0"}}), 0);
  // Distinct codes separate the failures: 1 for no record, 2 for a record that is not optical, -1
  // for a drive that is not there.
  EXPECT_EQ(Dev_GetDiscInfo(nullptr), 1);
  tDevInfo disk = optical_record("/dev/sda", "/dev/sg0");
  disk.optical = 0;
  EXPECT_EQ(Dev_GetDiscInfo(&disk), 2);
  tDevInfo missing = optical_record("/dev/sr1", "/dev/sg5");
  EXPECT_EQ(Dev_GetDiscInfo(&missing), -1);
  tDevInfo empty = optical_record("/dev/sr0", "/dev/sg0");
  EXPECT_EQ(Dev_GetDiscInfo(&empty), -129);  // no disc loaded
  EXPECT_EQ(empty.ready, 0);
  std::vector<std::string> reply;
  ASSERT_EQ(SIM_Execute("disk-load sr0 profile=10", &reply), 0);
  EXPECT_EQ(Dev_GetDiscInfo(&empty), 0);  // a pressed DVD needs nothing more
  EXPECT_EQ(empty.disc.type1, 2);
  ASSERT_EQ(SIM_Execute("disk-eject sr0", &reply), 0);
  // The record that just described a DVD is used again, so the result has to come from the drive
  // and not from what the record still holds.
  EXPECT_EQ(Dev_GetDiscInfo(&empty), -129);
  // The dvd field is given with three parts in the other tests; two are refused. The eject below
  // fails because no sda was attached.
  EXPECT_NE(SIM_Execute("disk-load sr0 dvd=1:2", &reply), 0);
  EXPECT_NE(SIM_Execute("disk-eject sda", &reply), 0);
}

TEST(disc_info, TestMenuEntriesQueryTheDrive) {
  DiskRoot root;
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sr0"}, {"sg", "0"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "hda"}, {"temp", "47"}}), 0);
  ASSERT_EQ(SIM_DiscLoad("sr0", {{"profile", "1b"}, {"dvd", "0x30000:0x26053f:0"}}), 0);
  tDevTestMenu menu = {"/dev/sg0", "/dev/sr0", "/dev/sr0", 0, 0};
  testing::internal::CaptureStdout();
  // Item 10 prints the disc types of the drive in the menu and item 16 the temperature of the
  // disk; item 5 is expected to fail with -1.
  EXPECT_EQ(Dev_RunTestMenuItem(&menu, 10), 0);
  strcpy(menu.dev, "/dev/hda");
  EXPECT_EQ(Dev_RunTestMenuItem(&menu, 16), 0);
  EXPECT_EQ(Dev_RunTestMenuItem(&menu, 5), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("(type1, type2, type3) = (4, 2, 0)\n"), std::string::npos) << out;
  // The 47 is the temp value given when hda was attached, so the printed figure has made the whole
  // trip through the drive query.
  EXPECT_NE(out.find("[/dev/hda] smart value [0xC2] = 47 (0)\n"), std::string::npos) << out;
}

// A drive that first answers in full and then sends fewer bytes than its
// length field claims.
int g_calls = 0;
int shrinking_drive(MmcRequest* req, int, int) {
  // The length field holds 32 and does not count its own two bytes, so the full answer is 34
  // bytes. Later calls keep the 32 but deliver only 4.
  unsigned char answer[34] = {0, 32, 0x0E, 1, 3, 1, 1};  // incomplete disc, 3 sessions
  answer[9] = 1;
  size_t n = ++g_calls == 1 ? sizeof(answer) : 4;
  if (g_calls > 1) answer[2] = 0x0F;  // then: random access only, and nothing after byte 3
  // The copy is limited to the buffer the caller offered, and resid reports how many of the
  // requested bytes never arrived, which is the only sign of a short answer.
  n = std::min<size_t>(n, req->hdr.dxfer_len);
  memcpy(req->hdr.dxferp, answer, n);
  req->hdr.resid = static_cast<int>(req->hdr.dxfer_len - n);
  return 0;
}

TEST(disc_info, ShortAnswerReadsAsZerosNotAnEarlierAnswer) {
  DiscMmc_Ops()->Dev_ExecMMC = shrinking_drive;
  tDiscInfo d = {};
  d.type1 = 1;
  EXPECT_EQ(Dev_ReadDiscInfo("sg0", -1, &d), 1);
  DiscMmc_ResetOps();
  EXPECT_EQ(g_calls, 2);
  // The 3 is the low two bits of 0x0F from the second answer. The session count was 3 in the first
  // answer and lies beyond the four bytes of the second, so it must read as 0.
  EXPECT_EQ(d.appendable, 3);
  EXPECT_EQ(d.total_session, 0);
}

}  // namespace
