// The "Configuration" page with a folder-backed stick: the export's file
// and its name check, import applied in place or by a reboot, the factory
// defaults, the deterrent clips copied without following links, the
// event-log list and "Operation Log".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/prog_exit.h"
#include "board/upgrade_info.h"
#include "common/byte_order.h"
#include "common/config_store.h"
#include "common/state/keymap.h"
#include "common/system_log.h"
#include "core/core_install.h"
#include "hal/root_path.h"
#include "menu/callback_config.h"
#include "menu/menu_install.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "sim/board.h"
#include "sim/sim_disks.h"
#include "store/mount_table.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/opt_index.h"
#include "ui/osd_fixture.h"
#include "ui/state_table.h"

namespace {

// Drives the configuration records by sending menu events through OptCall, then reads the outcome
// from four places: the boxes sent to the front end, the raw config block, the files on a
// folder-backed USB disk, and the exits caught in a vector. The fixture rebuilds the menu tree and
// hooks for each test. A device must be picked before an export begins, because the export uses up
// the choice. Questions leave the monitor in a state whose routine then takes the simulated key
// press.
struct CfgExit {
  uint32_t type;
  int flags;
};
// This is global because the exit hook is a lambda without captures; SetUp empties it, so a test
// sees just its own exits.
std::vector<CfgExit> g_cfg_exits;

class config_page : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    CORE_InstallOps();
    SIM_DisksClear();
    for (const char* d : {"/proc", "/dev", "/board", "/mtd0", "/mtd1", "/disk_sdb"}) ROOT_Mkdir(d, 0755);
    testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "");
    MT_SetTable(nullptr, 0);
    // The old values are kept so that TearDown can put them back, since the tests change these
    // fields of the shared state.
    saved_ = {sd_->first_ide_letter, sd_->brand_id, sd_->total_ipcam};
    sd_->first_ide_letter = 'a';
    sd_->brand_id = 0;
    sd_->total_ipcam = 0;
    pCfg->raw[kCfgByte2932] = 0;
    tUpgradeInfo info{};
    // The prefix starts each exported file's name: the name "site_1" gives "HD16site_1.cfg".
    snprintf(info.model_prefix, sizeof info.model_prefix, "HD16");
    SetUpgradeInfo(&info);
    system_log_reset();
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
    // Pointers from an earlier tree are dropped before the array is filled from the new one.
    for (OptDesc*& o : OptArray) o = nullptr;
    tree_ = MENU_BuildTree();
    InitOptArray(tree_);
    MENU_InstallOps();
    MENU_DevOps()->Dev_RescanScsiBus = [] { return 0; };
    g_cfg_exits.clear();
    // The hook notes a requested exit instead of carrying it out, so a reboot can be checked while
    // the test process keeps running.
    PEX_CallOps()->ProgExitRoutine = [](uint32_t type, int flags) { g_cfg_exits.push_back({type, flags}); };
    FrontEndOwns();
    MonDesc& m = sd_->mon[0];
    // The monitor starts in a list entered from the menu, which is why a confirmed device pick
    // ends in the menu state.
    m.prev_state = &StateFunc_Menu;
    m.cur_state = &StateFunc_ListMenu;
    ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"folder", "/disk_sdb"}, {"size", "8G"}, {"model", "USB DISK"},
                              {"parts", "1"}, {"bus", "usb"}, {"scsi", "1:0:0:0"}, {"sg", "1"}, {"port", "1"},
                              {"vendor", "USB"}, {"product", "DISK"}}),
              0);
  }
  // The tree is freed first and OptArray is nulled right after, because its entries point into
  // that tree. Hooks, mounts, disks and the log are then reset before the base fixture ends.
  void TearDown() override {
    FreeMenu(tree_);
    for (OptDesc*& o : OptArray) o = nullptr;
    PEX_ResetCallOps();
    MENU_ResetDevOps();
    UI_ResetStateRoutineOps();
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    system_log_reset();
    for (MonDesc& m : sd_->mon) m.cur_state = m.prev_state = nullptr;
    sd_->first_ide_letter = saved_.ide;
    sd_->brand_id = saved_.brand;
    sd_->total_ipcam = saved_.ipcam;
    OsdFixture::TearDown();
  }

  OptDesc* Rec(int id) { return MENU_Rec(id); }
  int32_t Call(int id, int event) { return OptCall(Rec(id), 0, event, sd_, 0); }
  // The stick chosen on a device page (Select set to Yes, then ENTER).
  int32_t Pick(int id) {
    // An earlier step may have left the monitor in a message state, so the list state is set again
    // before the page is entered.
    sd_->mon[0].cur_state = &StateFunc_ListMenu;
    EXPECT_EQ(Call(id, kOptEvEnter), 2);
    ListDesc* l = MENU_ConfigList(id);
    EXPECT_EQ(l->count, 1);
    // EXPECT_EQ doesn't stop the helper, so this return keeps it from touching a row that isn't
    // there.
    if (l->count < 1) return -1;
    l->sel = 0;
    l->items[0].value[1] = 1;
    return Call(id, kOptEvListConfirm);
  }
  // The field holds 16 bytes and is zeroed first, so a shorter name leaves nothing of the previous
  // one. A longer name is cut, and one of exactly 16 characters has no terminating NUL.
  void Name(const std::string& name) {
    char* t = Rec(kOptConfigName)->v.optlist;
    memset(t, 0, 16);
    memcpy(t, name.data(), std::min<size_t>(name.size(), 16));
  }
  int32_t Begin() {
    menu_rec::set_value(kOptBeginCfgExport, 1);
    return Call(kOptBeginCfgExport, kOptEvApply);
  }
  // Key bits are active low: all ones means nothing is pressed, and a press clears the key's bits
  // in the upper half of the word. The routine is looked up by the current state's index, so the
  // key reaches whichever question the monitor is showing.
  int32_t Press(bool yes) {
    const uint64_t up = ~uint64_t{0};
    const uint64_t down = up & ~(uint64_t{yes ? kKeyEnter : kKeyEsc} << 32);
    const StateRoutine* s = sd_->mon[0].cur_state.load();
    return UI_StateRoutineOps()->routine[s->sfidx](down, up, 0, sd_);
  }
  // Searches from the newest message back and skips empty texts and "(none)", which aren't boxes
  // with something to say.
  std::string LastBox() const {
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
      if (!it->text.empty() && it->text != "(none)") return it->text;
    return "";
  }
  int State() const { return sd_->mon[0].cur_state.load()->sfidx; }
  static std::string Stick(const std::string& rel) { return ROOT_Path(("/disk_sdb/" + rel).c_str()); }
  // Uses lstat, so a symbolic link counts as existing even when its target is missing.
  static bool Exists(const std::string& host) {
    struct stat st;
    return lstat(host.c_str(), &st) == 0;
  }

  OptDesc* tree_ = nullptr;
  struct {
    uint8_t ide;
    uint32_t brand;
    int8_t ipcam;
  } saved_{};
};

