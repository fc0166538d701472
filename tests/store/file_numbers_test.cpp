// Record-file numbers: boot reconciliation, saving, internal-disk files and
// the newest-file scan.
#include "store/file_numbers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/state/state_desc.h"
#include "store/store_records.h"
#include "store/store_state.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// The eight bytes of a number as the files store them, highest byte first: 0x99 becomes seven zero
// bytes and then 0x99.
std::string be64_bytes(uint64_t v) {
  be64 b = v;
  return std::string(reinterpret_cast<const char*>(&b), 8);
}

// A root with a pinned clock; disks stand as folders "/dev/hdX1" that the
// scan mounts in turn.
class file_numbers : public ::testing::Test {
 protected:
  void SetUp() override { r_ = root_.path(); }
  // The fake clock and the model id are shared by the whole process and would carry over into
  // later tests.
  void TearDown() override {
    CLK_FakeDisable();
    DVR_GetStateDesc()->model_id = 0;
  }
  void Clock(int64_t t) { CLK_FakeEnable({static_cast<time_t>(t), 0}); }
  void Touch(const std::string& rel) {
    fs::create_directories(fs::path(r_ + rel).parent_path());
    testutil::WriteFile(r_ + rel, "");
  }
  // Creates an empty index file in the folder its number belongs to: 700 >> 8 = 2 gives
  // DIR00000002/IDX0000000700.idx. The scan takes the number from the name, so no content is
  // needed.
  void Newest(const std::string& dev, bool event, uint64_t n) {
    char rel[128];
    snprintf(rel, sizeof(rel), "%s/%s/DIR%08d/IDX%010llu.idx", dev.c_str(),
             event ? "PRE_INDEX" : "INDEX", static_cast<int>(n >> 8),
             static_cast<unsigned long long>(n));
    Touch(rel);
  }
  // Writes the 32-byte flash file, with the normal number first and the event number after it.
  void Flash(uint64_t normal, uint64_t event) {
    my_system_cfg c{};
    c.normal_file_no = normal;
    c.event_file_no = event;
    testutil::WriteFile(r_ + "/mtd1/FILE_RECORD", std::string(reinterpret_cast<char*>(&c), 32));
  }
  std::string Read(const std::string& rel) { return testutil::ReadFile(r_ + rel); }

  testutil::TempRoot root_;
  // Kept apart from root_ because the boot test points it at a fresh root for each row, and the
  // helpers build their paths from it.
  std::string r_;
};

// The flash number is held to the clock, then the largest number from flash, disks and
// internal-disk files wins. The limit is the clock's seconds for normal files and 32 times that
// for events: clock 3000 gives 3000 and 96000. Numbers found on disks are not cut: at clock 100
// the event limit is 3200, but 5000 on a disk stands.
TEST_F(file_numbers, BootReconciliation) {
  enum FlashState { kAbsent, kPresent, kShort };
  struct Row {
    const char* name;
    FlashState flash;
    uint64_t flash_n, flash_e;
    uint64_t disk_n, disk_e;  // newest IDX names, 0 for none
    uint64_t rec_n, rec_e;    // internal-disk files, 0 for none
    int64_t clock;
    uint64_t want_n, want_e;
  } rows[] = {
      {"flash below disks", kPresent, 500, 50, 700, 70, 0, 0, 1600000000, 700, 70},
      {"flash above disks", kPresent, 900, 90, 700, 70, 0, 0, 1600000000, 900, 90},
      {"flash above clock", kPresent, 5000, 200000, 700, 70, 0, 0, 3000, 3000, 96000},
      {"nothing anywhere", kAbsent, 0, 0, 0, 0, 0, 0, 1600000000, 0, 0},
      {"flash absent", kAbsent, 0, 0, 700, 70, 0, 0, 1600000000, 700, 70},
      {"flash unreadable", kShort, 900, 90, 700, 70, 0, 0, 1600000000, 700, 70},
      {"internal-disk files newest", kPresent, 500, 50, 700, 70, 750, 80, 1600000000, 750, 80},
      {"clock at 1970 behind disks", kPresent, 900, 9000, 700, 5000, 0, 0, 100, 700, 5000},
      {"disks above clock, no flash", kAbsent, 0, 0, 700, 0, 0, 5000, 100, 700, 5000},
      {"future clock keeps flash", kPresent, 1900000000, 90, 700, 70, 0, 0, 2000000000,
       1900000000, 90},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testutil::TempRoot root;
    r_ = root.path();
    Clock(row.clock);
    if (row.flash == kPresent) Flash(row.flash_n, row.flash_e);
    // Ten bytes cannot hold the 32-byte record, so the expected numbers come from the disks, as if
    // flash were absent.
    if (row.flash == kShort) testutil::WriteFile(r_ + "/mtd1/FILE_RECORD", std::string(10, '\x7f'));
    // The two kinds sit on different disks, so the scan must look at more than the first one and
    // keep a maximum for each kind.
    if (row.disk_n) Newest("/dev/hde1", false, row.disk_n);
    if (row.disk_e) Newest("/dev/sda1", true, row.disk_e);
    if (row.rec_n) testutil::WriteFile(r_ + "/ext_000/FILE_RECORD_NORMAL", be64_bytes(row.rec_n));
    if (row.rec_e) testutil::WriteFile(r_ + "/ext_001/FILE_RECORD_EVENT", be64_bytes(row.rec_e));

    ASSERT_EQ(get_system_cfg(), 0);
    uint64_t n = 0, e = 0;
    get_normal_file_no(&n);
    get_event_file_no(&e);
    EXPECT_EQ(n, row.want_n);
    EXPECT_EQ(e, row.want_e);
    // The scan leaves no mount behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(r_ + "/tmp_mp")));
    // Taking the scan's mount away must not remove the disk folder behind it.
    EXPECT_TRUE(fs::is_directory(r_ + "/dev/hde1") || !row.disk_n);
    CLK_FakeDisable();
  }
}

