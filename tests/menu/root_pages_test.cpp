// The root pages' callbacks on the real records: the login page, the
// shutdown page's power and automatic-reboot items, and the dome presets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/fpga.h"
#include "common/byte_order.h"
#include "common/state/core_words.h"
#include "common/system_log.h"
#include "core/config_accessors.h"
#include "core/prog_exit.h"
#include "hal/root_path.h"
#include "menu/callback_root.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/play_keys.h"
#include "ui/osd_fixture.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

namespace {

// Runs the root pages' callbacks on a menu tree built anew for each test, with the program exit
// and the dome sender replaced by recorders. Those recorders append to two shared vectors that
// SetUp empties, and the tests compare the entries with what each item should cause. Events go
// through OptCall, mostly by way of Apply, and results are read from the config word, the log, the
// screen text and the monitor fields. TearDown frees the tree and undoes the changes to shared
// state, so the order of its steps matters.
struct Exit {
  uint32_t type;
  int flags;
};
std::vector<Exit> g_exits;
std::vector<tDome_Interface> g_sent;

// Stands in for the exit routine: notes the call and raises the exit flag,
// so the page's wait for the end returns.
void record_exit(uint32_t type, int flags) {
  g_exits.push_back({type, flags});
  // This marker lets a test compare the moment of the exit with other text in the captured output.
  printf("EXIT RECORDED\n");
  ProgExit = type;
}
int record_dome(tDome_Interface* rec) {
  // The record is copied, so later checks don't depend on the caller's memory.
  g_sent.push_back(*rec);
  return 0;
}

class RootPages : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    system_log_reset();
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
    saved_burn_ = sd_->burn_in;
    saved_brand_ = sd_->brand_id;
    // Clearing the table first leaves no pointer from an earlier tree for ids that the new one
    // does not fill.
    for (OptDesc*& o : OptArray) o = nullptr;
    tree_ = MENU_BuildTree();
    InitOptArray(tree_);
    PEX_CallOps()->ProgExitRoutine = record_exit;
    MENU_DomeOps()->Dome_Decipher = record_dome;
    g_exits.clear();
    g_sent.clear();
  }
  void TearDown() override {
    FreeMenu(tree_);
    // The entries point into the tree just freed, so they must not outlive it.
    for (OptDesc*& o : OptArray) o = nullptr;
    PEX_ResetCallOps();
    MENU_ResetDomeOps();
    // The recorder raised this flag; left set, it would reach later tests.
    ProgExit = 0;
    sd_->burn_in = saved_burn_;
    sd_->brand_id = saved_brand_;
    sd_->curr_list = nullptr;
    MonDesc& m = sd_->mon[0];
    m.cur_state = m.prev_state = nullptr;
    m.ch_list[UI_LayoutIdx(m)] = saved_list_;
    system_log_reset();
    OsdFixture::TearDown();
  }
  // The value is stored only for items of kind kOptValue; for other kinds it is ignored and just
  // the event is sent. The id must exist, because the pointer is used unchecked.
  int Apply(int id, int value) {
    OptDesc* o = GetOptPtr(static_cast<uint32_t>(id));
    if (o->kind == kOptValue) o->v.arg_vec[0] = value;
    return OptCall(o, 0, kOptEvApply, sd_, 0);
  }
  // Newest first.
  std::vector<tSysLogEntry> Log() {
    std::vector<tSysLogEntry> out;
    for (int i = 0, n = system_log_get_num(); i < n; ++i) {
      tSysLogEntry e{};
      // Entries that can't be read are skipped, so the result may be shorter than the log's count.
      if (system_log_get(i, &e) == 0) out.push_back(e);
    }
    return out;
  }
  // The monitor's first layout shows channel ch.
  void ShowChannel(uint8_t ch) {
    MonDesc& m = sd_->mon[0];
    saved_list_ = m.ch_list[UI_LayoutIdx(m)];
    shown_ch_ = ch;
    m.ch_list[UI_LayoutIdx(m)] = &shown_ch_;
  }

  OptDesc* tree_ = nullptr;
  int32_t saved_burn_ = -1;
  uint32_t saved_brand_ = 0;
  uint8_t* saved_list_ = nullptr;
  uint8_t shown_ch_ = 0;
};

