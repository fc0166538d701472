/*
 * Runs disk listing, damaged-disk marks, fsck marks and the event-log lookup against simulated
 * disks. Tests attach disks or write the /proc text, run a scan, and then query what the scan left
 * in shared state: the StateDesc disk list, the mount table or the board's journal. Later steps
 * depend on the rows of the latest scan, so a mount change needs a new scan before its effect is
 * checked.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "board/main_board.h"
#include "common/system_log.h"
#include "mount_fixture.h"
#include "sim/main_board_device.h"
#include "disk/dev_mount.h"

namespace {

class mount_discovery : public mtest::MountTest {
 protected:
  // The scan fills the shared StateDesc list in place and prints why it passes a disk over, so
  // stdout is captured to let the test check those reasons.
  std::string List(int* n) {
    testing::internal::CaptureStdout();
    system_hd_list(DVR_GetStateDesc()->disk_list, n);
    return testing::internal::GetCapturedStdout();
  }
};

// Six disks go in and three come out: hda is 4 GiB, hdb is a CD-ROM and sda is a flash module. The
// rows keep the order hdc, sdb1, sdd, which the indexes 0 to 2 below rely on.
TEST_F(mount_discovery, ListsDisksWorthRecordingOn) {
  AddDisk("/dev/hdc");
  AddDisk("/dev/sda1", "KST 32MB ATA Flash Disk");
  AddDisk("/dev/sdb1", "SanDisk Cruzer");
  AddDisk("/dev/sdd", "WDC WD5000AAKS00A7B0 longer", "ata");  // no partition table
  Mount("/dev/sdb1", "/ext_017");
  // The IDE layer as the board scripts it, over what the attached disks wrote.
  Write("/proc/partitions",
        "   3 0 4194304 hda\n"      // 4 GiB: too small
        "   3 64 262144000 hdb\n"   // a CD-ROM
        "   3 128 262144000 hdc\n");
  Write("/proc/ide/hdb/media", "cdrom\n");
  Write("/proc/ide/hdc/media", "disk\n");
  int n = 0;
  std::string log = List(&n);
  ASSERT_EQ(n, 3) << log;
  const StateDesc* sd = DVR_GetStateDesc();
  EXPECT_EQ(sd->disk_cnt, 3);
  struct Want {
    const char* dev;
    uint32_t port_bit;
    char kind, mounted, port;
    const char* model;
  } want[] = {
      {"/dev/hdc", 1u << 2, 'I', 'N', '3', "3:WDC WD2500"},
      {"/dev/sdb1", 1u << 17, 'S', 'Y', '2', "2:SanDisk Cruzer"},
      {"/dev/sdd", 1u << 19, 'I', 'N', '4', "4:WDC WD5000AAKS00A7B0 "},
  };
  // The port bit is the letter's index, plus 16 for SCSI names: hdc gives bit 2, sdb bit 17 and
  // sdd bit 19. The port character counts from one within its group, so those three show 3, 2 and
  // 4.
  for (int i = 0; i < 3; ++i) {
    const dev_list_entry& r = sd->disk_list[i];
    EXPECT_STREQ(r.device_name, want[i].dev);
    EXPECT_EQ(r.port_bit, want[i].port_bit) << i;
    EXPECT_EQ(r.kind, want[i].kind) << i;
    EXPECT_EQ(r.mounted, want[i].mounted) << i;
    EXPECT_EQ(r.port_char, want[i].port) << i;
    // The port prefix shares the 24-byte field with the model. For sdd, "4:" and 21 characters
    // make 23, which leaves one byte for the ending zero; strnlen keeps the read inside the field.
    EXPECT_EQ(std::string(r.model, strnlen(r.model, 24)), want[i].model) << i;
  }
  EXPECT_NE(log.find("hda is too small"), std::string::npos);
  EXPECT_NE(log.find("- skip"), std::string::npos);

  char name[32];
  ASSERT_EQ(get_hd_data_partition(&sd->disk_list[1], name), 0);
  EXPECT_STREQ(name, "/dev/sdb1");
  // Swap lives on partition 3, so the whole-disk name /dev/hdc becomes /dev/hdc3, while a row that
  // already names a partition is its own data partition.
  ASSERT_EQ(get_hd_swap_partition(&sd->disk_list[0], name), 0);
  EXPECT_STREQ(name, "/dev/hdc3");
  ASSERT_EQ(get_hd_device_name(&sd->disk_list[2], name), 0);
  EXPECT_STREQ(name, "/dev/sdd");
  EXPECT_EQ(get_hd_data_partition(&sd->disk_list[0], nullptr), -1);
  EXPECT_EQ(find_disk_port_by_devname("/dev/hdc"), 3);
  EXPECT_EQ(find_disk_port_by_devname("/dev/sdb1"), 2);
  EXPECT_EQ(find_disk_port_by_devname("/dev/sdx1"), -1);

  // Swap goes on internal mounted disks only, through the board's journal.
  DVR_GetStateDesc()->disk_list[0].mounted = 'Y';
  // Row 0 is now internal and mounted, so it gets swapon. Row 2 is internal but still 'N', so it
  // gets none, yet swapoff is issued for it all the same.
  swap_on_hd();
  swap_off_hd();
  std::string journal = Read("/board/journal");
  EXPECT_NE(journal.find("swapon /dev/hdc3"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("swapon /dev/sdd3"), std::string::npos);
  EXPECT_NE(journal.find("swapoff /dev/sdd3"), std::string::npos);
}

// A mark is set by a path below a mount point or by a device name, and only errors such as EIO and
// EROFS set it; ENOENT merely says that a file is absent.
TEST_F(mount_discovery, DamagedMarksFollowTheirDisk) {
  for (const char* d : {"/dev/hdb1", "/dev/sdc1"}) AddDisk(d);
  Mount("/dev/hdb1", "/ext_001");
  Mount("/dev/sdc1", "/ext_018");
  get_hd_mt_list(nullptr, nullptr, nullptr);
  struct Case {
    const char* name;
    int err, marked;
  } cases[] = {
      {"/ext_001/INDEX/DIR00000001", ENOENT, 0},
      {"/ext_001/INDEX/DIR00000001", EIO, 1},
      {"/ext_005/x", EIO, 0},  // no such row
      {"/dev/sdc1", EROFS, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(set_potential_damaged_disk(c.name, c.err), c.marked) << c.name;
  // The mask is indexed by mount number, not by row: /ext_001 and /ext_018 give bits 1 and 18, or
  // 0x40002, although the rows are 0 and 1.
  EXPECT_EQ(get_potential_damaged_mask(), (1u << 1) | (1u << 18));
  // hdb leaves: sdc moves to row 0 and keeps its mark; hdb's row is gone.
  Dev_uMount("/ext_001");
  get_hd_mt_list(nullptr, nullptr, nullptr);
  EXPECT_EQ(is_potential_damaged_disk("/ext_018/x"), 1);
  EXPECT_EQ(clear_potential_damaged_disk("/dev/sdc1"), 0);
  EXPECT_EQ(is_potential_damaged_disk("/dev/sdc1"), 0);
  EXPECT_EQ(clear_potential_damaged_disk("/dev/hdb1"), -1);
}

// Marking mounts the disk just long enough to write the log, so /proc/mounts must be empty again
// afterwards.
TEST_F(mount_discovery, FsckMarkAndCorruptedFiles) {
  AddDisk("/dev/sdc1");
  ASSERT_EQ(mark_fsck_fail("/dev/sdc1"), 0);
  EXPECT_EQ(Read(Data("/dev/sdc1") + "/fsckfail.log"), "0");
  EXPECT_EQ(Read("/proc/mounts"), "");
  EXPECT_EQ(mark_fsck_fail("/dev/sdx1"), -1);
  EXPECT_EQ(check_fsck_fail_log(Data("/dev/sdc1").c_str(), "/dev/sdc1"), 1);
  EXPECT_EQ(check_fsck_fail_log("/mtd1", "/dev/sdc1"), 0);  // absent: not a mark

  ROOT_Mkdir("/ext_001", 0755);
  struct Case {
    const char* name;
    off_t size;
    int rc;
  } cases[] = {{"empty", 0, 0}, {"40MiB", 41943040, 0}, {"40MiB+1", 41943041, -1}};
  // The limit is inclusive: 40 x 1048576 = 41943040 bytes passes and one byte more is refused.
  // Truncating sets the size without writing that much data.
  for (const Case& c : cases) {
    std::string path = std::string("/ext_001/") + c.name;
    Write(path, "");
    ASSERT_EQ(ROOT_Truncate(path.c_str(), c.size), 0);
    EXPECT_EQ(check_corrupted_file(path.c_str()), c.rc) << c.name;
  }
  EXPECT_EQ(check_corrupted_file("/ext_001/missing"), -1);
  if (geteuid() == 0) {
    // A share that maps root to another user keeps its files.
    ASSERT_EQ(chown(Host("/ext_001/empty").c_str(), 65534, 65534), 0);
    EXPECT_EQ(check_corrupted_file("/ext_001/empty"), 0);
  }
}

// The newest entry that concerns both this disk and a scan or format decides. Going back from the
// end, the other disk's entry and the unrelated kind are skipped and the failed scan gives 1; once
// a format is logged after it, the answer is 0.
TEST_F(mount_discovery, EventLogDecidesAnUnreadableMark) {
  system_log_reset();
  ASSERT_EQ(SIM_RegisterDevices(), 0);
  ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
  tSysLogHeader st{};
  st.version = 0xD6000000u | 4000;
  system_log_init(kSysLogSlaveId, &st, 1000, 0);
  StateDesc* sd = DVR_GetStateDesc();
  sd->disk_cnt = 1;
  snprintf(sd->disk_list[0].device_name, 16, "/dev/sdc1");
  sd->disk_list[0].port_char = '2';  // port 2
  uint32_t code = static_cast<uint32_t>(system_log_dev_code(2, 2));

  system_log_add(0x0400000D, code);   // failed scan
  system_log_add(0x04000001, code);   // another kind: passed over
  system_log_add(0x0400000D, code + 1);  // another disk
  EXPECT_EQ(MT_FsckFailInLog("/dev/sdc1"), 1);
  system_log_add(0x0400000A, code);   // automatic format, newest
  EXPECT_EQ(MT_FsckFailInLog("/dev/sdc1"), 0);
  EXPECT_EQ(MT_FsckFailInLog("/dev/sdx1"), 0);  // not listed
  system_log_reset();
  DVR_CloseMainBoardDevice();
}

}  // namespace
