/*
 * Boots the unit against scripted disks and checks what ends up mounted, where recording resumes
 * and how the configuration is changed; a last test covers shutdown. Each boot test first
 * describes its disks, which collects partition lines and mount records, and then calls Boot,
 * which writes the partition table and returns the log. Disks added after that call are not seen
 * by that boot. The state descriptor, the configuration pointer and the shutdown flag outlive a
 * test, so a test that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "mount_fixture.h"
#include "store/record_node.h"
#include "store/system_boot.h"

namespace {

using mtest::kMyMacField;
using mtest::kOtherMacField;
using mtest::kSysType;

class mount_boot : public mtest::MountTest {
 protected:
  // IDE disk hdX: whole-disk and partition-2 sizes in KiB blocks.
  void Ide(char letter, uint64_t disk_kib, uint64_t part2_kib) {
    partitions_ += "   3  0 " + std::to_string(disk_kib) + " hd" + letter + "\n";
    partitions_ += "   3  2 " + std::to_string(part2_kib) + " hd" + letter + "2\n";
    AddDisk((std::string("/dev/hd") + letter + "1").c_str());
  }
  void Usb(char letter, const std::string& record) {
    std::string part = std::string("/dev/sd") + letter + "1";
    AddDisk(part.c_str(), "SanDisk");
    // With an empty record string the disk gets no MOUNT_RECORD at all.
    if (!record.empty()) Write(Data(part) + "/MOUNT_RECORD", record);
  }
  std::string Boot(int eth1 = 0) {
    // The IDE disks' sizes as scripted, and no IDE layer files to discover them by.
    Write("/proc/partitions", partitions_);
    for (char c = 'a'; c <= 'h'; ++c) ROOT_Unlink((std::string("/proc/ide/hd") + c + "/media").c_str());
    testing::internal::CaptureStdout();
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. The captured log is thus collected even when boot fails.
    EXPECT_EQ(system_boot(eth1), 0);
    return testing::internal::GetCapturedStdout();
  }
  std::string Cur() {
    char cur[256];
    get_cur_mp(cur);
    return cur;
  }
  std::string partitions_ = "major minor  #blocks  name\n";
  // Shifting by 20 turns GiB into KiB: 250 << 20 is 262144000 KiB, or 250 GiB, and the small
  // partition is 4 GiB.
  static constexpr uint64_t kBig = 250ull << 20, kSmall = 4ull << 20;  // KiB
};

TEST_F(mount_boot, MountsWhatThisUnitWasUsing) {
  Ide('a', kBig, kBig);
  Ide('b', kBig, kSmall);  // partition 2 too small: passed over silently
  // Of the three USB disks only sdc1 qualifies: this one is ours but marked as removed, and sdd1
  // carries another unit's address.
  Usb('b', Record(kMrRemoved, 1, kSysType, kMyMacField, 10, 20));
  Usb('c', Record(kMrInUse, 1, kSysType, kMyMacField, 10, 7));
  Usb('d', Record(kMrInUse, 1, kSysType, kOtherMacField));
  std::string log = Boot();

  hd_mt_entry rows[kMtRows];
  int n = 0;
  MT_CopyTable(rows, &n);
  ASSERT_EQ(n, 2) << log;
  EXPECT_STREQ(rows[0].hd_partition, "/dev/hda1");
  EXPECT_STREQ(rows[0].mount_point, "/ext_000");
  EXPECT_STREQ(rows[1].hd_partition, "/dev/sdc1");
  // At boot the number follows the drive letter: 'c' gives 16 + 2 = 18, although 16 and 17 are
  // free.
  EXPECT_STREQ(rows[1].mount_point, "/ext_018");
  EXPECT_NE(std::string(reinterpret_cast<char*>(rows[1].uuid), 16), std::string(16, '\0'));
  EXPECT_EQ(log.find("hdb is too small"), std::string::npos);
  EXPECT_NE(log.find("device /dev/sdb1 was not mounted on the DVR since last remove"), std::string::npos);
  EXPECT_NE(log.find("device /dev/sdd1 was not on this DVR before"), std::string::npos);
  // The re-mounted record keeps its removal time; the internal one is stamped fresh.
  std::string rec = Read(Data("/dev/sdc1") + "/MOUNT_RECORD");
  // Offset 4 holds the removal time, here the 7 given to Record above; offset 12 holds the state.
  EXPECT_EQ(rd_be32(reinterpret_cast<const uint8_t*>(rec.data()), 4), 7u);
  EXPECT_EQ(rd_be32(reinterpret_cast<const uint8_t*>(Read(Data("/dev/hda1") + "/MOUNT_RECORD").data()), 12), kMrInUse);
  // No disk carries a LAST_REC_HD file, so none is chosen for recording although two are mounted.
  EXPECT_EQ(Cur(), "NONE");
  // Discovery listed the three USB disks (no IDE layer files here) before the
  // external pass mounted any of them.
  const StateDesc* sd = DVR_GetStateDesc();
  ASSERT_EQ(sd->disk_cnt, 3);
  const char* names[] = {"/dev/sdb1", "/dev/sdc1", "/dev/sdd1"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(sd->disk_list[i].device_name, names[i]);
    EXPECT_EQ(sd->disk_list[i].kind, 'S');
    EXPECT_EQ(sd->disk_list[i].mounted, 'N');
  }
  // No temporary owner-check folder is left.
  EXPECT_FALSE(Exists("/ext_mp_02"));
}

TEST_F(mount_boot, RecordingResumesOnTheMarkedDisk) {
  Usb('a', Record(kMrInUse, 1, kSysType, kMyMacField));
  Usb('b', Record(kMrInUse, 1, kSysType, kMyMacField));
  // The file is empty, so its presence alone marks the disk. Both disks are ours and in use;
  // without the marker nothing would single out the second one.
  Write(Data("/dev/sdb1") + "/LAST_REC_HD", "");
  std::string log = Boot();
  EXPECT_EQ(Cur(), "/ext_017") << log;
}

TEST_F(mount_boot, ModelWithoutExternalStorage) {
  DVR_GetStateDesc()->model_id = 8;
  Usb('a', Record(kMrInUse, 1, kSysType, kMyMacField));
  Mount("/dev/sda1", "/ext_016");  // by hand before boot
  std::string log = Boot();
  EXPECT_EQ(get_hd_quantity(), 0);
  EXPECT_NE(log.find("does not support external storage"), std::string::npos);
  DVR_GetStateDesc()->model_id = 0;
  EXPECT_EQ(is_external_storage_supported(DVR_GetStateDesc()), 1);
}

TEST_F(mount_boot, ConfiguredNasEntriesAfterTheFirstLoseTheirEnabledBit) {
  tDVRConfig cfg{};
  tDVRConfig* saved = pCfg;
  pCfg = &cfg;
  for (int e = 0; e < 8; ++e) {
    wr_be32(cfg.raw, 8912 + 40 * e, 0xA5A5A5A5);  // the neighbour's word, never touched
    // Eight entries of 40 bytes start at 8912, each with its flags in the second word. The value 3
    // has bits 0 and 1 set; clearing the enabled bit, bit 0, leaves 2. For the last entry that
    // word is at 8912 + 280 + 4 = 9196.
    wr_be32(cfg.raw, 8912 + 40 * e + 4, 3);
  }
  DVR_GetStateDesc()->eth1_present = 1;  // bit 1 clear: entry 0 is disabled too
  Boot(1);
  for (int e = 0; e < 8; ++e) {
    EXPECT_EQ(rd_be32(cfg.raw, 8912 + 40 * e + 4), 2u) << e;
    EXPECT_EQ(rd_be32(cfg.raw, 8912 + 40 * e), 0xA5A5A5A5u) << e;
  }
  // The pointer leads to a local object, so it has to be restored before the test returns.
  pCfg = saved;
  DVR_GetStateDesc()->eth1_present = 0;
}

TEST_F(mount_boot, ShutdownFreesTheListWhileAWalkerRuns) {
  file_db_node *head = nullptr, *tail = nullptr;
  for (int i = 0; i < 1001; ++i) {
    main_db row{};
    row.start_file_no = static_cast<uint64_t>(i) << 8;
    file_db_node* node = nullptr;
    ASSERT_EQ(list_new_node(&node, &row, 0), 0);
    ASSERT_EQ(list_add_node(&head, &tail, node, 1), 0);
  }
  set_file_list_head(head);
  set_file_list_tail(tail);
  ASSERT_EQ(RNODE_Start(4, 16, uint64_t{1001} << 8, 0), 0);  // the writer holds the newest node
  ASSERT_NE(RNODE_Current(), nullptr);
  std::atomic<bool> stop{false};
  std::atomic<long> walks{0};
  std::thread walker([&] {
    while (!stop) {
      // The lock is held for the whole walk, from fetching the head to the last node. Shutdown may
      // free nodes only between walks, or the walker would follow a freed pointer.
      file_list_walk_lock();
      file_db_node* n = nullptr;
      get_file_list_head(&n);
      while (n) n = n->next;  // ASan catches a freed node here
      file_list_walk_unlock();
      ++walks;
    }
  });
  // Shutdown starts only after one full walk, so the walker is known to be running by then.
  ASSERT_TRUE(testutil::WaitUntil([&] { return walks > 0; }));
  EXPECT_EQ(system_hd_shutdown(), 0);
  stop = true;
  walker.join();
  // Starts as the old head, which is not null, so the null checked below must have been written by
  // the getter. The old pointer is never followed.
  file_db_node* h = head;
  get_file_list_head(&h);
  EXPECT_EQ(h, nullptr);
  uint32_t down = 0;
  EXPECT_EQ(get_system_shutting_down(&down), 1u);
  EXPECT_EQ(RNODE_Current(), nullptr);  // the writer no longer holds a freed node
  set_system_shutting_down(0);
}

}  // namespace
