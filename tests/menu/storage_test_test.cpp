// The storage ports' factory tests on the stand-in board's disks: sticks as
// folder disks, an IDE disk with a mounted partition, and what the page
// prints for them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "common/runner_policy.h"
#include "hal/root_path.h"
#include "menu/callback_test.h"
#include "menu/test_storage.h"
#include "rec_page_fixture.h"
#include "sim/fpga_console.h"
#include "sim/sim_disks.h"

namespace {

// Each test attaches simulated disks, runs a port's test directly or through its menu item, and
// then checks the returned table, the screen text and the files left on the disk. Board paths lie
// under a root folder on the host, so Host translates them before the standard file functions are
// used. The disks are cleared before and after each test, because they are shared.
class storage_test : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    SIM_DisksClear();
    InitOptArray(MENU_Rec(kOptFactoryTest));
  }
  void TearDown() override {
    // Done here and not only in the test that replaces read, so the real function comes back even
    // if an assertion ends that test early.
    MENU_ResetStorageOps();
    SIM_DisksClear();
    RecPage::TearDown();
  }
  // A USB stick whose partition 1 is a folder under the root (no partition
  // table with parts 0).
  void Stick(const std::string& dev, const std::string& folder, const std::string& scsi,
             const std::string& parts = "1", const std::string& fs = "vfat") {
    // The sg number follows the drive letter: sda gives 0 and sdc gives 2, so several sticks do
    // not share one.
    const std::string sg = std::to_string(dev.back() - 'a');
    ROOT_Mkdir("/sticks", 0755);
    ROOT_Mkdir(folder.c_str(), 0755);
    ASSERT_EQ(SIM_DiskAttach({{"dev", dev}, {"bus", "usb"}, {"folder", folder}, {"fs", fs}, {"parts", parts},
                              {"scsi", scsi}, {"sg", sg}, {"vendor", "Kingston"}, {"product", "DataTraveler"}}),
              0);
  }
  std::string Host(const std::string& board) { return ROOT_ResolveForWrite(board.c_str()); }
  // The table has full size whatever max is, so an entry written past max would still land in
  // valid memory. The count starts at -1, and a test that never sets it yields an empty table.
  std::vector<tTestUsbDev> Run(int max = kTestUsbMax) {
    std::vector<tTestUsbDev> tab(kTestUsbMax);
    int n = -1;
    EXPECT_EQ(test_program_test_usb(tab.data(), &n, max), 0);
    tab.resize(n < 0 ? 0 : n);
    return tab;
  }
};

TEST_F(storage_test, SticksGetTheirStatusWord) {
  Stick("sda", "/sticks/good", "1:0:0:0");
  // Without a partition there is nothing to mount, which the status word reports as FAIL(M).
  Stick("sdb", "/sticks/bare", "2:0:0:0", "0");
  Stick("sdc", "/sticks/planted", "3:0:0:0");
  // A link at the pattern's name, pointing at a file of the unit's own.
  testutil::WriteFile(Host("/mtd1/keep"), "mine");
  // Opening the pattern file by name would follow this link and overwrite the unit's own file. The
  // test must refuse and report FAIL(W).
  std::filesystem::create_symlink(Host("/mtd1/keep"), Host("/sticks/planted") + "/pattern");
  const std::vector<tTestUsbDev> tab = Run();
  ASSERT_EQ(tab.size(), 3u);
  struct Want {
    const char* dev;
    const char* status;
  } want[] = {{"/dev/sda", "OK"}, {"/dev/sdb", "FAIL(M)"}, {"/dev/sdc", "FAIL(W)"}};
  for (size_t i = 0; i < tab.size(); ++i) {
    EXPECT_STREQ(tab[i].dev_name, want[i].dev);
    EXPECT_STREQ(tab[i].status, want[i].status) << tab[i].dev_name;
    EXPECT_EQ(tab[i].kind, 'U');
    EXPECT_NE(std::string(tab[i].model).find("Kingston"), std::string::npos) << tab[i].model;
  }
  const std::string pattern = testutil::ReadFile(Host("/sticks/good") + "/pattern");
  // The pattern is 1 MiB and stays on the stick after a good run, so later tests can use its
  // presence as the sign of a write.
  ASSERT_EQ(pattern.size(), 1u << 20);
  // The length is given because the search needs exactly these two bytes as its set. It checks
  // that no other byte occurs, not the order of the two.
  EXPECT_EQ(pattern.find_first_not_of(std::string("\xAA\x55", 2)), std::string::npos);
  EXPECT_EQ(testutil::ReadFile(Host("/mtd1/keep")), "mine") << "never written through the link";
}

