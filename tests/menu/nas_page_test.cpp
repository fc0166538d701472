// The "NAS Devices" page with a loopback NAS peer on the second interface
// of the test's own network namespace: the check mutex over enters and
// leaves, refusals of units without storages, an add with nothing to add,
// and a format whose percentage never moves.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/system_log.h"
#include "core/core_install.h"
#include "disk/nas.h"
#include "disk/nas_ops.h"
#include "disk/nas_peer.h"
#include "hal/root_path.h"
#include "menu/callback_database.h"
#include "menu/menu_install.h"
#include "menu/menu_records.h"
#include "menu/storage_pages.h"
#include "net/net_install.h"
#include "netns_util.h"
#include "sim/sim_disks.h"
#include "store/mount_table.h"
#include "store/storage_change.h"
#include "store/store_install.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/opt_index.h"
#include "ui/osd_fixture.h"
#include "ui/state_table.h"

namespace {

using nastest::Peer;
using nastest::Reply;
using nastest::Shares;
using nastest::Storage;

// Runs the NAS page's list actions against a scripted peer on the loopback address, with discovery
// replaced by a function that hands out g_nas_units. Set-up needs its own network namespace and a
// veth pair, and skips the test where it cannot get them. Tests script the peer's replies, enter
// the page, act on row 0 and then look at the last box sent, the system log, the mounted disks and
// the check mutex. Time comes from a fake clock that advances by itself, so the long waits are
// measured on that clock.
std::vector<UnitInfo> g_nas_units;
// The array is allocated with malloc because it is handed out through *out. The spare element
// keeps the size above zero when there are no units.
int nas_page_discover(const char*, UnitInfo** out, const char*, uint32_t) {
  *out = static_cast<UnitInfo*>(malloc(sizeof(UnitInfo) * (g_nas_units.size() + 1)));
  for (size_t i = 0; i < g_nas_units.size(); ++i) (*out)[i] = g_nas_units[i];
  return static_cast<int>(g_nas_units.size());
}

class nas_page : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    // An empty string means the namespace was entered; otherwise it holds the reason for the skip.
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    if (!testutil::Sh("ip link add eth1 type veth peer name eth1p && ip addr add 10.77.0.5/24 dev eth1 && "
                      "ip link set eth1 up"))
      GTEST_SKIP() << "no veth pair here";
    OsdFixture::SetUp();
    CORE_InstallOps();
    STORE_InstallOps();
    NET_InstallOps();
    SIM_DisksClear();
    for (const char* d : {"/proc", "/dev", "/mtd1", "/nas", "/nas/127.0.0.1", "/nas/127.0.0.1/share0"})
      ROOT_Mkdir(d, 0755);
    testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "");
    MT_SetTable(nullptr, 0);
    // Placed after the installs so that none of them can overwrite it.
    NAS_Ops()->DM_GetAllUnit = nas_page_discover;
    system_log_reset();
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
    // Drops pointers from an earlier tree before the new one is entered.
    for (OptDesc*& o : OptArray) o = nullptr;
    tree_ = MENU_BuildTree();
    InitOptArray(tree_);
    MENU_InstallOps();
    FrontEndOwns();
    sd_->mon[0].prev_state = &StateFunc_Menu;
    sd_->mon[0].cur_state = &StateFunc_ListMenu;
    peer_ = std::make_unique<Peer>();
    ASSERT_TRUE(peer_->ok());
    g_nas_units = {peer_->Unit()};
    CLK_FakeEnable({1700000000, 0});
    CLK_FakeAutoAdvance(true);
    // Set last: a skip or a failed assertion above leaves it false, and tear-down then undoes
    // nothing.
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    // Leaving comes first, while the tree and the peer still exist, and gives up the check if a
    // test ended inside the page.
    Call(kOptEvLeave);
    CLK_FakeAutoAdvance(false);
    CLK_FakeDisable();
    peer_.reset();
    while (NAS_DB.count) NAS_Del_NAS_DB(&NAS_DB.units[0]);
    NAS_ResetOps();
    MENU_NasAnswer() = kAnswerNone;
    FreeMenu(tree_);
    // These pointers led into the tree just freed.
    for (OptDesc*& o : OptArray) o = nullptr;
    UI_ResetStateRoutineOps();
    MT_SetTable(nullptr, 0);
    system_log_reset();
    for (MonDesc& m : sd_->mon) m.cur_state = m.prev_state = nullptr;
    OsdFixture::TearDown();
  }
  int32_t Call(int event) { return OptCall(MENU_Rec(kOptNasDevices), 0, event, sd_, 0); }
  // Picks an action in column 3 of row 0 and confirms it: 1 adds, 2 removes and 3 formats. The
  // list must have a row, so tests check its count first.
  int32_t Act(int a) {
    ListDesc* l = MENU_NasList();
    l->sel = 0;
    l->col_sel = 3;
    l->items[0].value[3] = a;
    return Call(kOptEvListConfirm);
  }
  // Searches from the newest message back, passing over empty ones and "(none)", so clearing a box
  // does not hide its text.
  std::string LastBox() const {
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
      if (!it->text.empty() && it->text != "(none)") return it->text;
    return "";
  }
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
  static bool CheckFree() {
    int rc = -1;
    // Tried from a second thread, because the test's own thread may be the one holding the check.
    // The join makes rc readable here, and a successful try is released at once.
    std::thread t([&] {
      rc = NAS_CheckTryHold();
      if (rc == 0) NAS_CheckRelease();
    });
    t.join();
    return rc == 0;
  }

  std::unique_ptr<Peer> peer_;
  OptDesc* tree_ = nullptr;
  bool started_ = false;
};

