// The "Database Setup" page on the stand-in board's disks: adding,
// removing, formatting and repairing with the real tools, the questions
// and their answers, the action steps and the manual NAS shares.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/prog_exit.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/runner_policy.h"
#include "common/state/keymap.h"
#include "common/system_log.h"
#include "core/core_install.h"
#include "hal/hal.h"
#include "hal/root_path.h"
#include "menu/callback_database.h"
#include "menu/menu_install.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "sim/board.h"
#include "sim/board_mounts.h"
#include "sim/sim_disks.h"
#include "store/disk_discovery.h"
#include "store/mount_table.h"
#include "store/record_writer.h"
#include "store/store_state.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/opt_index.h"
#include "ui/osd_fixture.h"
#include "ui/state_table.h"

namespace {

// Runs the database page's callbacks against disks made from folders or an image file, and checks
// the boxes, log codes, board journal and disk table that result. Open enters a list and selects a
// row, Act puts an action into that row and confirms it, and Answer sends ENTER or ESC to the
// question that a format or repair leaves on the monitor. These steps must come in that order,
// since Act relies on the selected row and Answer on the current state. The NAS tests write share
// entries straight into the config block and operate the page's records on them.
constexpr uint32_t kDbFailAdd = 0x0400000E, kDbFailDel = 0x0400000F, kDbDiskFmt = 0x04000004,
                   kDbFailScan = 0x0400000D, kDbPassScan = 0x04000011, kDbLevelFmt = 0x04000008;
// These are the values of a row's action cell, where 0 means no action. The last one can be
// reached on model 104 but not on model 0, as the action-step test shows.
constexpr int kDbAdd = 1, kDbRemove = 2, kDbFormat = 3, kDbRepair = 4, kDbLowFmt = 5;
// Column indexes into a row's text and value arrays.
constexpr int kDbColActive = 2, kDbColAction = 3;

struct DbExit {
  uint32_t type;
  int flags;
};
std::vector<DbExit> g_db_exits;

class database_page : public osdtest::OsdFixture {
 protected:
  // Builds the same starting point for each test: no disks, mounts or journal lines, an empty log,
  // and a fresh menu tree with its hooks installed. The base fixture runs first because the rest
  // works on the state it provides.
  void SetUp() override {
    OsdFixture::SetUp();
    CORE_InstallOps();
    SIM_DisksClear();
    for (const char* d : {"/proc", "/dev", "/board", "/mtd1", "/sbin", "/board/disks"}) ROOT_Mkdir(d, 0755);
    testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "");
    // Journaled searches all recorded lines, so those of an earlier test must be gone.
    SIM_JournalForget();
    set_system_type(0xD6010000u);
    set_cur_mp("");
    MT_SetTable(nullptr, 0);
    // TearDown writes these three back, because the tests run with values of their own.
    saved_ = {sd_->first_ide_letter, sd_->brand_id, sd_->total_chnr};
    sd_->first_ide_letter = 'a';
    sd_->brand_id = 0;
    sd_->total_chnr = 4;
    // Row and Open search the first disk_cnt entries, so a count of zero hides rows left by an
    // earlier test.
    sd_->disk_cnt = 0;
    system_log_reset();
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
    for (OptDesc*& o : OptArray) o = nullptr;
    tree_ = MENU_BuildTree();
    InitOptArray(tree_);
    MENU_InstallOps();
    g_db_exits.clear();
    // Requested exits are collected here instead of ending the process, which lets the repair test
    // tell a restart from a mere message.
    PEX_CallOps()->ProgExitRoutine = [](uint32_t type, int flags) { g_db_exits.push_back({type, flags}); };
    FrontEndOwns();
    MonDesc& m = sd_->mon[0];
    m.prev_state = &StateFunc_Menu;
    m.cur_state = &StateFunc_ListMenu;
  }
  void TearDown() override {
    // An answer left over from a NAS question must not reach the next test.
    MENU_NasAnswer() = kAnswerNone;
    // The array's entries point into the tree, so they are nulled as soon as it is freed.
    FreeMenu(tree_);
    for (OptDesc*& o : OptArray) o = nullptr;
    PEX_ResetCallOps();
    UI_ResetStateRoutineOps();
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    system_log_reset();
    for (MonDesc& m : sd_->mon) m.cur_state = m.prev_state = nullptr;
    sd_->first_ide_letter = saved_.ide;
    sd_->brand_id = saved_.brand;
    sd_->total_chnr = saved_.ch;
    OsdFixture::TearDown();
  }