TEST_F(config_page, ExportWritesTheBlock) {
  EXPECT_EQ(Pick(kOptCopyDestination), 1);
  EXPECT_STREQ(MENU_ConfigDevice(), "/dev/sdb1");
  EXPECT_EQ(State(), kStateMenuIdx);
  Name("site_1");
  EXPECT_EQ(Begin(), 99);
  EXPECT_EQ(LastBox(), "Export ok\nPress any key to return");
  EXPECT_EQ(State(), kStateAnyKeyReturnIdx);
  EXPECT_STREQ(MENU_ConfigDevice(), "");  // the choice is used up
  const std::string file = Stick("HD16site_1.cfg");
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The exported settings must be readable and writable by the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string bytes = testutil::ReadFile(file);
  ASSERT_GE(bytes.size(), 4u);
  // The file starts with the config block itself: its first big-endian word equals the version
  // word in memory.
  EXPECT_EQ(rd_be32(reinterpret_cast<const uint8_t*>(bytes.data()), 0), rd_be32(pCfg->raw, kCfgVersion));
  // Back on "Export Config" the choice stays; a new visit of the page drops it.
  Pick(kOptCopyDestination);
  // Entering the export page keeps the device, while entering the parent page clears it. The
  // export that follows therefore stops at the missing destination, before any file is written.
  Call(kOptExportConfig, kOptEvEnter);
  EXPECT_STREQ(MENU_ConfigDevice(), "/dev/sdb1");
  Call(kOptConfiguration, kOptEvEnter);
  EXPECT_STREQ(MENU_ConfigDevice(), "");
  EXPECT_EQ(Begin(), 99);
  EXPECT_EQ(LastBox(), "Please specify destination first!\nPress any key to return");
}