// A medium that returns one 32-bit word of the pattern changed.
std::atomic<bool> g_flipped{false};
// Reads as usual and then flips one bit of the second word, once. The read must return at least 8
// bytes for that word to be there; a shorter one leaves the flag alone, so the change waits for
// the next read.
ssize_t FlipOneWord(int fd, void* buf, size_t n) {
  const ssize_t r = read(fd, buf, n);
  if (r >= 8 && !g_flipped.exchange(true)) static_cast<uint32_t*>(buf)[1] ^= 0x00010000u;
  return r;
}

TEST_F(storage_test, FlippedWordOnReadBackFails) {
  Stick("sda", "/sticks/worn", "1:0:0:0");
  // The flag stays set after a flip, so it has to be lowered for the next one to happen.
  g_flipped = false;
  MENU_StorageOps()->read = FlipOneWord;
  std::vector<tTestUsbDev> tab = Run();
  ASSERT_EQ(tab.size(), 1u);
  // Makes sure the changed word was really delivered, so the failure below has the intended cause.
  EXPECT_TRUE(g_flipped);
  EXPECT_STREQ(tab[0].status, "FAIL(W)");
  MENU_ResetStorageOps();
  tab = Run();
  ASSERT_EQ(tab.size(), 1u);
  // The same stick passes with the normal read, which shows that the single changed bit alone made
  // it fail.
  EXPECT_STREQ(tab[0].status, "OK");
}

TEST_F(storage_test, NotReadyStickIsListedButNotWrittenAndTheMaximumHolds) {
  Stick("sda", "/sticks/a", "1:0:0:0");
  Stick("sdb", "/sticks/b", "2:0:0:0");
  Stick("sdc", "/sticks/c", "3:0:0:0");
  ASSERT_EQ(SIM_DiskSetReady("sda", false), 0);
  // The maximum of 2 counts the stick that is not ready too, so sdb is the last one tested and sdc
  // is left out.
  const std::vector<tTestUsbDev> tab = Run(2);
  ASSERT_EQ(tab.size(), 2u);
  EXPECT_STREQ(tab[0].status, "Not Ready");
  EXPECT_STREQ(tab[1].status, "OK");
  EXPECT_FALSE(std::filesystem::exists(Host("/sticks/a") + "/pattern"));
  EXPECT_TRUE(std::filesystem::exists(Host("/sticks/b") + "/pattern"));
  EXPECT_FALSE(std::filesystem::exists(Host("/sticks/c") + "/pattern")) << "past the maximum";
}

TEST_F(storage_test, ReadOnlyStickIsListedAsSuchAndNeverWritten) {
  Stick("sda", "/sticks/locked", "1:0:0:0");
  // Stick has no read-only option. It is used to make the folder, and the disk is then attached
  // again with the ro flag set.
  ASSERT_EQ(SIM_DiskDetach("sda"), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"bus", "usb"}, {"folder", "/sticks/locked"}, {"fs", "vfat"},
                            {"scsi", "1:0:0:0"}, {"sg", "0"}, {"ro", "1"}}),
            0);
  const std::vector<tTestUsbDev> tab = Run();
  ASSERT_EQ(tab.size(), 1u);
  EXPECT_STREQ(tab[0].status, "OK(RO)");
  // The missing file shows that the test did not even try the pattern; a failed write would have
  // given another status word.
  EXPECT_FALSE(std::filesystem::exists(Host("/sticks/locked") + "/pattern"));
}

// The card slot has its own node; the page names it by its size.
TEST_F(storage_test, SdCardIsNamedByItsSizeAndTested) {
  ROOT_Mkdir("/sticks", 0755);
  ROOT_Mkdir("/sticks/card", 0755);
  // The size is given because the page prints it as part of the card's name: 256M becomes "256
  // MB".
  ASSERT_EQ(SIM_DiskAttach({{"dev", "cpesda"}, {"folder", "/sticks/card"}, {"fs", "vfat"}, {"size", "256M"}}), 0);
  EXPECT_EQ(Event(kOptUsbTest, kOptEvEnter), 99);
  EXPECT_NE(SIM_ScreenText(0, false).find("SDIO - SD Card( 256 MB): OK"), std::string::npos)
      << SIM_ScreenText(0, false);
  EXPECT_EQ(testutil::ReadFile(Host("/sticks/card") + "/pattern").size(), 1u << 20);

  // No card: nothing listed.
  ASSERT_EQ(SIM_DiskDetach("cpesda"), 0);
  std::vector<tTestUsbDev> tab(1);
  // Starts at -1, so the 0 below must have been written by the call. An empty slot is a success
  // with no entries, not an error.
  int n = -1;
  ASSERT_EQ(test_program_test_sd(tab.data(), &n, 1), 0);
  EXPECT_EQ(n, 0);
}

