// Menu page navigation: leaving pages and the menu, the cursor walk,
// columns, entering pages, value edits and the keyboard.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "menu_state_fixture.h"
#include "ui/menu_draw.h"
#include "ui/virt_kb.h"

namespace {

using menutest::MenuCh;
using menutest::K;

// The replaced operations take no context argument, so their counters and the answer of check_row
// are globals. SetUp clears them for each test.
int g_checks = 0, g_saves = 0, g_changed = 0;
int check_row() {
  ++g_checks;
  return g_changed;
}
int save_row() {
  ++g_saves;
  return 0;
}

// Gives each test a small tree: the live root holds the main menu, which holds System Setup with
// three integer rows. The configuration check and save are replaced by counters.
class menu_state : public menutest::MenuStateFixture {
 protected:
  void SetUp() override {
    MenuStateFixture::SetUp();
    g_checks = g_saves = g_changed = 0;
    // Set after the base SetUp, because that resets the same table of operations.
    UI_MenuStateOps()->CheckAllCurrentConfig = check_row;
    UI_MenuStateOps()->SaveAllCurrentConfig = save_row;
    live_ = Page("Live (Root)");
    main_ = Page("Main Menu");
    sub_ = Page("System Setup");
    a_ = Value("Alpha", ARGTYPE_INT);
    b_ = Value("Beta", ARGTYPE_INT);
    c_ = Value("Gamma", ARGTYPE_INT);
    Ring(live_, {main_});
    Ring(main_, {sub_});
    Ring(sub_, {a_, b_, c_});
    main_->p.routine = &StateFunc_Menu;
  }
  OptDesc *live_ = nullptr, *main_ = nullptr, *sub_ = nullptr;
  OptDesc *a_ = nullptr, *b_ = nullptr, *c_ = nullptr;
};

TEST_F(menu_state, LeavingTheMainMenuSavesOnlyAChangedConfiguration) {
  // The check answers 0 and then 1. Both passes leave for the live state, but only the second may
  // save, so the number of saves equals the answer.
  for (int changed : {0, 1}) {
    g_changed = changed;
    g_saves = 0;
    Show(main_, sub_);
    EXPECT_EQ(Press(kKeyEsc), 1);
    EXPECT_EQ(State(), kStateLiveIdx);
    EXPECT_EQ(sd_->mon[0].prev_state.load()->sfidx, kStateMenuIdx);
    EXPECT_EQ(sd_->mon[0].cur_node, nullptr);
    EXPECT_EQ(sd_->mon[0].redraw, 3);
    EXPECT_EQ(g_saves, changed);
  }
}

TEST_F(menu_state, EscGoesToTheParentUnlessTheLeaveShowedAMessage) {
  Show(sub_, a_);
  EXPECT_EQ(Press(kKeyEsc), 1);
  EXPECT_EQ(sd_->mon[0].cur_node, main_);
  EXPECT_EQ(Events(), std::vector<int>{kOptEvLeave});
  // The hook runs inside the leave event, while ESC is still being handled. It stands for a page
  // callback that puts up a message: the state is no longer the menu's, so ESC must answer 0 and
  // keep the page.
  on_event_ = [this](OptDesc*, int ev) {
    if (ev == kOptEvLeave) sd_->mon[0].cur_state = &StateFunc_AnyKeyReturn;
  };
  Show(sub_, a_);
  EXPECT_EQ(Press(kKeyEsc), 0);
  EXPECT_EQ(sd_->mon[0].cur_node, sub_);
  // The menu's entry page leaves the menu at once.
  on_event_ = nullptr;
  Show(sub_, a_);
  // The page still has a parent, but as the entry page it goes straight to the live state instead
  // of to the main menu.
  sd_->mon[0].entry_node = sub_;
  EXPECT_EQ(Press(kKeyEsc), 1);
  EXPECT_EQ(State(), kStateLiveIdx);
  EXPECT_EQ(sd_->mon[0].cur_node, nullptr);
  // Without a page every key is ignored.
  sd_->mon[0].cur_node = nullptr;
  // The ESC before this left the monitor in the live state, so the menu state is set again to
  // reach its check for a missing page.
  sd_->mon[0].cur_state = &StateFunc_Menu;
  EXPECT_EQ(Press(kKeyEsc), 0);
  EXPECT_EQ(State(), kStateMenuIdx);
}

TEST_F(menu_state, CursorWalkSkipsRowsTheUserCannotSelect) {
  OptDesc* one = Page("One Row");
  OptDesc* only = Value("Only", ARGTYPE_INT);
  Ring(one, {only});
  Show(one, only);
  // With a single row there is nowhere to go, so the answer is 0 and not 2.
  EXPECT_EQ(Hold(kKeyUp), 0);
  Show(sub_, a_);
  b_->disabled = 1;
  c_->readonly = 1;
  // Going up from Alpha, the walk passes read-only Gamma and disabled Beta and comes round to
  // Alpha again. It answers 2 although the cursor ends where it began.
  EXPECT_EQ(Hold(kKeyUp), 2);
  EXPECT_EQ(sub_->p.cursor, a_);
  c_->readonly = 0;
  // Gamma can be selected again, so going down skips only Beta. The next step wraps from the last
  // row to the first.
  EXPECT_EQ(Hold(kKeyDown), 2);
  EXPECT_EQ(sub_->p.cursor, c_);
  EXPECT_EQ(Hold(kKeyDown), 2);
  EXPECT_EQ(sub_->p.cursor, a_);
}

TEST_F(menu_state, MainMenuStylesAndLevels) {
  OptDesc* p[7];
  for (int i = 0; i < 7; ++i) p[i] = Page(("Page " + std::to_string(i)).c_str());
  Ring(main_, {p[0], p[1], p[2], p[3], p[4], p[5], p[6]});
  // Seven pages, starting on page 0. Style 0 moves by one. Style 4 moves by three, so down lands
  // on 3 and up on (0 + 7 - 3) % 7 = 4. In style 2 the up and down keys do nothing and answer 0.
  const struct {
    uint32_t style;
    uint32_t key;
    int32_t result;
    int to;
  } cases[] = {{0, kKeyDown, 2, 1}, {4, kKeyDown, 2, 3}, {4, kKeyUp, 2, 4}, {2, kKeyDown, 0, 0}, {2, kKeyUp, 0, 0}};
  for (const auto& c : cases) {
    sd_->ui_style = c.style;
    Show(main_, p[0]);
    EXPECT_EQ(Hold(c.key), c.result) << c.style;
    EXPECT_EQ(main_->p.cursor, p[c.to]) << c.style;
  }
  // A page above the user's rank is skipped and refused.
  sd_->ui_style = 0;
  // Level 50 is above login 20, so the walk goes from page 0 to page 2. Putting the cursor on page
  // 1 directly then shows that ENTER refuses it as well.
  p[1]->level = 50;
  sd_->mon[0].login = 20;
  Show(main_, p[0]);
  Hold(kKeyDown);
  EXPECT_EQ(main_->p.cursor, p[2]);
  Show(main_, p[1]);
  EXPECT_EQ(Press(kKeyEnter), 0);
  EXPECT_EQ(sd_->mon[0].cur_node, main_);
}

TEST_F(menu_state, ColumnsWrapInsideTheChannelsGroup) {
  OptDesc* sched = Value("Schedule", ARGTYPE_INT, 0, 9, 96);
  sched->v.per_row = 4;
  Ring(sub_, {sched});
  sub_->p.col_count = 4;
  // Columns come in groups of four, and column 5 lies in the group 4 to 7. Left goes to 4, left
  // again wraps to 7 within the group, and right wraps back to 4.
  sub_->p.col_cur = 5;
  Show(sub_, sched);
  EXPECT_EQ(Hold(kKeyLeft), 2);
  EXPECT_EQ(sub_->p.col_cur, 4);
  EXPECT_EQ(Hold(kKeyLeft), 2);
  EXPECT_EQ(sub_->p.col_cur, 7);
  EXPECT_EQ(Hold(kKeyRight), 2);
  EXPECT_EQ(sub_->p.col_cur, 4);
  // Without columns: the element index, wrapping only a full row.
  sub_->p.col_cur = -1;
  // All four elements fill one row, so going left from index 0 wraps to 3.
  OptDesc* row = Value("Row", ARGTYPE_INT, 0, 9, 4);
  Ring(sub_, {row});
  Show(sub_, row);
  EXPECT_EQ(Hold(kKeyLeft), 2);
  EXPECT_EQ(row->v.arg_idx, 3);
  // Eight elements with four to a row no longer form a single row, so going right from the last
  // one stays at 7 and answers 0.
  row->v.count = 8;
  row->v.arg_idx = 7;
  EXPECT_EQ(Hold(kKeyRight), 0);
  EXPECT_EQ(row->v.arg_idx, 7);
}

TEST_F(menu_state, EnteringAChannelPageGoesFullScreenOnTheShownChannel) {
  OptDesc* cams = Page("Camera Page");
  OptDesc* cam = Value("Camera", ARGTYPE_CAMSEL, 0, 15);
  Ring(main_, {sub_, cams});
  Ring(cams, {cam});
  MonDesc& m = sd_->mon[0];
  m.sp_mode_idx = 3;
  // Entry 5 of the order holds channel 5, so that is the channel shown first. ENTER must bring it
  // into the camera item and the live mask, and remember the split mode 3 that it replaces.
  m.ch_list[0] = &m.ch_order[5];
  Show(main_, cams);
  EXPECT_EQ(Press(kKeyEnter), 1);
  EXPECT_EQ(m.cur_node, cams);
  EXPECT_EQ(m.sp_mode_idx, 0);
  EXPECT_EQ(m.prev_sp_mode_idx, 3);
  EXPECT_EQ(m.chbits_live, 1u << 5);
  EXPECT_EQ(cam->v.arg_vec[0], 5);
  EXPECT_EQ(Events("Camera"), std::vector<int>{kOptEvChanged});
  EXPECT_EQ(Events("Camera Page"), std::vector<int>{kOptEvEnter});
  // Then a channel key picks another channel on the page.
  events_.clear();
  // Channel keys count from 1 and the stored channels from 0, so key 3 gives channel 2 in both the
  // item and the monitor's list.
  EXPECT_EQ(Press(MenuCh(3)), 1);
  EXPECT_EQ(cam->v.arg_vec[0], 2);
  EXPECT_EQ(*m.ch_list[0], 2);
  EXPECT_EQ(Events("Camera"), std::vector<int>{kOptEvChanged});
}

TEST_F(menu_state, EnterOnValueItemsByType) {
  OptDesc* list = Value("Cameras", ARGTYPE_CAMLIST, 0, 1, 4);
  OptDesc* doit = Value("Apply Now", ARGTYPE_DOIT);
  Ring(sub_, {a_, list, doit});
  Show(sub_, a_);
  // A digit count left over from an earlier edit. Entering the edit state must clear it.
  gOptEdit.digit_cnt = 3;
  EXPECT_EQ(Press(kKeyEnter), 2);
  EXPECT_EQ(State(), kStateValueChangeIdx);
  EXPECT_EQ(gOptEdit.digit_cnt, 0);
  Show(sub_, list);
  // ENTER switches the element under arg_idx from 0 to 1 in place, without going to the value edit
  // state.
  list->v.arg_idx = 2;
  Press(kKeyEnter);
  EXPECT_EQ(list->v.arg_vec[2], 1);
  EXPECT_EQ(State(), kStateMenuIdx);
  Show(sub_, doit);
  // The apply callback's answer comes back unchanged as the result of the key, so a value other
  // than the default 2 is used.
  answer_ = 7;
  EXPECT_EQ(Press(kKeyEnter), 7);
  EXPECT_EQ(Events("Apply Now"), std::vector<int>{kOptEvApply});
  // A disabled item refuses ENTER.
  doit->disabled = 1;
  EXPECT_EQ(Press(kKeyEnter), 0);
  // Still the one event from before, so the refused ENTER did not reach the callback.
  EXPECT_EQ(Events("Apply Now").size(), 1u);
}

TEST_F(menu_state, ListPagesEnterTheListState) {
  OptDesc* logs = Page("Event List", kOptListPage);
  OptDesc* upg = Page("Software Upgrade Via Local Device", kOptListPage);
  Ring(sub_, {logs, upg});
  Show(sub_, logs);
  EXPECT_EQ(Press(kKeyEnter), kStateBoxShown);  // no list registered
  EXPECT_EQ(State(), kStateListMenuIdx);
  ListItem rows[3]{};
  ListDesc l{};
  // The selection lies past the three rows, and entering the list pulls it back to the last one,
  // index 2.
  l.items = rows, l.count = 3, l.sel = 9;
  sd_->curr_list = &l;
  Show(sub_, logs);
  EXPECT_EQ(Press(kKeyEnter), 1);
  EXPECT_EQ(State(), kStateListMenuIdx);
  EXPECT_EQ(l.sel, 2);
  Show(sub_, upg);
  EXPECT_EQ(Press(kKeyEnter), kStateBoxShown);
  EXPECT_EQ(State(), kStateEnterListPageIdx);
  // This page goes to a state of its own first, and its callback has not been called by then.
  EXPECT_TRUE(Events("Software Upgrade Via Local Device").empty());
}

TEST_F(menu_state, ChineseCameraTitleOpensTheKeyboard) {
  OptDesc* title = Value("Camera Title", ARGTYPE_VIRTKB);
  title->v.arg_vec[0] = 12;
  Ring(sub_, {title});
  pCfg->raw[kCfgLanguage] = 1;
  const struct {
    uint8_t bytes[12];
    const char* shown;
  } cases[] = {{{'A', 0, 'B', 0}, "AB"}, {{'A', 0, 0x2D, 0x4E, 'B', 0}, ""}};
  // The title is stored as 16-bit units, low byte first. The second case has the unit 0x4E2D
  // between two Latin letters, and the keyboard then starts with no text at all instead of keeping
  // the letters.
  for (const auto& c : cases) {
    memcpy(title->v.optlist, c.bytes, 12);
    Show(sub_, title);
    EXPECT_EQ(Press(kKeyEnter), 0);
    EXPECT_EQ(State(), kStateVirtKbIdx);
    char text[64];
    get_virtkb_text(text, sizeof(text));
    EXPECT_STREQ(text, c.shown);
    // Twelve bytes hold six 16-bit units, which leaves five characters and one unit for the end.
    EXPECT_EQ(gVirtKb.longest, 5);
  }
}

TEST_F(menu_state, LeavingAfterALoginChangeLogsEveryMonitorOut) {
  pCfg->raw[kCfgPassword] = 1;
  // Bits 0 to 2 are set, so monitors 0, 1 and 2 are on. Monitor 3 is off and must keep its login.
  sd_->monbits_on = 0x7;
  sd_->login_changed = 1;
  sd_->mon[3].login = 99;
  Show(main_, sub_);
  Press(kKeyEsc);
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(sd_->mon[m].login, 0) << m;
    EXPECT_EQ(sd_->mon[m].auth_level, 0) << m;
  }
  EXPECT_EQ(sd_->mon[3].login, 99);
  EXPECT_EQ(sd_->login_changed, 0);
}