  // A folder-backed external disk "/dev/sdX1" whose data is "/disk_sdX".
  void FolderDisk(char letter) {
    const std::string dev = std::string("sd") + letter, data = "/disk_" + dev;
    ROOT_Mkdir(data.c_str(), 0755);
    // The letter gives the SCSI host, sg and port numbers: 'b' becomes 1, hence "1:0:0:0" and port
    // 1. Disks with different letters therefore don't collide.
    const std::string k = std::to_string(letter - 'a');
    ASSERT_EQ(SIM_DiskAttach({{"dev", dev}, {"folder", data}, {"size", "250G"}, {"model", "WDC WD2500"},
                              {"parts", "1"}, {"bus", "usb"}, {"scsi", k + ":0:0:0"}, {"sg", k}, {"port", k},
                              {"vendor", "WDC"}, {"product", "WD2500"}}),
              0);
  }
  // An internal whole-disk image "/dev/sdb" (250 MiB: room for the
  // format's swap); with_fs: one 64 MiB ext3 partition from sector 2048.
  void ImageDisk(bool with_fs = false) {
    const uint64_t size = 250ull << 20;
    ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"sg", "1"}, {"kind", "whole"}, {"bus", "ata"},
                              {"image", "/board/disks/sdb.img"}, {"size", std::to_string(size)},
                              {"model", "WDC WD2500"}, {"scsi", "1:0:0:0"}, {"port", "1"}}),
              0);
    if (!with_fs) return;
    // The partitioning tool works on the image by its host path. The partition has 131072 sectors
    // of 512 bytes, which makes the 64 MiB.
    testutil::RunResult r = testutil::Run(
        {"/bin/sh", "-c", "echo 'start=2048, size=131072, type=83' | /usr/sbin/sfdisk -q " + ROOT_Path("/board/disks/sdb.img")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Unlike the partitioning, this goes through the program runner and uses the board's device
    // name. The option -j adds the journal that makes the filesystem ext3.
    ASSERT_EQ(RUN_Argv({"mke2fs", "-q", "-F", "-j", "/dev/sdb1"}, nullptr), 0);
  }
  // A program under the root, found before the host's.
  void Script(const char* name, const std::string& body) {
    const std::string p = ROOT_ResolveForWrite((std::string("/sbin/") + name).c_str());
    testutil::WriteFile(p, "#!/bin/sh\n" + body + "\n");
    // Without the execute bits the script couldn't be started as a program.
    chmod(p.c_str(), 0755);
  }

  OptDesc* Rec(int id) { return MENU_Rec(id); }
  int32_t Call(int id, int event) { return OptCall(Rec(id), 0, event, sd_, 0); }
  // The list of kind 'I' or 'S' entered, with its row for dev chosen.
  ListItem* Open(char kind, const char* dev) {
    const int id = kind == 'I' ? kOptInternalDisks : kOptExternalDisks;
    sd_->mon[0].cur_node = Rec(id);
    EXPECT_EQ(Call(id, kOptEvEnter), 2);
    ListDesc* l = MENU_DiskList(kind);
    for (int i = 0; i < l->count; ++i) {
      for (int j = 0; j < sd_->disk_cnt; ++j) {
        const dev_list_entry& r = sd_->disk_list[j];
        // A list row carries no device name. The name is looked up in the disk table and its model
        // compared with the row's first cell, so the first row with that model is taken; the tests
        // attach one disk at a time.
        if (strcmp(r.device_name, dev) == 0 && r.model == std::string(l->items[i].text[0])) {
          l->sel = i;
          return &l->items[i];
        }
      }
    }
    ADD_FAILURE() << dev << " not listed";
    return nullptr;
  }
  // Acts on the row that Open selected, so Open has to come first. The result is that of the
  // confirm event: 2 when the list simply goes on, 99 when a box or the format question is put up.
  int32_t Act(char kind, int action) {
    ListDesc* l = MENU_DiskList(kind);
    l->items[l->sel].value[kDbColAction] = action;
    return Call(kind == 'I' ? kOptInternalDisks : kOptExternalDisks, kOptEvListConfirm);
  }
  // ENTER or ESC on the question routine the monitor shows.
  int32_t Answer(bool yes) {
    const uint64_t up = ~uint64_t{0};
    // Pressed keys are zero bits. The mask starts as all ones and the key's bits are cleared in
    // its upper half.
    const uint64_t down = up & ~(uint64_t{yes ? kKeyEnter : kKeyEsc} << 32);
    const StateRoutine* s = sd_->mon[0].cur_state.load();
    return UI_StateRoutineOps()->routine[s->sfidx](down, up, 0, sd_);
  }
  // Gives a pointer into the shared disk table, or null when no row has this name. Tests look the
  // row up again after a step that may rebuild the table.
  dev_list_entry* Row(const char* dev) {
    for (int j = 0; j < sd_->disk_cnt; ++j)
      if (strcmp(sd_->disk_list[j].device_name, dev) == 0) return &sd_->disk_list[j];
    return nullptr;
  }
  // Reads entries from index 0 until the log reports that there are no more.
  std::vector<uint32_t> Codes() {
    std::vector<uint32_t> out;
    tSysLogEntry e{};
    for (int i = 0; system_log_get(i, &e) == 0; ++i) out.push_back(e.code);
    return out;
  }
  bool Logged(uint32_t code) {
    for (uint32_t c : Codes())
      if (c == code) return true;
    return false;
  }
  // Matches any part of a line, so a command can be checked without knowing the rest of the entry.
  bool Journaled(const std::string& text) {
    for (const std::string& l : SIM_JournalLines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // The last box with text (the front end is also sent removals and blanks).
  std::string LastBox() const {
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
      if (!it->text.empty() && it->text != "(none)") return it->text;
    return "";
  }
  int State() const { return sd_->mon[0].cur_state.load()->sfidx; }

  OptDesc* tree_ = nullptr;
  struct {
    uint8_t ide;
    uint32_t brand;
    int8_t ch;
  } saved_{};
};

TEST_F(database_page, AddAndRemoveAFolderDisk) {
  FolderDisk('b');
  ListItem* row = Open('S', "/dev/sdb1");
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->text[kDbColActive], "  No");
  EXPECT_EQ(Act('S', kDbAdd), 2);
  EXPECT_EQ(Row("/dev/sdb1")->mounted, 'Y');
  EXPECT_STREQ(row->text[kDbColActive], " Yes");
  EXPECT_EQ(row->value[kDbColActive], 1);
  // A finished action sets its cell back to 0, so confirming the list again doesn't repeat it.
  EXPECT_EQ(row->value[kDbColAction], 0);
  EXPECT_EQ(get_hd_quantity(), 1);
  // Adding the data partition sdb1 also switches on swap on the third partition of the same disk;
  // the removal below must switch it off again.
  EXPECT_TRUE(Journaled("swapon /dev/sdb3"));
  // Add again: nothing happens.
  EXPECT_EQ(Act('S', kDbAdd), 2);
  EXPECT_EQ(get_hd_quantity(), 1);

  EXPECT_EQ(Act('S', kDbRemove), 2);
  EXPECT_EQ(Row("/dev/sdb1")->mounted, 'N');
  EXPECT_STREQ(row->text[kDbColActive], "  No");
  EXPECT_EQ(get_hd_quantity(), 0);
  EXPECT_TRUE(Journaled("swapoff /dev/sdb3"));
  // Success shows in the row alone, with no box for either step.
  EXPECT_TRUE(sent_.empty()) << LastBox();
  EXPECT_EQ(Codes().size(), 2u);  // the stop sequence's add and remove lines only
}

// An external disk's temperature cell is the row's own text, cut to the cell.
TEST_F(database_page, ExternalDisksShowTheRowsTemperatureText) {
  FolderDisk('b');
  ASSERT_NE(Open('S', "/dev/sdb1"), nullptr);
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {{"", ""}, {"41\x0C", "41\x0C"}, {"12345678", "1234567"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dev_list_entry* r = Row("/dev/sdb1");
    ASSERT_NE(r, nullptr);
    memset(r->temp_text, 0, sizeof r->temp_text);
    memcpy(r->temp_text, c.text, strlen(c.text));
    // The list is entered again so that its cells are filled from the changed table row.
    ListItem* row = Open('S', "/dev/sdb1");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->text[1], c.shown);
  }
}

TEST_F(database_page, AddOfAFailedDiskMarksIt) {
  FolderDisk('b');
  // This file in the disk's folder makes the add treat the filesystem as failed.
  testutil::WriteFile(ROOT_ResolveForWrite("/disk_sdb/fsckfail.log"), "0");
  ASSERT_NE(Open('S', "/dev/sdb1"), nullptr);
  EXPECT_EQ(Act('S', kDbAdd), 99);
  EXPECT_EQ(LastBox(), "Filesystem is corrupted and cannot be added\nPlease format this drive first!");
  EXPECT_EQ(State(), kStateAnyKeyReturnIdx);
  // A failed disk is marked by the sign bit of its status, so the checks look for a negative
  // value.
  EXPECT_LT(Row("/dev/sdb1")->status, 0);
  EXPECT_TRUE(Logged(kDbFailAdd));
  EXPECT_EQ(get_hd_quantity(), 0);
  // The page's entry recomputes the mark for disks outside the store.
  ROOT_Unlink("/disk_sdb/fsckfail.log");
  Call(kOptDatabaseSetup, kOptEvEnter);
  EXPECT_GE(Row("/dev/sdb1")->status, 0);
}

TEST_F(database_page, RemoveOfABusyDiskRefuses) {
  FolderDisk('c');
  // The kernel lists it, but the board cannot unmount it.
  testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "/dev/sdc1 /ext_018 ext3 rw 0 0\n");
  ASSERT_NE(Open('S', "/dev/sdc1"), nullptr);
  ASSERT_EQ(Row("/dev/sdc1")->mounted, 'Y');
  // The failed unmount is reported and logged, and the row must still say mounted, since the disk
  // is still in use.
  EXPECT_EQ(Act('S', kDbRemove), 99);
  EXPECT_EQ(LastBox(), "Cannot remove device. Device busy!");
  EXPECT_TRUE(Logged(kDbFailDel));
  EXPECT_EQ(Row("/dev/sdc1")->mounted, 'Y');
}