TEST_F(config_page, ExportRefusesBadNames) {
  struct Case {
    const char* name;
    const char* box;
  } cases[] = {
      {"../x", "Invalid File name!!"},
      {"a b", "Invalid File name!!"},
      {"a.b", "Invalid File name!!"},
      {"", "Please specify config name first!\nPress any key to return"},
  };
  for (const Case& c : cases) {
    // The device is picked for each case, so a refusal comes from the name and not from a missing
    // destination.
    Pick(kOptCopyDestination);
    Name(c.name);
    EXPECT_EQ(Begin(), 99) << c.name;
    EXPECT_EQ(LastBox(), c.box) << c.name;
  }
  // Nothing was written anywhere on the stick or beside it.
  int files = 0;
  // Counts regular files at every depth, so a file written into a subfolder would be noticed too.
  for (const auto& e : std::filesystem::recursive_directory_iterator(ROOT_Path("/disk_sdb")))
    files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 0);
  // This is where "../x" would lead if it were simply joined to the prefix and the extension:
  // "HD16../x.cfg".
  EXPECT_FALSE(Exists(ROOT_Path("/HD16../x.cfg")));
}

TEST_F(config_page, ExportReplacesAPlantedLink) {
  const std::string target = ROOT_Path("/mtd1/victim");
  testutil::WriteFile(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), Stick("HD16site.cfg").c_str()), 0);
  Pick(kOptCopyDestination);
  Name("site");
  EXPECT_EQ(Begin(), 99);
  EXPECT_EQ(LastBox(), "Export ok\nPress any key to return");
  // The target keeps its content and the name on the stick is now a regular file, so the link was
  // replaced and not written through.
  EXPECT_EQ(testutil::ReadFile(target), "keep");
  struct stat st{};
  ASSERT_EQ(lstat(Stick("HD16site.cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(config_page, ImportInPlaceOrByReboot) {
  // A file of this unit whose record-mode bits differ.
  const uint32_t mode = rd_be32(pCfg->raw, kCfgRecMode);
  // The file "other" gets 0x100 in the record-mode bits. Those bits are then cleared in memory, so
  // importing this file later brings a real change.
  wr_be32(pCfg->raw, kCfgRecMode, (mode & ~kRecModeRes) | 0x100);
  Pick(kOptCopyDestination);
  Name("other");
  ASSERT_EQ(Begin(), 99);
  wr_be32(pCfg->raw, kCfgRecMode, mode & ~kRecModeRes);
  // And one that only turns "Operation Log" on.
  const uint32_t flags = rd_be32(pCfg->raw, kCfgSysFlags);
  wr_be32(pCfg->raw, kCfgSysFlags, flags | 0x8000);
  Pick(kOptCopyDestination);
  Name("same");
  ASSERT_EQ(Begin(), 99);
  wr_be32(pCfg->raw, kCfgSysFlags, flags & ~0x8000u);

  sd_->mon[0].cur_state = &StateFunc_ListMenu;
  ASSERT_EQ(Call(kOptImportConfig, kOptEvEnter), 2);
  ListDesc* l = MENU_ConfigList(kOptImportConfig);
  // Both exports are listed without prefix and extension, "other" at row 0 and "same" at row 1;
  // the row numbers below depend on this order.
  ASSERT_EQ(l->count, 2);
  EXPECT_STREQ(l->items[0].text[0], "other");
  EXPECT_STREQ(l->items[1].text[0], "same");

  // ESC on the question: nothing changes.
  l->sel = 1;
  l->items[1].value[1] = 1;
  EXPECT_EQ(Call(kOptImportConfig, kOptEvListConfirm), 99);
  EXPECT_EQ(State(), kStateConfirmConfigChangeIdx);
  EXPECT_NE(LastBox().find("Warning!! System will reboot"), std::string::npos);
  // ESC returns to the list and leaves bit 0x8000 clear, although the file would have set it.
  EXPECT_EQ(Press(false), 1);
  EXPECT_EQ(State(), kStateListMenuIdx);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags) & 0x8000, 0u);

  l->items[1].value[1] = 1;
  Call(kOptImportConfig, kOptEvListConfirm);
  // This file differs from memory in bit 0x8000 alone, so ENTER applies it at once and asks for no
  // exit.
  EXPECT_EQ(Press(true), 0);
  EXPECT_EQ(LastBox(), "Import ok\nPress any key to return");
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags) & 0x8000, 0x8000u);
  EXPECT_TRUE(g_cfg_exits.empty());

  // The result box has taken the monitor out of the list, so the list state is restored and the
  // page entered again before row 0 is chosen.
  sd_->mon[0].cur_state = &StateFunc_ListMenu;
  Call(kOptImportConfig, kOptEvEnter);
  l->sel = 0;
  l->items[0].value[1] = 1;
  Call(kOptImportConfig, kOptEvListConfirm);
  // Differing record-mode bits can't be applied in place: the import announces a reboot and calls
  // the exit hook once.
  EXPECT_EQ(Press(true), 1);
  EXPECT_EQ(LastBox(), "Notice!!\nDVR will reboot to apply the change\n");
  ASSERT_EQ(g_cfg_exits.size(), 1u);
  EXPECT_EQ(g_cfg_exits[0].type, 0xFF000003u);
  EXPECT_EQ(g_cfg_exits[0].flags, 8);
  tSysLogEntry e{};
  ASSERT_EQ(system_log_get(0, &e), 0);
  EXPECT_EQ(uint32_t{e.code}, 0x07000001u);
  // The logged value is 0x100, the record-mode bits that the imported file carries.
  EXPECT_EQ(uint32_t{e.value}, 0x100u);
}