TEST_F(RootPages, PowerItemsEndTheProgramAsTheUnitsModeAsks) {
  // A burn_in of -1 is the normal mode and passes flags 1; 0 is a burn-in unit and passes flags 0.
  // Item 469 halts and item 470 reboots in both modes.
  struct Case {
    int32_t burn_in;
    int id;
    uint32_t type;
    int flags;
  } cases[] = {
      {-1, 469, kExitTypeHalt, 1}, {-1, 470, kExitTypeReboot, 1},
      {0, 469, kExitTypeHalt, 0},  {0, 470, kExitTypeReboot, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "burn-in " << c.burn_in << " item " << c.id);
    g_exits.clear();
    ProgExit = 0;
    sd_->burn_in = c.burn_in;
    // Both files and a log entry are created again in each round, because a burn-in round removes
    // them.
    ASSERT_TRUE(testutil::WriteFile(root_ / "mtd1/burn_in.chk", "1"));
    ASSERT_TRUE(testutil::WriteFile(root_ / "mtd0/config_data", "cfg"));
    ASSERT_EQ(system_log_add(0x03000001, 7), 0);
    fpga_set_leds_all(1);
    // The LEDs are active low, so all of them on reads as 0.
    ASSERT_EQ(SIM_FpgaLeds(), 0u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(Apply(c.id, 0), 99);
    const std::string out = testing::internal::GetCapturedStdout();

    ASSERT_EQ(g_exits.size(), 1u);
    EXPECT_EQ(g_exits[0].type, c.type);
    EXPECT_EQ(g_exits[0].flags, c.flags);
    EXPECT_EQ(SIM_FpgaLeds(), 0xFFFFFFFFu);  // active low: every LED off
    // The announcement is stopped before anything else.
    const size_t stop = out.find("upnpd.pid not exist!!");
    ASSERT_NE(stop, std::string::npos) << out;
    EXPECT_LT(stop, out.find("EXIT RECORDED"));
    // With burn-in on, the two files and the log must be gone; otherwise all three stay.
    const bool burn = c.burn_in >= 0;
    EXPECT_EQ(ROOT_Access("/mtd1/burn_in.chk", F_OK) == 0, !burn);
    EXPECT_EQ(ROOT_Access("/mtd0/config_data", F_OK) == 0, !burn);
    EXPECT_EQ(system_log_get_num() == 0, burn);
  }
}

TEST_F(RootPages, AutoRebootOffKeepsTheTimeAndSkipsIt) {
  const uint32_t noon = 12 * 3600;
  // The day code sits in the top byte and the seconds since midnight below it. Noon is 43200, or
  // 0xA8C0, so day 2 gives 0x0200A8C0.
  wr_be32(pCfg->raw, kCfgAutoReboot, (2u << 24) | noon);
  InitMenu(tree_, sd_, 1);
  OptDesc* mode = GetOptPtr(471);
  OptDesc* time = GetOptPtr(472);
  EXPECT_EQ(mode->v.arg_vec[0], 2);
  EXPECT_EQ(time->v.arg_vec[0], static_cast<int32_t>(noon));
  EXPECT_EQ(time->disabled, 0);

  EXPECT_EQ(Apply(471, 0), 2);
  // Switching off clears just the day byte, so the word is plain 43200 and noon can be shown again
  // later.
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgAutoReboot), noon);
  EXPECT_EQ(time->disabled, 1);
  std::vector<tSysLogEntry> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().code, 0x1100001u);
  // The log entry carries the whole new word, not the item's own value.
  EXPECT_EQ(log.front().value, noon);

  EXPECT_EQ(Apply(471, 5), 2);
  // Choosing day 5 joins the new day byte to the time that was kept while the reboot was off.
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgAutoReboot), (5u << 24) | noon);
  EXPECT_EQ(time->disabled, 0);
  // Loaded again, the day shows the old time.
  OptCall(time, 0, kOptEvLoad, sd_, 0);
  EXPECT_EQ(time->v.arg_vec[0], static_cast<int32_t>(noon));

  EXPECT_EQ(Apply(472, 6 * 3600), 2);
  // A new time replaces the lower part, 21600 for six o'clock, and leaves day 5 in place.
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgAutoReboot), (5u << 24) | 6 * 3600);
  log = Log();
  EXPECT_EQ(log.front().code, 0x1100001u);
  EXPECT_EQ(log.front().value, (5u << 24) | 6 * 3600);
  EXPECT_EQ(OptCall(GetOptPtr(468), 0, kOptEvApply, sd_, 0), 1);
}