TEST_F(nas_page, EntersAndLeaveFreeTheCheck) {
  peer_->SetReply(Reply(Shares(1)));
  EXPECT_EQ(Call(kOptEvEnter), 2);
  EXPECT_FALSE(CheckFree());
  ASSERT_EQ(MENU_NasList()->count, 1);
  EXPECT_STREQ(MENU_NasList()->items[0].text[0], "nas-1");
  EXPECT_EQ(Call(kOptEvEnter), 2);  // a second enter without a leave
  // One leave is enough after two enters, so the second enter must not leave an extra hold behind.
  EXPECT_EQ(Call(kOptEvLeave), 1);
  EXPECT_TRUE(CheckFree());
}

TEST_F(nas_page, UnitWithoutStoragesRefuses) {
  peer_->SetReply(Reply({}));
  Call(kOptEvEnter);
  ASSERT_EQ(MENU_NasList()->count, 1);
  EXPECT_EQ(Act(1), 99);
  EXPECT_EQ(LastBox(), "Destination device has no storage!\nPress any key to return");
  EXPECT_TRUE(Logged(0x0400000E));
  // The box has moved the monitor to another state, so the list is put back before the next
  // action.
  sd_->mon[0].cur_state = &StateFunc_ListMenu;
  // Formatting asks first; with the answer already given, the action goes on to the storage check.
  MENU_NasAnswer() = kAnswerYes;
  EXPECT_EQ(Act(3), 99);
  EXPECT_EQ(LastBox(), "Destination device has no storage!\nPress any key to return");
  EXPECT_TRUE(Logged(0x04000010));
  // The answer is used up even when the action is refused, so it cannot confirm a later format.
  EXPECT_EQ(MENU_NasAnswer(), kAnswerNone);
}

TEST_F(nas_page, AddWithEverythingMountedDoesNothing) {
  peer_->SetReply(Reply(Shares(1)));
  // Mounted before entering, so the page already lists the share as present and the add finds
  // nothing left to do.
  ASSERT_GE(add_dev_to_mt("127.0.0.1:/share0", 1), 1);
  Call(kOptEvEnter);
  ASSERT_EQ(MENU_NasList()->count, 1);
  EXPECT_EQ(MENU_NasList()->items[0].value[1], 1);
  const size_t logged = Codes().size();
  EXPECT_EQ(Act(1), 2);
  EXPECT_EQ(Codes().size(), logged);  // no stop, no entry
  EXPECT_EQ(get_hd_quantity(), 1);
}