// Model 9 includes hda and finds 300. Model 0 passes hda over although its number is higher, and
// finds 200 on hdf. With both folders removed, sdp is the one left and gives 100.
TEST_F(file_numbers, DiskScanFollowsModelLetters) {
  Clock(1600000000);
  Newest("/dev/hda1", false, 300);
  Newest("/dev/hdf1", false, 200);
  Newest("/dev/sdp1", false, 100);  // the last candidate
  struct Row {
    int model_id;
    uint64_t want;
  } rows[] = {{9, 300}, {0, 200}};
  for (const Row& row : rows) {
    DVR_GetStateDesc()->model_id = row.model_id;
    uint64_t n = 0;
    EXPECT_EQ(get_disk_last_normal_fileno(&n), 0);
    EXPECT_EQ(n, row.want) << "model " << row.model_id;
  }
  // A mount left behind by a scan cut short does not hide the disks.
  fs::create_directory_symlink(r_ + "/dev/hdf1", r_ + "/tmp_mp");
  DVR_GetStateDesc()->model_id = 0;
  uint64_t again = 0;
  get_disk_last_normal_fileno(&again);
  EXPECT_EQ(again, 200u);
  fs::remove_all(r_ + "/dev/hda1");
  fs::remove_all(r_ + "/dev/hdf1");
  uint64_t n = 0;
  get_disk_last_normal_fileno(&n);
  EXPECT_EQ(n, 100u);
}

// Folders are tried from the highest number down until one holds an index file. Folders 9 and 8
// have none, so folder 2 answers with the larger of 600 and 601. The image number 2200 does not
// count, and events are looked up in PRE_INDEX separately. A tree without index files and a
// missing disk both return 0.
TEST_F(file_numbers, ScanTakesFirstFolderHoldingAnIdx) {
  Touch("/disk/INDEX/lost+found/IDX0000099999.idx");    // not a folder of ours
  fs::create_directories(r_ + "/disk/INDEX/DIR00000009");  // empty: passed over
  Touch("/disk/INDEX/DIR00000008/LOCAL_DB.db");            // no IDX: passed over
  Touch("/disk/INDEX/DIR00000008/IMG0000002200.dvr");
  Touch("/disk/INDEX/DIR00000002/IDX0000000600.idx");
  Touch("/disk/INDEX/DIR00000002/IDX0000000601.idx");
  Touch("/disk/INDEX/DIR00000002/LOCAL_DB.db");
  Touch("/disk/INDEX/DIR00000001/IDX0000000300.idx");
  Touch("/disk/PRE_INDEX/DIR00000000/IDX0000000007.idx");

  uint64_t n = 0;
  EXPECT_EQ(STORE_ScanNewestFileNo("/disk", false, &n), 1);
  EXPECT_EQ(n, 601u);
  EXPECT_EQ(STORE_ScanNewestFileNo("/disk", true, &n), 1);
  EXPECT_EQ(n, 7u);
  fs::create_directories(r_ + "/empty/INDEX/DIR00000001");
  EXPECT_EQ(STORE_ScanNewestFileNo("/empty", false, &n), 0);
  EXPECT_EQ(STORE_ScanNewestFileNo("/missing", false, &n), 0);
}