TEST_F(RootPages, PasswordPageClearsTheEntryAndDrawsTheField) {
  InitMenu(tree_, sd_, 0);
  MonDesc& m = sd_->mon[0];
  m.cur_node = GetOptPtr(1);
  // These fields imitate a half-typed password, which entering the page must wipe.
  m.pw_digits = 5, m.pw_stage = 2;
  strcpy(m.pw_text, "12345");
  EXPECT_EQ(OptCall(GetOptPtr(1), 0, kOptEvEnter, sd_, 0), 99);
  EXPECT_EQ(m.pw_digits, 0);
  EXPECT_EQ(m.pw_stage, 0);
  EXPECT_STREQ(m.pw_text, "");
  const std::string grid = SIM_ScreenText(0, false);
  EXPECT_NE(grid.find("Password Verification"), std::string::npos) << grid;
  EXPECT_NE(grid.find("________"), std::string::npos) << grid;
  EXPECT_EQ(OptCall(GetOptPtr(1), 0, kOptEvLoad, sd_, 0), 2);
}

// The login's user-name entry: each monitor types into its own slot, and
// the applied name is the one the password page checks.
TEST_F(RootPages, InputUserNameBecomesTheMonitorsLoginName) {
  InitMenu(tree_, sd_, 0);
  OptDesc* user = GetOptPtr(3);
  ASSERT_EQ(user, FindOptByName("Input UserName"));
  MonDesc& m = sd_->mon[2];
  // Two monitors get different names, so a write to the wrong slot would show up.
  strcpy(m.user_name, "admin");
  strcpy(sd_->mon[0].user_name, "guest");
  EXPECT_EQ(EnterPasswdMenu(2, sd_), 99);
  // Opening the page for monitor 2 makes slot 2 the active one and fills it with that monitor's
  // name.
  EXPECT_EQ(user->v.arg_idx, 2);
  int size = 0;
  char* slot = OptKbText(user, &size);
  // Each slot is 15 bytes long, so monitor 2 starts at byte 30 of the shared text buffer.
  ASSERT_EQ(slot, user->v.optlist + 2 * 15);
  EXPECT_EQ(size, 15);
  EXPECT_STREQ(slot, "admin");
  strcpy(slot, "operator2");
  EXPECT_EQ(OptCall(user, 2, kOptEvApply, sd_, 0), 2);
  // Only the apply event copies the slot to the monitor; monitor 0 keeps its own name.
  EXPECT_STREQ(m.user_name, "operator2");
  EXPECT_STREQ(sd_->mon[0].user_name, "guest");
  // RootPages::TearDown resets the states of monitor 0 only, so monitor 2 is cleaned up here.
  m.passwd = {};
  m.cur_state = m.prev_state = nullptr;
  m.cur_node = nullptr;
}