TEST_F(nas_page, DetailsAddAndRemove) {
  peer_->SetReply(Reply(Shares(1)));
  Call(kOptEvEnter);
  ASSERT_EQ(MENU_NasList()->count, 1);
  ListDesc* l = MENU_NasList();
  l->sel = 0;
  l->col_sel = 2;
  EXPECT_EQ(Call(kOptEvListConfirm), 2);  // Detail left at No: nothing
  l->items[0].value[2] = 1;
  EXPECT_EQ(Call(kOptEvListConfirm), 99);
  const std::string box = LastBox();
  // Searching backwards from position 0 can only match at the start, so this checks the box's
  // opening lines.
  EXPECT_EQ(box.rfind("NAS Detailed Info\nDevice Name: nas-1\nIP: 127.0.0.1\n", 0), 0u) << box;
  EXPECT_NE(box.find("    S1  Running"), std::string::npos) << box;
  // The choice falls back to No, so another confirm does not open the box again.
  EXPECT_EQ(l->items[0].value[2], 0);

  sd_->mon[0].cur_state = &StateFunc_ListMenu;
  EXPECT_EQ(Act(1), 2);
  EXPECT_STREQ(l->items[0].text[1], " Yes");
  EXPECT_EQ(get_hd_quantity(), 1);
  const int64_t before = CLK_MonoMs();
  EXPECT_EQ(Act(2), 2);
  // Removing waits at least five seconds by the fake clock before it returns.
  EXPECT_GE(CLK_MonoMs() - before, 5000);
  EXPECT_STREQ(l->items[0].text[1], "  No");
  EXPECT_EQ(get_hd_quantity(), 0);
}

TEST_F(nas_page, StuckFormatEndsAfterTheLimit) {
  std::atomic<bool> asked{false};
  // Until a request containing "info.set" arrives the share looks normal. From then on each reply
  // reports 42 percent, so the format never seems to progress.
  peer_->SetScript([&](const std::string& target) {
    if (target.find("info.set") != std::string::npos) asked = true;
    std::vector<Storage> s = Shares(1);
    if (asked) {
      s[0].status = "Formating";
      s[0].percent = "42";
    }
    return Reply(s);
  });
  Call(kOptEvEnter);
  ASSERT_EQ(MENU_NasList()->count, 1);
  // Without an answer the first call only shows the warning and moves to the confirm state.
  EXPECT_EQ(Act(3), 99);
  EXPECT_EQ(LastBox(), "!!Warning!!\nTHIS DISK IS GOING TO BE FORMATTED!\n\nENTER: Yes      ESC: No");
  EXPECT_EQ(sd_->mon[0].cur_state.load()->sfidx, kStateDbConfirmCIdx);
  // Stands in for the user's Yes: back in the list with the answer set, the second call starts the
  // format.
  sd_->mon[0].cur_state = &StateFunc_ListMenu;
  MENU_NasAnswer() = kAnswerYes;
  const int64_t before = CLK_MonoMs();
  EXPECT_EQ(Act(3), 99);
  // The page gives up only after the stall limit has passed without progress.
  EXPECT_GE(CLK_MonoMs() - before, int64_t{kNasFormatStallSeconds} * 1000);
  EXPECT_EQ(LastBox(), "Unable to format this disk!\nPress any key to return");
  EXPECT_TRUE(Logged(0x04000010));
  EXPECT_EQ(sd_->mon[0].cur_state.load()->sfidx, kStateAnyKeyReturnIdx);
  EXPECT_EQ(MENU_NasAnswer(), kAnswerNone);
}

}  // namespace