TEST_F(database_page, ActionSteps) {
  FolderDisk('b');
  struct Case {
    uint32_t model;
    int from, to;
  } cases[] = {{0, 5, 0}, {0, -1, 4}, {104, 6, 0}, {104, -1, 5}, {104, 5, 5}, {0, 3, 3}};
  for (const Case& c : cases) {
    sd_->model_id = c.model;
    ListItem* row = Open('S', "/dev/sdb1");
    ASSERT_NE(row, nullptr);
    row->value[kDbColAction] = c.from;
    EXPECT_EQ(Call(kOptExternalDisks, kOptEvListDown), 2);
    EXPECT_EQ(row->value[kDbColAction], c.to) << c.model << " " << c.from;
  }
  // The last case left the cell at 3, and the event has refreshed its text to match.
  EXPECT_STREQ(MENU_DiskList('S')->items[0].text[kDbColAction], "Format");
}

// Brands 0xFE and 5 leave the action column alone unless instant
// recording over the old data is on.
TEST_F(database_page, ActionColumnLockedOnCopyBrands) {
  FolderDisk('b');
  struct Case {
    uint32_t brand, mode_bits, full_state;
    bool locked;
  } cases[] = {{0, 0, 0, false}, {0xFE, 0, 3, true}, {5, 0x400, 0, true}, {0xFE, 0x400, 3, false}};
  for (const Case& c : cases) {
    sd_->brand_id = c.brand;
    wr_be32(pCfg->raw, kCfgRecMode, c.mode_bits);
    sd_->disk_full_state = c.full_state;
    ASSERT_NE(Open('S', "/dev/sdb1"), nullptr);
    const ListDesc* l = MENU_DiskList('S');
    // The lock has two parts that must agree: the list as a whole refuses edits, and the action
    // column can't be selected.
    EXPECT_EQ(l->no_edit != 0, c.locked) << c.brand << " " << c.mode_bits;
    EXPECT_EQ(l->no_select[kDbColAction] != 0, c.locked) << c.brand << " " << c.mode_bits;
  }
  // TearDown doesn't restore this field, so the test clears it itself.
  sd_->disk_full_state = 0;
}