TEST_F(RootPages, DomePresetSendsOnlyAYesCell) {
  OptDesc* page = GetOptPtr(506);
  const int ch = 3;
  ShowChannel(ch);
  uint8_t* cam = DVR_GetCamCfg(ch);
  cam[kCamDomeProtocol] = 4, cam[kCamDomeAddress] = 9;
  // Variant 1 needs the right pair of model and brand: 96 with 2 gives 1, but 96 with 3 or 0 with
  // 2 gives 3. Column 1 sends function 6 and column 2 function 7.
  struct Case {
    uint32_t model, brand;
    int col, func, variant;
  } cases[] = {
      {96, 2, 1, 6, 1}, {104, 7, 2, 7, 1}, {96, 3, 1, 6, 3}, {0, 2, 2, 7, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " brand " << c.brand << " col " << c.col);
    g_sent.clear();
    sd_->model_id = c.model, sd_->brand_id = c.brand;
    EXPECT_EQ(OptCall(page, 0, kOptEvEnter, sd_, 0), 2);
    ListDesc* l = sd_->curr_list;
    ASSERT_EQ(l, MENU_DomePresetList());
    EXPECT_EQ(l->count, kDomePresetRows);
    // Rows are numbered from 1 while the array starts at 0, so row 4 below is preset 5.
    EXPECT_EQ(l->items[255].value[0], 256);
    EXPECT_STREQ(l->items[4].text[c.col], "  No");
    // Confirming on a cell that reads "No" must send nothing.
    l->sel = 4, l->col_sel = static_cast<uint8_t>(c.col);
    EXPECT_EQ(OptCall(page, 0, kOptEvListConfirm, sd_, 0), 2);
    EXPECT_TRUE(g_sent.empty());
    // Stepped past "Yes" the cell folds back into 0..1.
    l->items[4].value[c.col] = 2;
    OptCall(page, 0, kOptEvListUp, sd_, 0);
    EXPECT_EQ(l->items[4].value[c.col], 0);
    // Stepping below "No" wraps the other way, from -1 to 1, which reads "Yes". The test writes
    // the stepped value itself before it sends the event.
    l->items[4].value[c.col] = -1;
    OptCall(page, 0, kOptEvListUp, sd_, 0);
    EXPECT_EQ(l->items[4].value[c.col], 1);
    EXPECT_STREQ(l->items[4].text[c.col], " Yes");
    EXPECT_EQ(OptCall(page, 0, kOptEvListConfirm, sd_, 0), 2);
    ASSERT_EQ(g_sent.size(), 1u);
    const tDome_Interface& s = g_sent[0];
    EXPECT_EQ(s.func, static_cast<uint32_t>(c.func));
    EXPECT_EQ(s.source, 6u);
    EXPECT_EQ(s.cam, static_cast<uint32_t>(ch));
    // The set point comes from row 4 plus one, while type and id repeat the protocol 4 and address
    // 9 stored for the camera.
    EXPECT_EQ(s.param.set_point, 5);
    EXPECT_EQ(s.param.type, 4);
    EXPECT_EQ(s.param.id, 9);
    EXPECT_EQ(s.path, 2u);
    EXPECT_EQ(s.flags, static_cast<uint32_t>(c.variant));
  }
  // A channel without a camera record sends nothing.
  g_sent.clear();
  // The monitor's list still points at this byte, so changing it is enough to switch the channel.
  shown_ch_ = 40;
  OptCall(page, 0, kOptEvListConfirm, sd_, 0);
  EXPECT_TRUE(g_sent.empty());

  MonDesc& m = sd_->mon[0];
  m.cur_node = page;
  EXPECT_EQ(OptCall(page, 0, kOptEvLeave, sd_, 0), 1);
  // Leaving hands the monitor to the dome state with the list menu as the state before it, and
  // drops the current node.
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Dome);
  EXPECT_EQ(m.prev_state.load(), &StateFunc_ListMenu);
  EXPECT_EQ(m.cur_node, nullptr);
  EXPECT_EQ(m.redraw, 3);
}

}  // namespace
