// ctest-timeout: 600
// The RAID Disks page over the stand-in controller and the Data Protection
// page over a small store.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/config_layout.h"
#include "disk/raid.h"
#include "hal/root_path.h"
#include "menu/menu_install.h"
#include "menu/menu_records.h"
#include "menu/storage_pages.h"
#include "sim/sim_disks.h"
#include "sim/sim_raid.h"
#include "store/calendar.h"
#include "store/disk_discovery.h"
#include "store/file_list.h"
#include "store/mount_table.h"
#include "store/store_builder.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/opt_index.h"
#include "ui/osd_fixture.h"
#include "ui/state_table.h"

namespace {

// Drives two storage pages by sending option events and then reading back the list each page
// fills. SetUp starts from no simulated disks or controllers and an empty mount table, builds the
// menu tree, fills OptArray from it and installs the menu's calls. A test then adds disks or
// recorded files, sends the enter event, edits a row's values and confirms. The list, the option
// array and sd_ are shared with the menu code, so TearDown clears or restores what a test leaves
// in them.
class raid_page : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    SIM_DisksClear();
    SIM_RaidClear();
    for (const char* d : {"/proc", "/dev", "/board", "/board/disks", "/mtd1"}) ROOT_Mkdir(d, 0755);
    testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "");
    MT_SetTable(nullptr, 0);
    saved_ide_ = sd_->first_ide_letter;
    sd_->first_ide_letter = 'a';
    // Pointers into an earlier tree must not survive into InitOptArray; TearDown clears the array
    // again because FreeMenu leaves its entries dangling.
    for (OptDesc*& o : OptArray) o = nullptr;
    tree_ = MENU_BuildTree();
    InitOptArray(tree_);
    MENU_InstallOps();
    RAID_Ops()->system_hd_list = system_hd_list;
    FrontEndOwns();
    sd_->mon[0].prev_state = &StateFunc_Menu;
    sd_->mon[0].cur_state = &StateFunc_ListMenu;
  }
  void TearDown() override {
    store_.FreeList();
    FreeMenu(tree_);
    for (OptDesc*& o : OptArray) o = nullptr;
    RAID_ResetOps();
    UI_ResetStateRoutineOps();
    SIM_RaidClear();
    SIM_DisksClear();
    for (MonDesc& m : sd_->mon) m.cur_state = m.prev_state = nullptr;
    sd_->first_ide_letter = saved_ide_;
    OsdFixture::TearDown();
  }
  // A 64 MiB internal disk image with one partition from sector 2048.
  void Disk(const std::string& dev) {
    const std::string img = ROOT_Path(("/board/disks/" + dev + ".img").c_str());
    int fd = open(img.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
    uint8_t mbr[512] = {};
    // An MBR's first partition entry starts at byte 446: the type sits at offset 4, the start
    // sector at 8 and the sector count at 12. Sector 2048 of 512 bytes puts the partition 1 MiB
    // into the image.
    mbr[446 + 4] = 0x83;
    const uint32_t first = 2048, count = 1000;
    memcpy(mbr + 446 + 8, &first, 4);
    memcpy(mbr + 446 + 12, &count, 4);
    // Bytes 510 and 511 carry the signature that marks the sector as a valid MBR.
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    ASSERT_EQ(pwrite(fd, mbr, sizeof mbr, 0), 512);
    close(fd);
    ASSERT_EQ(SIM_DiskAttach({{"dev", dev}, {"kind", "whole"}, {"image", "/board/disks/" + dev + ".img"},
                              {"size", std::to_string(64 << 20)}, {"bus", "ata"}}),
              0);
  }
  int32_t Call(int id, int event) { return OptCall(MENU_Rec(id), 0, event, sd_, 0); }

  storetest::Store store_;
  OptDesc* tree_ = nullptr;
  uint8_t saved_ide_ = 0;
};