// A stored number survives if it is larger than the running one and below the clock limit. With
// clock 700, the stored 800 is too high and the event number 32 * 700 = 22400 equals its limit,
// which is not below it, so 600 is written for both. A running counter of all ones is saved as 0.
TEST_F(file_numbers, Saving) {
  const uint64_t kOnes = ~uint64_t{0};
  struct Row {
    const char* name;
    bool stored;
    uint64_t stored_n, stored_e;
    uint64_t shared_n, shared_e;
    int64_t clock;
    uint64_t want_n, want_e;
  } rows[] = {
      {"stored below clock kept", true, 800, 800, 600, 600, 1600000000, 800, 800},
      {"stored not below clock", true, 800, 32 * 700, 600, 600, 700, 600, 600},
      {"larger shared written", true, 800, 800, 900, 900, 1600000000, 900, 900},
      {"no flash file", false, 0, 0, 600, 60, 1600000000, 600, 60},
      {"all ones stored as 0", false, 0, 0, kOnes, kOnes, 1600000000, 0, 0},
      {"erased flash not kept", true, kOnes, kOnes, 5, 6, 1600000000, 5, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Drops the file saved by the row before, which would otherwise count as stored in the rows
    // that have none.
    fs::remove(r_ + "/mtd1/FILE_RECORD");
    Clock(row.clock);
    if (row.stored) Flash(row.stored_n, row.stored_e);
    // The setters take the high and low 32-bit halves of the number.
    set_normal_file_no(static_cast<uint32_t>(row.shared_n >> 32), static_cast<uint32_t>(row.shared_n));
    set_event_file_no(static_cast<uint32_t>(row.shared_e >> 32), static_cast<uint32_t>(row.shared_e));

    ASSERT_EQ(write_my_system_cfg(), 0);
    const std::string file = Read("/mtd1/FILE_RECORD");
    EXPECT_EQ(file, be64_bytes(row.want_n) + be64_bytes(row.want_e) + std::string(16, '\0'));
    EXPECT_EQ(Read("/mtd1/FILE_RECORD.bak"), file);
    uint64_t n = 0;
    get_normal_file_no(&n);
    EXPECT_EQ(n, row.shared_n);  // saving leaves the running counter alone
    CLK_FakeDisable();
  }

  // Without its folder the file cannot be written, and the caller is told so.
  fs::remove_all(r_ + "/mtd1");
  EXPECT_EQ(write_my_system_cfg(), -1);
}

TEST_F(file_numbers, InternalDiskFiles) {
  testutil::WriteFile(r_ + "/proc/mounts",
                      "rootfs / rootfs rw 0 0\n"
                      "/dev/hde1 /ext_000 ext3 rw,noatime 0 0\n"
                      "/dev/sda1 /ext_001 ext3 rw,noatime 0 0\n"
                      "/dev/hdg1 /ext_002 ext3 rw 0 0\n");
  for (const char* mp : {"/ext_000", "/ext_001", "/ext_002", "/ext_003"})
    fs::create_directories(r_ + mp);
  uint32_t mask = 0;
  ASSERT_EQ(get_internal_mount_mask(&mask), 0);
  EXPECT_EQ(mask, 0x5u);  // hde -> 0, hdg -> 2; sda is external
  EXPECT_EQ(get_internal_mount_mask(nullptr), -1);

  // High half first: 0x00000001 and 0x02030405 make 0x0000000102030405. The number goes to each
  // internal disk in the mask, ext_000 and ext_002, and not to the external ext_001.
  ASSERT_EQ(write_file_record_normal(0x00000001, 0x02030405), 0);
  ASSERT_EQ(write_file_record_event(0, 0x99), 0);
  // The length is given because the text starts with zero bytes, which would end it at once.
  EXPECT_EQ(Read("/ext_000/FILE_RECORD_NORMAL"), std::string("\x00\x00\x00\x01\x02\x03\x04\x05", 8));
  EXPECT_EQ(Read("/ext_000/FILE_RECORD_EVENT"), be64_bytes(0x99));
  EXPECT_EQ(Read("/ext_002/FILE_RECORD_NORMAL"), be64_bytes(0x0000000102030405ull));
  EXPECT_FALSE(fs::exists(r_ + "/ext_001/FILE_RECORD_NORMAL"));
  EXPECT_FALSE(fs::exists(r_ + "/ext_001/FILE_RECORD_EVENT"));

  uint64_t n = 0;
  // Reading takes the largest copy. This one is higher by one and wins even though ext_003 is not
  // in the mount table.
  testutil::WriteFile(r_ + "/ext_003/FILE_RECORD_NORMAL", be64_bytes(0x0000000102030406ull));
  EXPECT_EQ(read_file_record_normal(&n), 0);
  EXPECT_EQ(n, 0x0000000102030406ull);
  EXPECT_EQ(read_file_record_event(nullptr), -1);

  // A link planted on a disk is neither written through nor read through.
  testutil::WriteFile(r_ + "/outside", "keep");
  fs::remove(r_ + "/ext_000/FILE_RECORD_EVENT");
  fs::create_symlink(r_ + "/outside", r_ + "/ext_000/FILE_RECORD_EVENT");
  write_file_record_event(0, 0x100);
  EXPECT_EQ(Read("/outside"), "keep");
  // The copy on ext_002 is still written although the one on ext_000 is refused.
  EXPECT_EQ(Read("/ext_002/FILE_RECORD_EVENT"), be64_bytes(0x100));
  // The link's target now holds a valid and larger number, so a read that followed the link would
  // return 0xFFFFFF.
  testutil::WriteFile(r_ + "/outside", be64_bytes(0xFFFFFF));
  EXPECT_EQ(read_file_record_event(&n), 0);
  EXPECT_EQ(n, 0x100u);  // only ext_002's own file
}

}  // namespace
