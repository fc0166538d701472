// The state records and their routine rows, the rows the interface fills
// for the core, the pending split page, the event-log page and the dome
// hint.
#include "ui/state_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "board/board_up_ops.h"
#include "common/config_ops.h"
#include "common/system_log.h"
#include "core/ui_ops.h"
#include "osd_fixture.h"
#include "sim/main_board_device.h"
#include "ui/menu_states.h"
#include "ui/state_ops.h"
#include "ui/ui_install.h"

namespace {

// Checks that the state ids lead to distinct records, that a record calls the routine row
// connected for its id, and that the interface's start fills the monitors and the rows other
// modules call through. These tests share one state descriptor and process-wide operation tables,
// which is why they end with resets. The screen fixture adds the system log and simulated I2C
// failures, and its tests read back either the boxes sent to the front end or the rows on the
// screen.
TEST(state_table, RecordsCarryTheirIds) {
  std::set<std::string> names;
  std::set<const StateRoutine*> records;
  for (int id = 0; id < kStateCount; ++id) {
    const StateRoutine* r = UI_StateRecord(id);
    ASSERT_NE(r, nullptr) << id;
    EXPECT_EQ(r->sfidx, id);
    EXPECT_NE(r->routine, nullptr);
    names.insert(UI_StateName(id));
    records.insert(r);
  }
  // Sets drop duplicates, so full counts prove that no two ids share a name or a record.
  EXPECT_EQ(names.size(), static_cast<size_t>(kStateCount));
  EXPECT_EQ(records.size(), static_cast<size_t>(kStateCount));
  EXPECT_EQ(UI_StateRecord(kStateCount), nullptr);
  EXPECT_EQ(UI_StateRecord(-1), nullptr);
  const struct {
    const StateRoutine* rec;
    int id;
    // Fixes some ids to literal numbers. The loop above would still pass if the records were
    // renumbered consistently; this table would not.
    const char* name;
  } named[] = {{&StateFunc_AnyKeyReturn, 0, "StateFunc_AnyKeyReturn"},
               {&StateFunc_Fastburn_Enter_Esc, 7, "StateFunc_Fastburn_Enter_Esc"},
               {&StateFunc_Live, 13, "StateFunc_Live"},
               {&StateFunc_Menu, 15, "StateFunc_Menu"},
               {&StateFunc_PasswdVerify, 16, "StateFunc_PasswdVerify"},
               {&StateFunc_VirtKb, 26, "StateFunc_VirtKb"},
               {&StateFunc_EscReturn, 51, "StateFunc_EscReturn"}};
  for (const auto& n : named) {
    EXPECT_EQ(n.rec, UI_StateRecord(n.id));
    EXPECT_STREQ(UI_StateName(n.id), n.name);
  }
}

int32_t g_table_calls = 0;
int32_t seen_mon = -1;
// Answers differently for an empty and a non-empty key map, so the caller can tell that both the
// first argument and the result pass through the record unchanged.
int32_t counting_routine(uint64_t keymap, uint64_t, int mon, StateDesc*) {
  ++g_table_calls;
  seen_mon = mon;
  return keymap == 0 ? kStateBoxShown : kStateRedrawAll;
}

// A routine not built yet answers 0 and says so once; a connected row is
// what the record calls.
TEST(state_table, RowsConnectRoutines) {
  UI_ResetStateRoutineOps();
  StateDesc* sd = DVR_GetStateDesc();
  // One capture spans both calls, so a message repeated by the second call would show up in the
  // same text.
  testing::internal::CaptureStdout();
  EXPECT_EQ(StateFunc_Test.routine(0, 0, 0, sd), 0);
  EXPECT_EQ(StateFunc_Test.routine(0, 0, 0, sd), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string said = "StateFunc_Test is not built yet";
  const size_t first = out.find(said);
  EXPECT_NE(first, std::string::npos) << out;
  // Searching from one past the first hit finds a second copy of the message.
  EXPECT_EQ(out.find(said, first + 1), std::string::npos) << out;

  // The record already exists when its row is filled, so this works only because the record looks
  // the row up at each call.
  UI_StateRoutineOps()->routine[kStateLiveIdx] = counting_routine;
  EXPECT_EQ(StateFunc_Live.routine(0, ~0ull, 3, sd), kStateBoxShown);
  EXPECT_EQ(StateFunc_Live.routine(~0ull, ~0ull, 3, sd), kStateRedrawAll);
  EXPECT_EQ(g_table_calls, 2);
  EXPECT_EQ(seen_mon, 3);
  // Connecting one row must not affect another: the menu row still answers 0 and the counter stays
  // at 2.
  EXPECT_EQ(StateFunc_Menu.routine(0, 0, 0, sd), 0);
  EXPECT_EQ(g_table_calls, 2);
  UI_ResetStateRoutineOps();
}

// The interface's start puts every monitor in live view and fills the
// core's rows for a refusal: any key goes back where the user was.
TEST(state_table, StartFillsLiveViewAndRefusalRows) {
  StateDesc* sd = DVR_GetStateDesc();
  UI_InstallOps();
  for (const MonDesc& m : sd->mon) {
    EXPECT_EQ(m.cur_state.load(), &StateFunc_Live);
    EXPECT_EQ(m.prev_state.load(), &StateFunc_Live);
  }
  // The start left live view in both fields, so finding the menu in prev_state below proves that
  // the current state was saved on entry.
  sd->mon[1].cur_state = &StateFunc_Menu;
  CORE_UiOps()->EnterAnyKeyReturn(1);
  EXPECT_EQ(sd->mon[1].cur_state.load(), &StateFunc_AnyKeyReturn);
  EXPECT_EQ(sd->mon[1].prev_state.load(), &StateFunc_Menu);
  EXPECT_STREQ(BOARD_UpOps()->MsgTable(214), "You do not have proper authority\nto access this function");
  EXPECT_EQ(BOARD_UpOps()->MsgTable(256), nullptr);
  EXPECT_EQ(CFG_UiOps()->ConvertChannelTitles, ConvertChannelTitles);
  EXPECT_EQ(UI_StateRoutineOps()->routine[kStateMenuIdx], MenuState_Menu);
  EXPECT_EQ(UI_StateRoutineOps()->routine[kStateListMenuItemIdx], MenuState_ListMenuItem);
  UI_ResetStateRoutineOps();
  // The start also filled the monitors and the rows of the core and of the configuration, so these
  // are undone separately from the routine rows.
  for (MonDesc& m : sd->mon) m.cur_state = m.prev_state = nullptr;
  CORE_ResetUiOps();
  CFG_ResetUiOps();
}

TEST(state_table, PendingSplitPageIsClampedAndTakenOnce) {
  StateDesc* sd = DVR_GetStateDesc();
  const int8_t saved = sd->total_chnr;
  const struct {
    // The upper bound in these rows is chnr / 4: page 9 becomes 4 with 16 channels and 2 with 8.
    // Page 3 is within range and passes, and -1 becomes 0.
    int chnr, page, want;
  } cases[] = {{16, 9, 4}, {16, 3, 3}, {8, 9, 2}, {16, -1, 0}};
  for (const auto& c : cases) {
    sd->total_chnr = static_cast<int8_t>(c.chnr);
    SetPendingSplitPage(c.page);
    EXPECT_EQ(TakePendingSplitPage(), c.want) << c.chnr << " " << c.page;
    // Taking the page resets it to 0, so a caller cannot tell a pending page 0 from no pending
    // page.
    EXPECT_EQ(TakePendingSplitPage(), 0);
  }
  sd->total_chnr = saved;
}

class state_table_screen : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    system_log_reset();
    // Zero disarms the simulated failure. It is repeated in TearDown so that a count not used up
    // cannot fail the reads of a later test.
    SIM_I2CFailNext(0);
    UI_ResetStateLinkOps();
  }
  void TearDown() override {
    SIM_I2CFailNext(0);
    system_log_reset();
    UI_ResetStateLinkOps();
    OsdFixture::TearDown();
  }
  void StartLog() {
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
  }
  // The last box the front end was sent.
  std::string LastBox() const {
    // Searches from the newest entry back and skips those with the text "(none)"; the result is
    // empty if no box was sent.
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
      if (it->text != "(none)") return it->text;
    return "";
  }
};