TEST_F(menu_state, EnteringPagesIsLoggedWhenOperationLogIsOn) {
  // The log has to be running before ENTER, or there is no entry to read back.
  StartLog();
  wr_be32(pCfg->raw, kCfgSysFlags, 0x8000);
  Show(main_, sub_);
  Press(kKeyEnter);
  EXPECT_EQ(sd_->mon[0].cur_node, sub_);
  const auto log = LogEntries();
  ASSERT_FALSE(log.empty());
  // Entries are read newest first, so index 0 is the one this ENTER wrote, with the entered page's
  // id as its value.
  EXPECT_EQ(log[0], std::make_pair(0x08000003u, static_cast<uint32_t>(sub_->id)));
}

TEST_F(menu_state, PauseAndDdOnConfigurationCleanTheClips) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(root_.path()) / "mtd0/digital_deterrent";
  fs::create_directories(dir);
  testutil::WriteFile((dir / "deterrent_01.adpcm").string(), "x");
  testutil::WriteFile((dir / "deterrent_02.adpcm").string(), "y");
  // A clip with the same extension one directory higher. It must survive, which shows that the
  // clean-up stays inside the clip directory.
  testutil::WriteFile((fs::path(root_.path()) / "mtd0/keep.adpcm").string(), "z");
  OptDesc* cfg = Page("Configuration");
  Ring(main_, {cfg});
  Ring(cfg, {a_});
  Show(cfg, a_);
  // Both keys are down in the old map as well as the new one, so the combination works while held
  // and needs no fresh press.
  Hold(kKeyPause | kKeyDd);
  EXPECT_FALSE(fs::exists(dir / "deterrent_01.adpcm"));
  EXPECT_FALSE(fs::exists(dir / "deterrent_02.adpcm"));
  EXPECT_TRUE(fs::exists(fs::path(root_.path()) / "mtd0/keep.adpcm"));
}

}  // namespace