TEST_F(database_page, QuestionsAndEsc) {
  FolderDisk('b');
  ListItem* row = Open('S', "/dev/sdb1");
  ASSERT_NE(row, nullptr);
  struct Case {
    int action, state;
    int32_t result;
    const char* box;
  } cases[] = {
      {kDbFormat, kStateDbConfirmBIdx, 99, "!!Warning!!\nTHIS DISK IS GOING TO BE FORMATTED!\n\nENTER: Yes      ESC: No"},
      {kDbRepair, kStateDbConfirmAIdx, 0, "!!Warning!!\nHDD will be in progress to repair!\n\nENTER: Yes      ESC: No"},
  };
  for (const Case& c : cases) {
    sent_.clear();
    EXPECT_EQ(Act('S', c.action), c.result);
    EXPECT_EQ(LastBox(), c.box);
    EXPECT_EQ(State(), c.state);
    EXPECT_EQ(row->value[kDbColAction], c.action);  // the cell waits for the answer
    // Emptied after the question appeared, so the check below proves that ESC sends no box with
    // it.
    sent_.clear();
    Answer(false);
    EXPECT_EQ(State(), kStateListMenuIdx);
    EXPECT_EQ(row->value[kDbColAction], 0);
    EXPECT_TRUE(sent_.empty()) << LastBox();
  }
  // After ESC the next Format asks again.
  EXPECT_EQ(Act('S', kDbFormat), 99);
  EXPECT_EQ(State(), kStateDbConfirmBIdx);
  // Questions that are declined or still open leave no trace in the log.
  EXPECT_EQ(Codes().size(), 0u);
}