constexpr const char* kLogHeader = " ID   Date   Time    Code      Value\n";

TEST_F(state_table_screen, EmptyLogIsPageOneOfOne) {
  StartLog();
  ASSERT_EQ(system_log_get_num(), 0);
  FrontEndOwns();
  EXPECT_EQ(ShowSystemLogPage(0, 0), 0);
  // The page total does not fall to 0 with an empty log, and the title and column header are still
  // sent.
  EXPECT_EQ(LastBox(), std::string("System Logs   001/001\n") + kLogHeader);
  EXPECT_EQ(sent_.back().colour, 2);
  EXPECT_EQ(sent_.back().buttons, 0x40000);
}

TEST_F(state_table_screen, LogPagesOfTenLines) {
  StartLog();
  for (uint32_t k = 0; k < 12; ++k) ASSERT_EQ(system_log_add(0x04000001, k), 0);
  FrontEndOwns();
  EXPECT_EQ(ShowSystemLogPage(0, 0), 10);
  std::string box = LastBox();
  EXPECT_EQ(box.rfind(std::string("System Logs   001/002\n") + kLogHeader, 0), 0u) << box;
  // Title, column header and ten entries make 12 line ends; the second page has the title, the
  // header and the remaining two entries, which makes 4.
  EXPECT_EQ(std::count(box.begin(), box.end(), '\n'), 12) << box;
  // The result is the index after the last entry shown, so the 10 returned by the first page is
  // the start of the second, which ends at 12.
  EXPECT_EQ(ShowSystemLogPage(10, 0), 12);
  box = LastBox();
  EXPECT_EQ(box.rfind(std::string("System Logs   002/002\n") + kLogHeader, 0), 0u) << box;
  EXPECT_EQ(std::count(box.begin(), box.end(), '\n'), 4) << box;
}

