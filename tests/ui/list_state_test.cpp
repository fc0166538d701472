// List pages: the row cursor with its held-key steps and page fetches,
// column moves, cell edits, and the event log's clear and export.
#include <gtest/gtest.h>

#include <vector>

#include "common/clock.h"
#include "common/config_layout.h"
#include "menu_state_fixture.h"
#include "ui/export_ops.h"
#include "ui/menu_draw.h"

namespace {

using menutest::MenuCh;
using menutest::K;

// The answer the export hook below gives, set by the export case before each key press.
int g_export_answer = 0;
int export_row(int, StateDesc*) { return g_export_answer; }

// Drives the list page's state function with key presses and checks the row, the column, the
// return value, the state and the events sent to the page. Press() stands for a fresh key and
// Hold() for one that stays down, and the two differ at the ends of a list. The list and its rows
// live in the fixture, with curr_list pointing at them.
class list_state : public menutest::MenuStateFixture {
 protected:
  void SetUp() override {
    MenuStateFixture::SetUp();
    UI_ResetExportOps();
    parent_ = Page("Tools");
    page_ = Page("Event List", kOptListPage);
    Ring(parent_, {page_});
    // The parent needs a state function of its own, as ESC on the list page goes to the parent and
    // ends in the menu state.
    parent_->p.routine = &StateFunc_Menu;
    Rows(10);
    Show(page_, nullptr, &StateFunc_ListMenu);
  }
  void TearDown() override {
    UI_ResetExportOps();
    CLK_FakeAutoAdvance(false);
    CLK_FakeDisable();
    MenuStateFixture::TearDown();
  }
  void Rows(int n) {
    // Resizing may move the rows, so the list is rebuilt and pointed at them again. This also puts
    // the cursor back to row 0 and turns paging off.
    rows_.assign(static_cast<size_t>(n), ListItem{});
    list_ = ListDesc{};
    list_.col_cnt = 3;
    list_.items = rows_.data();
    list_.count = n;
    sd_->curr_list = &list_;
  }
  OptDesc* parent_ = nullptr;
  OptDesc* page_ = nullptr;
  std::vector<ListItem> rows_;
  ListDesc list_{};
};

TEST_F(list_state, HeldUpStopsAtTheTopAndAFreshPressWraps) {
  // A held key stops at row 0, while a fresh press goes round to row 9.
  list_.sel = 0;
  EXPECT_EQ(Hold(kKeyUp), 0);
  EXPECT_EQ(list_.sel, 0);
  EXPECT_EQ(Press(kKeyUp), 1);
  EXPECT_EQ(list_.sel, 9);
  EXPECT_EQ(Press(kKeyDown), 1);
  EXPECT_EQ(list_.sel, 0);
  list_.sel = 8;
  Hold(kKeyDown);
  Hold(kKeyDown);
  EXPECT_EQ(list_.sel, 9);
}

TEST_F(list_state, HeldDownSpeedsUpOverALongList) {
  // Long enough for the whole run: the press moves to row 1, then ten steps of 1, ten of 10 and
  // four of 100 end at row 511.
  Rows(600);
  Press(kKeyDown);
  std::vector<int> steps;
  int last = list_.sel;
  for (int call = 1; call <= 24; ++call) {
    Hold(kKeyDown);
    steps.push_back(list_.sel - last);
    last = list_.sel;
  }
  for (int r = 1; r <= 24; ++r) {
    const int want = r <= 10 ? 1 : r <= 20 ? 10 : 100;
    EXPECT_EQ(steps[static_cast<size_t>(r - 1)], want) << "repeat " << r;
  }
  // A short list stays at one row a call.
  Rows(40);
  Press(kKeyDown);
  for (int i = 0; i < 15; ++i) Hold(kKeyDown);
  // One row for the press and fifteen for the held calls; with the faster steps of the long list
  // it would be further down.
  EXPECT_EQ(list_.sel, 16);
}

TEST_F(list_state, HeldDownOnTheLastRowFetchesTheNextPage) {
  list_.paged = 1;
  list_.page_pos = 1;
  list_.sel = 9;
  // Plays the part of the page's loader: a request of 1 makes page 2 current and a request of 0
  // makes page 1 current. Page 2 is the last one here.
  on_event_ = [this](OptDesc*, int ev) {
    if (ev == kOptEvListPage) list_.page_pos = list_.page_req ? 2 : 1;
  };
  EXPECT_EQ(Hold(kKeyDown), 1);
  EXPECT_EQ(Events(), std::vector<int>{kOptEvListPage});
  EXPECT_EQ(list_.page_req, 1);
  // The next page is entered at its first row, and the page before, further down, at its last.
  EXPECT_EQ(list_.sel, 0);
  // On the last page a held key stops.
  list_.sel = 9;
  events_.clear();
  EXPECT_EQ(Hold(kKeyDown), 0);
  EXPECT_TRUE(events_.empty());
  // UP held from row 0 of a later page fetches the page before.
  list_.sel = 0;
  Hold(kKeyUp);
  EXPECT_EQ(list_.page_req, 0);
  EXPECT_EQ(list_.sel, 9);
}

TEST_F(list_state, ColumnsPassOverTheOnesThatCannotBeSelected) {
  list_.col_cnt = 4;
  list_.no_select[1] = 1;
  list_.no_select[2] = 1;
  // From column 0 RIGHT passes over 1 and 2 to 3, and the next step goes round to 0. LEFT takes
  // the same way back.
  EXPECT_EQ(Hold(kKeyRight), 2);
  EXPECT_EQ(list_.col_sel, 3);
  EXPECT_EQ(Hold(kKeyRight), 2);
  EXPECT_EQ(list_.col_sel, 0);
  EXPECT_EQ(Hold(kKeyLeft), 2);
  EXPECT_EQ(list_.col_sel, 3);
}

TEST_F(list_state, CellEditTypesWrapsAndRestores) {
  list_.sel = 2;
  list_.col_sel = 1;
  rows_[2].value[1] = 50;
  rows_[2].range[1] = {0, 100};
  EXPECT_EQ(Press(kKeyEnter), 1);
  EXPECT_EQ(State(), kStateListMenuItemIdx);
  EXPECT_EQ(list_.hl_mode, 1);
  // The first digit replaces the old 50 instead of adding to it, the second makes 12, and the
  // third would make 123, which is over 100, so the value becomes 0.
  for (auto [key, want] : {std::pair{1, 1}, {2, 12}, {3, 0}}) {
    Press(MenuCh(key));
    EXPECT_EQ(rows_[2].value[1], want);
  }
  EXPECT_EQ(Events(), (std::vector<int>{kOptEvListUp, kOptEvListUp, kOptEvListUp}));
  events_.clear();
  Press(kKeyEsc);
  // ESC brings back the value from before the edit, not the last one typed.
  EXPECT_EQ(rows_[2].value[1], 50);
  EXPECT_EQ(State(), kStateListMenuIdx);
  EXPECT_EQ(Events(), std::vector<int>{kOptEvListDown});
  // UP past the maximum wraps to the minimum; ENTER confirms.
  rows_[2].value[1] = 100;
  Press(kKeyEnter);
  Hold(kKeyUp);
  EXPECT_EQ(rows_[2].value[1], 0);
  EXPECT_EQ(sd_->vc_dir, 1);
  events_.clear();
  Press(kKeyEnter);
  EXPECT_EQ(rows_[2].value[1], 0);
  EXPECT_EQ(Events(), std::vector<int>{kOptEvListConfirm});
  // A column ENTER does not edit hands ENTER to the page.
  list_.kind[1] = kListColFixedText;
  events_.clear();
  Press(kKeyEnter);
  EXPECT_EQ(State(), kStateListMenuIdx);
  EXPECT_EQ(Events(), std::vector<int>{kOptEvListConfirm});
}

TEST_F(list_state, EscGoesToTheParentPage) {
  EXPECT_EQ(Press(kKeyEsc), 1);
  EXPECT_EQ(sd_->mon[0].cur_node, parent_);
  EXPECT_EQ(State(), kStateMenuIdx);
  EXPECT_EQ(Events(), std::vector<int>{kOptEvLeave});
  // Without a list any key leaves.
  sd_->curr_list = nullptr;
  Show(page_, nullptr, &StateFunc_ListMenu);
  Hold(kKeyRight);
  EXPECT_EQ(sd_->mon[0].cur_node, parent_);
}

// Adds a system log page with a started log that has one entry, so clearing it can be seen. The
// fake clock is turned on before the log starts, and the base class turns it off again in
// TearDown().
class list_state_syslog : public list_state {
 protected:
  void SetUp() override {
    list_state::SetUp();
    log_page_ = Page("System Log", kOptListPage);
    Ring(parent_, {log_page_});
    Show(log_page_, nullptr, &StateFunc_ListMenu);
    sd_->mon[0].login = 99;
    pCfg->raw[kCfgPassword] = 1;
    timespec t0{1700000000, 0};
    CLK_FakeEnable(t0);
    CLK_FakeAutoAdvance(true);
    StartLog();
    system_log_add(0x04000001, 1);
  }
  // One call with LEFT and RIGHT down now. `old` is what was down at the call before: both by
  // default, so the keys count as held, and 0 for a fresh press.
  int32_t LeftRight(uint32_t extra_now = 0, uint32_t old = kKeyLeft | kKeyRight) {
    return Run(K(kKeyLeft | kKeyRight | extra_now), K(old));
  }
  OptDesc* log_page_ = nullptr;
};

TEST_F(list_state_syslog, HoldingLeftAndRightClearsTheLog) {
  ASSERT_GT(system_log_get_num(), 0);
  LeftRight(0, 0);  // the first call only arms the count
  for (int i = 0; i < 20; ++i) EXPECT_EQ(LeftRight(), 0);
  // Another key held with them pauses the count; letting go restarts it.
  LeftRight(kKeyMode);
  LeftRight(0, kKeyLeft | kKeyRight | kKeyMode);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(LeftRight(), 0);
  EXPECT_GT(system_log_get_num(), 0);
  // The twenty calls before MODE still count. Sixteen alone would not be enough, since thirty
  // after a fresh start further down do not clear the log.
  EXPECT_EQ(LeftRight(), 1);
  EXPECT_EQ(system_log_get_num(), 0);
  EXPECT_EQ(sd_->mon[0].cur_node, parent_);

  // A released RIGHT starts over.
  Show(log_page_, nullptr, &StateFunc_ListMenu);
  system_log_add(0x04000001, 2);
  for (int i = 0; i < 30; ++i) LeftRight();
  // RIGHT was up at the call before, so the count begins anew. The sixty held calls together would
  // otherwise have been enough to clear the log.
  LeftRight(0, kKeyLeft);
  for (int i = 0; i < 30; ++i) LeftRight();
  EXPECT_GT(system_log_get_num(), 0);
}

TEST_F(list_state_syslog, ExportAnswersReachTheirStates) {
  UI_ExportOps()->SyslogExport_Set_tExpInfo = export_row;
  const struct {
    int answer;
    int state;
  } cases[] = {{0, kStateAnyKeyReturnIdx}, {1, kStateExportBootLogRetryIdx}, {4, kStateAnyKeyReturnIdx},
               {7, kStateAnyKeyReturnIdx}, {2, kStateListMenuIdx}};
  for (const auto& c : cases) {
    g_export_answer = c.answer;
    // Each answer starts from the list page again, as the one before may have left the monitor in
    // another state.
    Show(log_page_, nullptr, &StateFunc_ListMenu);
    EXPECT_EQ(Press(kKeyCopy), 0);
    EXPECT_EQ(State(), c.state) << c.answer;
    if (c.state != kStateListMenuIdx) {
      // The list stays recorded as the previous state when the answer leads to another one.
      EXPECT_EQ(sd_->mon[0].prev_state.load()->sfidx, kStateListMenuIdx);
    }
  }
  const auto log = LogEntries();
  int exported = 0;
  for (const auto& e : log) exported += e.first == 0x09000003u;
  // Five exports were tried, but the log gets this entry for just one of them.
  EXPECT_EQ(exported, 1);
}

}  // namespace