TEST_F(database_page, FormatWithTheRealTools) {
  ImageDisk();
  ASSERT_NE(Open('I', "/dev/sdb"), nullptr);
  // Sets the sign bit, the mark of a failed disk, so the test can see that a successful format
  // removes it.
  Row("/dev/sdb")->status |= INT32_MIN;
  EXPECT_EQ(Act('I', kDbFormat), 99);
  sent_.clear();
  // The format runs inside this call, so its result can be checked as soon as it returns.
  Answer(true);
  EXPECT_EQ(LastBox(), "Format ok\nPress any key to return");
  EXPECT_EQ(State(), kStateAnyKeyReturnIdx);
  EXPECT_TRUE(Logged(kDbDiskFmt));
  EXPECT_GE(Row("/dev/sdb")->status, 0);
  std::string out;
  // Reads the superblock with a separate tool, so the check doesn't rest on the page's own
  // message. The partition sdb1 didn't exist before, as the image started without one.
  ASSERT_EQ(RUN_Argv({"dumpe2fs", "-h", "/dev/sdb1"}, &out), 0);
  EXPECT_NE(out.find("Filesystem magic number:  0xEF53"), std::string::npos) << out;
  // Not in the store before: out of it again.
  EXPECT_EQ(get_hd_quantity(), 0);
}

TEST_F(database_page, LowLevelFormatOnModel104) {
  sd_->model_id = 104;
  ImageDisk();
  ASSERT_NE(Open('I', "/dev/sdb"), nullptr);
  EXPECT_EQ(Act('I', kDbLowFmt), 99);
  Answer(true);
  // Model 104 has no front end: the box is on the grid.
  bool shown = false;
  for (const std::string& r : Rows()) shown = shown || r.find("Format ok") != std::string::npos;
  EXPECT_TRUE(shown);
  EXPECT_TRUE(Logged(kDbLevelFmt));
  // A low-level format logs its own code in place of the normal format's, not in addition to it.
  EXPECT_FALSE(Logged(kDbDiskFmt));
  // The disk also ends up with a partition and a readable filesystem, so it needs no second
  // format.
  EXPECT_EQ(RUN_Argv({"dumpe2fs", "-h", "/dev/sdb1"}, nullptr), 0);
  EXPECT_EQ(get_hd_quantity(), 0);
}