TEST_F(config_page, FactoryDefaultAsksOnlyWithIpCameras) {
  struct Case {
    int8_t ipcam;
    uint32_t brand;
    // Two IP cameras lead to the question, and so does brand 7 with no camera at all; with
    // neither, the defaults load at once.
    bool asks;
  } cases[] = {{0, 0, false}, {2, 0, true}, {0, 7, true}};
  for (const Case& c : cases) {
    sd_->total_ipcam = c.ipcam;
    sd_->brand_id = c.brand;
    sd_->mon[0].cur_state = &StateFunc_Menu;
    // Without this, LastBox could return the box of the previous case.
    sent_.clear();
    menu_rec::set_value(kOptLoadDefault, 1);
    EXPECT_EQ(Call(kOptLoadDefault, kOptEvApply), 99);
    if (c.asks) {
      EXPECT_EQ(LastBox(), "Notice!!\nDVR must reboot to apply the change\nENTER: Yes      ESC: No");
      EXPECT_EQ(State(), kStateConfirmLoadDefaultIdx);
      EXPECT_EQ(Press(false), 1);
      EXPECT_EQ(State(), kStateMenuIdx);
    } else {
      EXPECT_EQ(LastBox(), "Loading factory default ok\nPress any key to return");
      // The record falls back to 0 once the defaults are loaded, so the next apply needs a new
      // Yes.
      EXPECT_EQ(menu_rec::value(kOptLoadDefault), 0);
    }
  }
  // The questions above were answered with ESC, so no case may have asked for an exit.
  EXPECT_TRUE(g_cfg_exits.empty());
}