TEST_F(state_table_screen, LogReadErrorIsShown) {
  StartLog();
  FrontEndOwns();
  // Armed after StartLog, so the failure hits the page's read and not the start of the log.
  SIM_I2CFailNext(257);  // one whole read of an entry
  ShowSystemLogPage(0, 0);
  EXPECT_EQ(LastBox(), "System Logs Load Error!");
}

TEST_F(state_table_screen, DomeHintByKind) {
  // Camera 0 is the channel that monitor 0 resolves to below; its speed of 42 is printed with
  // three digits.
  pCfg->raw[CFG_CamRecOff(0) + kCamPtzSpeed] = 42;
  sd_->mon[0].sp_mode_idx = 0;
  sd_->mon[0].ch_list[0] = nullptr;  // channel 0
  ShowDomeHintScreen(0, 240);
  std::string rows;
  for (const std::string& r : Rows()) rows += r + "\n";
  EXPECT_NE(rows.find("Move Speed 042%"), std::string::npos) << rows;
  const size_t speed = rows.find("Move Speed"), copy = rows.find("COPY: Auto Pan On/Off");
  ASSERT_NE(copy, std::string::npos) << rows;
  // The rows are joined from top to bottom, so a larger offset means the same row or a lower one.
  EXPECT_GT(copy, speed) << "the last line";

  OsdClearScreen(0, 3, 0, 0, 0, 0);
  // Must follow the screen clear, whose own output would otherwise count in PushedBytes.
  SIM_FpgaClearTrace();
  ShowDomeHintScreen(0, 14);
  EXPECT_EQ(PushedBytes(), 0) << "kind 14 shows nothing";
  ShowDomeHintScreen(0, 3);
  rows.clear();
  for (const std::string& r : Rows()) rows += r + "\n";
  EXPECT_NE(rows.find("Hint Screen"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("COPY: Auto Pan"), std::string::npos) << rows;
}

// The front end shows its own speed panel: one special command, no box.
TEST_F(state_table_screen, DomeHintToTheFrontEnd) {
  // Static because the hook captures nothing; set to 0 again below, since statics keep their
  // values if the test is repeated in one process.
  static int cmds = 0;
  static uint32_t last = 0;
  cmds = 0;
  UI_StateLinkOps()->IPC_SendSpecialCmd = [](tIPC*, uint32_t cmd, int) {
    ++cmds;
    last = cmd;
    return 1;
  };
  FrontEndOwns();
  ShowDomeHintScreen(0, 240);
  EXPECT_EQ(cmds, 1);
  EXPECT_EQ(last, 0x1000C000u);
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
