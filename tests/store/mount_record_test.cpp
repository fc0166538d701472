/*
 * Checks the 32-byte MOUNT_RECORD: its exact bytes, the owner address inside it, and the verdicts
 * drawn from it when a storage is examined. Records are written through the store's functions or
 * planted as raw bytes on simulated disks, then read back and compared. The verdicts also depend
 * on the channel and chip counts in the shared StateDesc, which the tests change between calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/byte_order.h"
#include "common/clock.h"
#include "mount_fixture.h"

namespace {

using mount_record = mtest::MountTest;
using mtest::kMyMacField;
using mtest::kOtherMacField;
using mtest::kSysType;

// The caller supplies only the state; the writer adds the time, system type and owner. The fields
// are big-endian: write time at 0, removal time at 4, state at 12, class at 16, type at 20 and
// owner at 24.
TEST_F(mount_record, GoldenBytes) {
  // A fixed clock makes the first four bytes predictable, 5F 00 00 00.
  CLK_FakeEnable({0x5F000000, 0});
  ROOT_Mkdir("/ext_000", 0755);
  tMountRecord rec{};
  rec.state = kMrInUse;
  ASSERT_EQ(write_mount_record("/ext_000", &rec), 0);
  std::string in_use = Read("/ext_000/MOUNT_RECORD");
  const uint8_t want_in_use[32] = {0x5F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2,
                                   0, 0, 0, 0, 0xD6, 0x01, 0, 0, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0, 0};
  EXPECT_EQ(in_use, std::string(reinterpret_cast<const char*>(want_in_use), 32));

  // A removal rewrites in place, class 1, with the removal time.
  tMountRecord removal{};
  removal.removal_time = 0x5F000001;
  removal.state = kMrRemoved;
  ASSERT_EQ(write_mount_record_ext("/ext_000", &removal), 0);
  std::string removed = Read("/ext_000/MOUNT_RECORD");
  ASSERT_EQ(removed.size(), 32u);
  const auto* b = reinterpret_cast<const uint8_t*>(removed.data());
  EXPECT_EQ(rd_be32(b, 4), 0x5F000001u);
  EXPECT_EQ(rd_be32(b, 12), 1u);
  EXPECT_EQ(rd_be32(b, 16), 1u);
  // From byte 20 on come the type and the owner, which a removal must leave as they were.
  EXPECT_EQ(removed.substr(20), in_use.substr(20));

  // Without an address the owner field is zero.
  SetMac(nullptr);
  ASSERT_EQ(write_mount_record_ext("/ext_000", &rec), 0);
  // Covers the six owner bytes and the two bytes that fill the record up to 32.
  EXPECT_EQ(Read("/ext_000/MOUNT_RECORD").substr(24), std::string(8, '\0'));
  CLK_FakeDisable();

  // A link on the storage does not redirect the write.
  ROOT_Mkdir("/ext_001", 0755);
  ROOT_Symlink(Host("/victim").c_str(), "/ext_001/MOUNT_RECORD");
  EXPECT_EQ(write_mount_record("/ext_001", &rec), -1);
  EXPECT_FALSE(Exists("/victim"));
}

// The address occupies the upper 48 bits of the value and the comparison ignores the lower 16, so
// 0xBEEF there still matches 0000, while 55 against 56 in the top byte does not.
TEST_F(mount_record, MacValueAndCompare) {
  uint64_t v = 0xBEEF;
  ASSERT_EQ(get_mac_u64(&v), 0);
  EXPECT_EQ(v, 0x554433221100BEEFull);  // record bytes 24-29 read big-endian, low 16 bits kept
  EXPECT_EQ(compare_mac(v, 0x5544332211000000ull), 0);
  EXPECT_EQ(compare_mac(v, 0x5644332211000000ull), -1);
  SetMac(nullptr);
  EXPECT_EQ(get_mac_u64(&v), -1);
}

// The owner result is 0 for this unit, 1 for no record, and -1 for another unit or a short record.
// Validity is a separate question: another unit's disk of the same model is still accepted,
// whereas another model, a flash module and an fsck mark give -2, -3 and -4.
TEST_F(mount_record, OwnerAndValidityOfStorages) {
  DVR_GetStateDesc()->total_chnr = 8;
  DVR_GetStateDesc()->TotalChips = 2;
  const uint32_t other_model = 0xD3000000u;
  struct Case {
    const char* name;
    std::string record;  // empty: no MOUNT_RECORD
    bool flash, fsck_mark;
    int owner, valid;
  } cases[] = {
      {"own", Record(kMrInUse, 1, kSysType, kMyMacField), false, false, 0, 0},
      {"other unit, same model", Record(kMrInUse, 1, kSysType, kOtherMacField), false, false, -1, 0},
      {"none", "", false, false, 1, 0},
      {"31 bytes", Record(kMrInUse, 1, kSysType, kMyMacField).substr(0, 31), false, false, -1, 0},
      {"other model", Record(kMrInUse, 1, other_model, kOtherMacField), false, false, -1, -2},
      {"0xD200 on 8 channels, 2 encoders", Record(kMrInUse, 1, 0xD2000000u, kOtherMacField), false, false, -1, 0},
      {"flash module", "", true, false, 1, -3},
      {"fsckfail.log", "", false, true, 1, -4},
  };
  // Each case gets its own disk, from sdb upwards, so the sixth one is sdg. The check after the
  // loop names /dev/sdg1, so inserting a case before the sixth means changing it there.
  char letter = 'b';
  for (const Case& c : cases) {
    std::string part = std::string("/dev/sd") + letter + "1";
    AddDisk(part.c_str(), c.flash ? "ST 32MB ATA Flash Disk" : "WDC WD5000");
    if (!c.record.empty()) Write(Data(part) + "/MOUNT_RECORD", c.record);
    if (c.fsck_mark) Write(Data(part) + "/fsckfail.log", "0");
    tMountRecord got{};
    EXPECT_EQ(read_mount_record_mac(part.c_str(), &got), c.owner) << c.name;
    // Only a full record is compared; the 31-byte one can't fill the structure.
    if (c.record.size() == 32) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(&got), 32), c.record) << c.name;
    }
    EXPECT_EQ(mount_valid_check(part.c_str(), nullptr), c.valid) << c.name;
    ++letter;
  }
  // Nothing stays mounted and no temporary folder is left behind.
  EXPECT_EQ(Read("/proc/mounts"), "");
  EXPECT_FALSE(Exists("/tmp_mp_check"));
  DIR* d = ROOT_Opendir("/tmp");
  ASSERT_NE(d, nullptr);
  int entries = 0;
  while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(entries, 0);

  // Another model is refused by a unit that is not the dual-encoder 8-channel one.
  DVR_GetStateDesc()->TotalChips = 4;
  // The disk is the same one that gave 0 above; going from 2 to 4 chips alone turns the answer
  // into -2.
  EXPECT_EQ(mount_valid_check("/dev/sdg1", nullptr), -2);
  // An absent device is an error for both.
  EXPECT_EQ(read_mount_record_mac("/dev/sdz1", nullptr), -1);
  EXPECT_EQ(mount_valid_check("/dev/sdz1", nullptr), -1);
}

}  // namespace