TEST_F(config_page, DeterrentClipsWithoutLinks) {
  const std::string unit = ROOT_Path("/mtd0/digital_deterrent");
  // A stick without clips.
  EXPECT_EQ(Pick(kOptImportDeterrent), 99);
  EXPECT_EQ(LastBox(), "Import failed\nPress any key to return");

  ROOT_Mkdir("/disk_sdb/digital_deterrent", 0755);
  testutil::WriteFile(Stick("digital_deterrent/deterrent_01.adpcm"), "one");
  testutil::WriteFile(Stick("digital_deterrent/deterrent_07.adpcm"), "seven");
  testutil::WriteFile(Stick("digital_deterrent/deterrent_51.adpcm"), "beyond");
  // Clip 51 is passed over without failing the import; 01 and 07 still arrive.
  EXPECT_EQ(Pick(kOptImportDeterrent), 99);
  EXPECT_EQ(LastBox(), "Import ok\nPress any key to return");
  EXPECT_EQ(testutil::ReadFile(unit + "/deterrent_01.adpcm"), "one");
  EXPECT_EQ(testutil::ReadFile(unit + "/deterrent_07.adpcm"), "seven");
  EXPECT_FALSE(Exists(unit + "/deterrent_51.adpcm"));

  // A clip that is a link is neither copied nor followed: the import fails.
  const std::string secret = ROOT_Path("/mtd1/secret");
  testutil::WriteFile(secret, "secret");
  ASSERT_EQ(symlink(secret.c_str(), Stick("digital_deterrent/deterrent_02.adpcm").c_str()), 0);
  EXPECT_EQ(Pick(kOptImportDeterrent), 99);
  EXPECT_EQ(LastBox(), "Import failed\nPress any key to return");
  EXPECT_FALSE(Exists(unit + "/deterrent_02.adpcm"));

  // Export into a stick whose folder is a link elsewhere: refused.
  std::filesystem::remove_all(Stick("digital_deterrent"));
  const std::string elsewhere = ROOT_Path("/mtd1/elsewhere");
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(symlink(elsewhere.c_str(), Stick("digital_deterrent").c_str()), 0);
  EXPECT_EQ(Pick(kOptExportDeterrent), 99);
  EXPECT_EQ(LastBox(), "Export failed!\n\nPress any key to continue");
  // A refused export must leave the folder behind the link empty, not just report the failure.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

  // Into a real folder: both clips.
  std::filesystem::remove(Stick("digital_deterrent"));
  EXPECT_EQ(Pick(kOptExportDeterrent), 99);
  EXPECT_EQ(LastBox(), "Export ok\nPress any key to return");
  EXPECT_EQ(testutil::ReadFile(Stick("digital_deterrent/deterrent_07.adpcm")), "seven");
}

TEST_F(config_page, EventLogNewestFirstAndOperationLog) {
  system_log_add(0x04000004, 1);
  system_log_add(0x0400000E, 2);
  EXPECT_EQ(Call(kOptSystemLog, kOptEvEnter), 1);
  ListDesc* l = MENU_ConfigList(kOptSystemLog);
  ASSERT_GE(l->count, 2);
  // The entry added last is at row 0, so 0x0400000E comes before 0x04000004.
  EXPECT_NE(std::string(l->items[0].text[3]).find("FAILADD"), std::string::npos) << l->items[0].text[3];
  EXPECT_NE(std::string(l->items[1].text[3]).find("DISKFMT"), std::string::npos) << l->items[1].text[3];

  struct Case {
    uint32_t flags;
    int32_t shown;
  } cases[] = {{0, 0}, {0x8000, 1}};
  for (const Case& c : cases) {
    // Bit 0x10 stands for the other flags, which an apply must keep. For example, 0x8010 loads as
    // 1, is switched to 0 and is stored as 0x10.
    wr_be32(pCfg->raw, kCfgSysFlags, c.flags | 0x10);
    Call(kOptOperationLog, kOptEvLoad);
    EXPECT_EQ(menu_rec::value(kOptOperationLog), c.shown);
    menu_rec::set_value(kOptOperationLog, 1 - c.shown);
    Call(kOptOperationLog, kOptEvApply);
    EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags), (c.flags ^ 0x8000) | 0x10);
  }
}

}  // namespace