// A mirror of two disks behind one controller, three lone disks behind
// another: the first three disks' members overfill the five-row table.
TEST_F(raid_page, MembersFitTheTable) {
  CLK_FakeEnable({1000000, 0});
  CLK_FakeAutoAdvance(true);
  for (const char* d : {"sda", "sdb", "sdc", "sdd", "sde"}) Disk(d);
  const int mirror = SIM_RaidAdd({"sda", "sdb"});
  const int lone = SIM_RaidAdd({"sdc", "sdd", "sde"});
  // The volume lies on ports 0 and 1 of the first controller, so sda and sdb are its members while
  // the other three disks stay plain.
  SimRaidVolume v;
  v.level = 1;
  v.members = 2;
  v.port[0] = 0;
  v.port[1] = 1;
  v.status = 1;
  SIM_RaidSetVolume(mirror, 0, v);
  EXPECT_EQ(Call(kOptRaidDisks, kOptEvEnter), 1);
  ListDesc* l = MENU_RaidList();
  ASSERT_EQ(l->count, 5);
  EXPECT_NE(l->items[0].value[1], 6);
  EXPECT_EQ(l->items[4].value[1], 6);
  EXPECT_STREQ(l->items[4].text[1], "   SATA");
  EXPECT_STREQ(l->items[4].text[2], "   None");

  // Create on a member and Delete on a plain disk print and change nothing.
  testing::internal::CaptureStdout();
  l->sel = 0;
  // Column 2 holds the requested action. Value 1 on row 0 is refused because that disk is in the
  // mirror, and value 2 on row 4 because that disk is in no volume.
  l->items[0].value[2] = 1;
  EXPECT_EQ(Call(kOptRaidDisks, kOptEvListConfirm), 1);
  l->sel = 4;
  l->items[4].value[2] = 2;
  EXPECT_EQ(Call(kOptRaidDisks, kOptEvListConfirm), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("It's already a member of a RAID."), std::string::npos) << out;
  EXPECT_NE(out.find("Not a member of a RAID yet."), std::string::npos) << out;
  EXPECT_STREQ(l->items[4].text[2], "   None");
  // The member counts show that neither controller was touched. The unary plus promotes a narrow
  // integer to int, so a failure prints a number and not a character.
  EXPECT_EQ(+SIM_RaidVolume(mirror, 0).members, 2);
  EXPECT_EQ(+SIM_RaidVolume(lone, 0).members, 0);
  EXPECT_TRUE(sent_.empty());
  CLK_FakeDisable();
}

TEST_F(raid_page, DataProtectionLockWritesAtOnce) {
  pCfg->raw[kCfgTimeZoneIndex] = 27;  // one hour east
  const int32_t t0 = 1700000000;
  store_.AddFile(0, 0x101, storetest::Frames(t0, 1));
  store_.AddFile(0, 0x201, storetest::Frames(t0 + 600, 1));
  store_.BuildList();
  EXPECT_EQ(Call(kOptDataProtection, kOptEvEnter), 2);
  ListDesc* l = MENU_DataProtectionList();
  ASSERT_EQ(l->count, 2);
  // The list holds local time: one hour east adds 3600 to the stored start.
  EXPECT_EQ(l->items[0].value[0], t0 + 3600);
  EXPECT_STREQ(l->items[0].text[2], "  No");
  l->sel = 1;
  l->items[1].value[2] = 1;
  Call(kOptDataProtection, kOptEvListDown);
  EXPECT_STREQ(l->items[1].text[2], " Yes");
  EXPECT_EQ(Call(kOptDataProtection, kOptEvListConfirm), 2);
  file_db_node* locked = nullptr;
  // The query runs before the leave event, so the lock must already be in the store by then. It
  // returns the second file alone, with its start time free of the zone offset.
  ASSERT_EQ(playback_get_file_nodes(0, 0, 8, &locked), 1);
  EXPECT_EQ(locked[0].main_db.start_time, t0 + 600);
  // The query hands back an allocated array that the caller has to free.
  free(locked);
  Call(kOptDataProtection, kOptEvLeave);
}

}  // namespace