TEST_F(database_page, RepairByCheckerResult) {
  struct Case {
    int status;
    bool passed;
  } cases[] = {{4, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Both cases share one fixture, so the log, the exits and the disks are reset here. Otherwise
    // the second case could pass on results of the first.
    system_log_reset();
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
    g_db_exits.clear();
    SIM_DisksClear();
    ImageDisk(true);
    // The script comes before the host's e2fsck in the search, so the repair gets the chosen
    // result whatever the real filesystem is like.
    Script("e2fsck", "exit " + std::to_string(c.status));
    ASSERT_NE(Open('I', "/dev/sdb1"), nullptr);
    EXPECT_EQ(Act('I', kDbRepair), 0);
    sent_.clear();
    Answer(true);
    // A start of 0 says that no repair is running any more; it must be cleared after a failure as
    // well as after a pass.
    EXPECT_EQ(sd_->repair_start, 0);
    EXPECT_GE(sd_->repair_estimate, 10800);
    if (c.passed) {
      EXPECT_TRUE(Logged(kDbPassScan));
      // A passed repair ends by asking for an exit once, whereas a failed one stays on the page
      // and offers a format.
      ASSERT_EQ(g_db_exits.size(), 1u);
      EXPECT_EQ(g_db_exits[0].type, 0xFF000003u);
      EXPECT_EQ(g_db_exits[0].flags, 1);
    } else {
      EXPECT_TRUE(Logged(kDbFailScan));
      EXPECT_TRUE(g_db_exits.empty());
      EXPECT_LT(Row("/dev/sdb1")->status, 0);
      // Turns the port's digit character into its number for the message: '1' gives 1 and so
      // "disk1".
      const std::string port = std::to_string(Row("/dev/sdb1")->port_char - '0');
      EXPECT_EQ(LastBox(), "Repairing fails\ndue to fatal filesystem error!\nFormatting disk" + port +
                               " is recommended\nENTER: Format    ESC: Cancel");
      EXPECT_EQ(State(), kStateAnyKeyReturnIdx);
    }
    // The disk wasn't in the store before the repair, and neither result may leave it there.
    EXPECT_EQ(get_hd_quantity(), 0);
  }
}

TEST_F(database_page, RepairOnPowerLossIsInverted) {
  struct Case {
    uint8_t stored;
    int32_t shown;
  } cases[] = {{0, 1}, {1, 0}};
  // The stored byte has the opposite sense of the menu value: 0 loads as 1 and 1 loads as 0.
  for (const Case& c : cases) {
    pCfg->raw[kCfgByte9265] = c.stored;
    Call(kOptRepairOnPowerLoss, kOptEvLoad);
    EXPECT_EQ(menu_rec::value(kOptRepairOnPowerLoss), c.shown);
    // 7 is neither of the two valid values, so finding the original byte afterwards proves that
    // the apply wrote it.
    pCfg->raw[kCfgByte9265] = 7;
    Call(kOptRepairOnPowerLoss, kOptEvApply);
    EXPECT_EQ(pCfg->raw[kCfgByte9265], c.stored);
  }
}

// ---- manual NAS shares ----

class database_page_nas : public database_page {
 protected:
  // Points straight into the config block, so a write through it changes the settings the page
  // works on.
  tNasEntry* Entry(int k) { return reinterpret_cast<tNasEntry*>(pCfg->raw + CFG_NasEntryOff(k)); }
  // Clears the whole entry, flags included, before filling it. A path as long as the field takes
  // all of it and leaves no terminating NUL, which is the case the source test needs.
  void SetEntry(int k, const uint8_t (&ip)[4], const std::string& path) {
    tNasEntry* e = Entry(k);
    memset(e, 0, sizeof *e);
    memcpy(e->addr, ip, 4);
    memcpy(e->mount_point, path.data(), std::min(path.size(), sizeof e->mount_point));
  }
  // Changing the id makes the page load that entry into its address, path and status items.
  int32_t Choose(int k) {
    menu_rec::set_value(kOptNasId, k);
    return Call(kOptNasId, kOptEvChanged);
  }
  // Status is kept per entry: 0 when the share isn't in the database, 1 when it is, 2 after a
  // failed add.
  int32_t Status(int k) { return Rec(kOptNasStatus)->v.arg_vec[k]; }
  // Action 1 adds the share and 2 removes it. The entry is chosen first, because the apply event
  // carries no entry number.
  int32_t DoAction(int k, int a) {
    Choose(k);
    Rec(kOptNasAction)->v.arg_vec[k] = a;
    return Call(kOptNasAction, kOptEvApply);
  }
  // The display event leaves its text in the shared buffer, which is copied out here before
  // another event can overwrite it.
  std::string Capacity() {
    Call(kOptNasCapacity, kOptEvDisplayText);
    return sd_->text_buf;
  }
};

TEST_F(database_page_nas, SourceReadsAtMost32Characters) {
  // The slash and 31 letters make exactly 32 characters, so the path fills its field with no NUL
  // to stop a reader.
  const std::string path = "/" + std::string(31, 'p');
  SetEntry(2, {10, 0, 0, 7}, path);
  pCfg->raw[CFG_NasEntryOff(3)] = 'X';  // the next entry's first byte
  char src[64];
  ASSERT_EQ(MENU_NasEntrySource(2, src, sizeof src), 9 + 32);
  EXPECT_EQ(std::string(src), "10.0.0.7:" + path);
  // An index beyond the entries is refused with -1 instead of being read from whatever follows
  // them.
  EXPECT_EQ(MENU_NasEntrySource(8, src, sizeof src), -1);
  // The chosen entry shows in the page's items.
  EXPECT_EQ(Choose(2), 1);
  EXPECT_EQ(std::string(Rec(kOptNasMountPoint)->v.optlist, 32), path);
  EXPECT_EQ(Rec(kOptNasIp)->v.arg_vec[3], 7);
  EXPECT_EQ(Rec(kOptNasStatus)->v.arg_idx, 2);
  EXPECT_EQ(Capacity(), "-----");
}

TEST_F(database_page_nas, AddAndRemoveAShare) {
  CLK_FakeEnable({1700000000, 0});
  // With the clock advancing by itself, the removal's wait passes in fake time and the test
  // doesn't have to sit through it.
  CLK_FakeAutoAdvance(true);
  ROOT_Mkdir("/nas", 0755);
  ROOT_Mkdir("/nas/127.0.0.9", 0755);
  ROOT_Mkdir("/nas/127.0.0.9/share", 0755);
  SetEntry(0, {127, 0, 0, 9}, "/share");
  Choose(0);
  EXPECT_EQ(DoAction(0, 1), 1);
  EXPECT_EQ(Status(0), 1);
  // Bit 0 of the stored flags records that the share was added, so it must follow each successful
  // add and remove.
  EXPECT_EQ(Entry(0)->flags & 1u, 1u);
  // The address can't be edited while the share is in the database; the removal unlocks it again.
  EXPECT_TRUE(Rec(kOptNasIp)->disabled);
  char mp[256] = {};
  ASSERT_EQ(get_mount_point_by_dev("127.0.0.9:/share", mp, nullptr), 1);
  // The share gets a size of 3 << 30 bytes, which the page shows as "3.00 GB" after it is entered
  // again.
  SIM_SetMountFigures(mp, 3ull << 30, 1ull << 30, 0);
  Call(kOptNasManual, kOptEvEnter);
  EXPECT_EQ(Capacity(), "3.00 GB");
  EXPECT_EQ(Status(0), 1);

  const int64_t before = CLK_MonoMs();
  EXPECT_EQ(DoAction(0, 2), 1);
  // The removal must take at least 5000 ms, measured on the fake clock.
  EXPECT_GE(CLK_MonoMs() - before, 5000);
  EXPECT_EQ(Status(0), 0);
  EXPECT_EQ(Entry(0)->flags & 1u, 0u);
  EXPECT_EQ(get_mount_point_by_dev("127.0.0.9:/share", mp, nullptr), 0);
  EXPECT_FALSE(Rec(kOptNasIp)->disabled);
  SIM_SetMountFigures(mp, 0, 0, 0);
  // Real time has to return before the next test, whose waits would otherwise run on the fake
  // clock.
  CLK_FakeDisable();
}

TEST_F(database_page_nas, AddFailures) {
  ROOT_Mkdir("/nas", 0755);
  ROOT_Mkdir("/nas/127.0.0.9", 0755);
  ROOT_Mkdir("/nas/127.0.0.9/bad", 0755);
  // This share can be reached but is marked as failed, whereas "/missing" has no folder at all.
  // The two get different messages.
  testutil::WriteFile(ROOT_ResolveForWrite("/nas/127.0.0.9/bad/fsckfail.log"), "0");
  struct Case {
    const char* path;
    const char* box;
  } cases[] = {
      {"/bad", "Data format mismatch\nPlease format first!"},
      {"/missing", "Failed To Add 127.0.0.9:/missing To Database.\n Please Re-Check NAS Setup\n"},
  };
  for (const Case& c : cases) {
    system_log_reset();
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
    SetEntry(1, {127, 0, 0, 9}, c.path);
    // The added flag is set beforehand, so the check below shows that a failed add clears it.
    Entry(1)->flags = 1;
    EXPECT_EQ(DoAction(1, 1), 99) << c.path;
    EXPECT_EQ(LastBox(), c.box);
    EXPECT_EQ(Status(1), 2);
    EXPECT_EQ(Entry(1)->flags & 1u, 0u);
    EXPECT_TRUE(Logged(kDbFailAdd));
    EXPECT_EQ(State(), kStateAnyKeyReturnIdx);
  }
}

}  // namespace