TEST_F(storage_test, UsbPortComesFromTheHostFolderOfTheHub) {
  Stick("sda", "/sticks/a", "5:0:0:0");
  // The first number of the SCSI address, 5, leads to host5, and the folder above it, 1-1.3, gives
  // the port behind the hub: 3.
  std::filesystem::create_directories(Host("/sys/devices/platform/fsl-ehci.0/usb1/1-1/1-1.3/1-1.3:1.0/host5"));
  std::vector<tTestUsbDev> tab = Run();
  ASSERT_EQ(tab.size(), 1u);
  EXPECT_EQ(tab[0].port, 3);
  std::filesystem::remove_all(Host("/sys/devices/platform/fsl-ehci.0"));
  tab = Run();
  // Without the folder the port is unknown and reads -1, but the stick is still listed.
  EXPECT_EQ(tab[0].port, -1);
}

TEST_F(storage_test, IdeDiskWithAMountedPartitionPassesAndAShortModelFails) {
  ROOT_Mkdir("/hdd0", 0755);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "hda"}, {"model", "WDC WD800"}, {"folder", "/hdd0"}, {"parts", "1"}}), 0);
  // The scan learns from this table where the partition is mounted, so it must be written before
  // the scan runs.
  testutil::WriteFile(Host("/proc/mounts"), "/dev/hda1 /hdd0 ext3 rw 0 0\n");
  tTestIdeDev ide[kTestIdeSlots] = {};
  ASSERT_EQ(test_program_scan_ide(ide), 0);
  EXPECT_EQ(ide[0].kind, 1u);
  EXPECT_STREQ(ide[0].mnt, "/hdd0");
  EXPECT_EQ(test_program_test_disk(ide, 0), 0);
  // On the internal disk the test removes its file again, unlike on a stick.
  EXPECT_FALSE(std::filesystem::exists(Host("/hdd0/test_pattern")));

  // The page prints the disk's line.
  EXPECT_EQ(Event(kOptSataTest, kOptEvEnter), 99);
  EXPECT_NE(SIM_ScreenText(0, false).find("(0,0): OK"), std::string::npos) << SIM_ScreenText(0, false);

  // Each case spoils one thing in an entry that otherwise passes: a model of one letter, another
  // kind, and a position whose entry was not filled in.
  struct Case {
    const char* model;
    uint32_t kind;
    int pos;
  } cases[] = {{"W", 1, 0}, {"WDC", 2, 0}, {"WDC", 1, 4}};
  for (const Case& c : cases) {
    tTestIdeDev bad[kTestIdeSlots] = {};
    bad[0] = ide[0];
    snprintf(bad[0].model, sizeof bad[0].model, "%s", c.model);
    bad[0].kind = c.kind;
    EXPECT_EQ(test_program_test_disk(bad, c.pos), -1) << c.model << " " << c.pos;
  }
}

TEST_F(storage_test, HddFormatMakesAFileSystemOnEveryInternalDisk) {
  // A whole disk backed by an image of 250 MiB and not a folder, since partitioning and formatting
  // need real sectors to write to.
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"sg", "1"}, {"kind", "whole"}, {"bus", "ata"},
                            {"image", "/board/disks/sdb.img"}, {"size", std::to_string(250ull << 20)},
                            {"model", "WDC WD2500"}, {"scsi", "1:0:0:0"}, {"port", "1"}}),
            0);
  EXPECT_EQ(Event(kOptHddFormatTest, kOptEvEnter), 99);
  EXPECT_NE(SIM_ScreenText(0, false).find("Format ok"), std::string::npos) << SIM_ScreenText(0, false);
  std::string out;
  // Reads the superblock from the first partition with an outside tool, so the check does not rest
  // on the page's own "Format ok". 0xEF53 is the magic number of the ext2, ext3 and ext4 file
  // systems.
  ASSERT_EQ(RUN_Argv({"dumpe2fs", "-h", "/dev/sdb1"}, &out), 0);
  EXPECT_NE(out.find("Filesystem magic number:  0xEF53"), std::string::npos) << out;
}

}  // namespace
