// ctest-labels: core
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/osd_redraw.h"
#include "core/ui_ops.h"
#include "core/user_priv.h"
#include "core_ops_reset.h"
#include "opt_tree_fixture.h"

namespace {

using opt_tree::kMainMenu;
using opt_tree::kVideoExport;

// Returns a view into the raw config block, not a copy, so a level written through it is what the
// functions under test read next.
tPrivEntry* privs() { return reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs); }
tUserRecord* users() { return reinterpret_cast<tUserRecord*>(pCfg->raw + kCfgUsers); }

// What the interface rows were asked.
struct UiCalls {
  std::vector<int> entered;
  std::vector<std::string> boxes;
  int icons = 0;
};
// Global because the hooks installed in SetUp are lambdas without captures and have no other place
// to record a call.
UiCalls g_ui;

class user_priv : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks go in after this reset. TearDown resets again, so lambdas that write g_ui do not
    // stay installed for later tests.
    ResetCoreOps();
    CFG_FactoryImage(pCfg);
    // Turns password protection on. With 0 here every on-screen check passes, and the refusals
    // below could not be seen.
    pCfg->raw[kCfgPassword] = 1;
    sd = DVR_GetStateDesc();
    tree = opt_tree::Build();
    g_ui = {};
    tCoreUiOps* ui = CORE_UiOps();
    ui->EnterAnyKeyReturn = [](int mon) { g_ui.entered.push_back(mon); };
    BOARD_UpOps()->OsdShowMessageBox = [](int mon, int, int, int, int, const char* text) {
      g_ui.boxes.push_back(std::to_string(mon) + ":" + text);
      return 0;
    };
    ui->OsdUpdateStatusIcons = [](StateDesc*) { ++g_ui.icons; };
  }
  void TearDown() override {
    ResetCoreOps();
    // Cleared while the fixture still owns the tree, which is destroyed only after TearDown, so
    // the next test starts without entries from this one.
    memset(OptArray, 0, sizeof(OptArray));
  }
  // Required levels of functions 0-16 (16 lives in entry 0's advanced byte).
  void set_levels(const std::vector<int>& lv) {
    // The vector must hold 17 values, as lv[16] is read below. A level of -1 is stored as 0xFF, so
    // the "any user" results depend on the byte being read back as signed.
    for (int f = 0; f < 16; ++f) privs()[f].level = static_cast<u8>(lv[f]);
    privs()[0].adv_level = static_cast<u8>(lv[16]);
  }
  StateDesc* sd = nullptr;
  std::unique_ptr<opt_tree::Tree> tree;
};

// A user's level outside 0-8 yields rank 0, so a damaged user record loses rights. A damaged
// required level goes the other way and demands 99, as required_ranks_by_level shows.
TEST(user_priv_rank, levels_map_through_the_table_and_out_of_range_holds_nothing) {
  const struct { int level, rank; } cases[] = {
      {0, 0}, {1, 20}, {4, 50}, {7, 80}, {8, 99}, {9, 0}, {100, 0}, {-1, 0}, {-128, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DVR_LevelToPriv(c.level), c.rank) << c.level;
}

// Required levels: -1 any user, 0 nobody needs anything, 9 and 100 corrupt.
const std::vector<int> kMixed = {0, -1, 1, 4, 8, 9, 100, 0, -1, -5, 3, 2, 0, 8, 7, 6, 5};

TEST_F(user_priv, rank_zero_gets_exactly_the_open_functions) {
  set_levels(kMixed);
  for (int f = 0; f < kPrivFuncCount; ++f) {
    // Only 0 and -1 are open. The other negative value, -5 at function 9, is refused just like 9
    // and 100.
    const bool open = kMixed[f] == 0 || kMixed[f] == -1;
    EXPECT_EQ(DVR_CheckUserPriv("t", 0, f), open ? 0 : -1) << f;
  }
}

TEST_F(user_priv, required_ranks_by_level) {
  set_levels(kMixed);
  // Function 10 has level 3 and so rank 40; function 16 takes level 5 from the advanced byte and
  // gives 60. For 17 and -1 the result is 0, which is no permission: DVR_CheckUserPriv refuses
  // function 17 even to rank 99.
  const struct { int func, rank; } cases[] = {
      {0, 0}, {1, 0}, {2, 20}, {3, 50}, {4, 99}, {5, 99}, {6, 99}, {9, 99}, {10, 40},
      {16, 60}, {17, 0}, {-1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DVR_GetFuncPriv(c.func), c.rank) << c.func;
}

TEST_F(user_priv, top_rank_is_granted_and_logged_and_bad_function_is_silent) {
  set_levels(kMixed);
  for (int f = 0; f < kPrivFuncCount; ++f) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(DVR_CheckUserPriv("web", 99, f), 0) << f;
    // A grant is logged too, so the line is expected for every valid function and not just for
    // denials.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[web] priv [99] vs ["), std::string::npos);
  }
  testing::internal::CaptureStdout();
  // Neither a function past the end nor a negative rank gets as far as the log line. Both calls
  // share one capture, so a line from either would fail the check.
  EXPECT_EQ(DVR_CheckUserPriv("web", 99, 17), -1);
  EXPECT_EQ(DVR_CheckUserPriv("web", -1, 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("priv"), std::string::npos);
  testing::internal::CaptureStdout();
  // Function 4 requires level 8, which is rank 99, so rank 20 is denied.
  DVR_CheckUserPriv("web", 20, 4);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[web] priv [20] vs [99] : Deny"),
            std::string::npos);
}

TEST_F(user_priv, on_screen_compares_levels_with_any_user_and_locked_levels) {
  set_levels(kMixed);
  sd->cur_mon = 0;
  // func 1 needs -1, func 5 needs 9, func 6 needs 100, func 9 needs -5.
  for (int level = 0; level <= 8; ++level) {
    sd->mon[0].auth_level = level;
    EXPECT_EQ(DVR_CheckFuncAuthority(0, sd, 1), 0) << level;
    // Required levels outside the valid range act like the top level: 0-7 are refused and only 8
    // passes.
    for (int f : {5, 6, 9}) EXPECT_EQ(DVR_CheckFuncAuthority(0, sd, f), level == 8 ? 0 : -1) << f;
  }
}

// Works on the factory levels, without set_levels, and expects the rank check and the on-screen
// check to agree. Function 5 needs exactly rank 50, which is what level 4 gives, so equality is
// enough.
TEST_F(user_priv, defaults_let_a_level_four_user_in_but_not_onto_setup_pages) {
  sd->mon[1].auth_level = 4;
  const int rank = DVR_LevelToPriv(4);
  for (int f = 0; f < kPrivFuncCount; ++f) {
    const int want = f <= 5 ? 0 : -1;
    EXPECT_EQ(DVR_CheckUserPriv("t", rank, f), want) << f;
    EXPECT_EQ(DVR_CheckFuncAuthority(1, sd, f), want) << f;
  }
  EXPECT_EQ(DVR_GetFuncPriv(5), 50);
  EXPECT_EQ(DVR_GetFuncPriv(16), 99);
}

TEST_F(user_priv, password_protection_off_allows_everything_on_screen) {
  pCfg->raw[kCfgPassword] = 0;
  sd->mon[0].auth_level = 0;
  // The loop runs one step past both ends on purpose: with protection off, even function numbers
  // that do not exist are allowed.
  for (int f = -1; f <= kPrivFuncCount; ++f) EXPECT_EQ(DVR_CheckFuncAuthority(0, sd, f), 0) << f;
  EXPECT_TRUE(g_ui.entered.empty());
}

TEST_F(user_priv, refusal_enters_any_key_return_shows_214_and_clears_busy_bits) {
  // Bits 0, 2 and 5 are set, together 0x25. A refusal on monitor 0 clears bits 0 and 5 and leaves
  // 0x04; on monitor 2 it clears bits 2 and 5 and leaves 0x01. The other monitor's bit must
  // survive.
  const struct { int mon; uint32_t left; } cases[] = {{0, 0x04}, {2, 0x01}};
  for (const auto& c : cases) {
    g_ui = {};
    for (int b : {0, 2, 5}) DVR_SetOsdBusyBit(b);
    sd->mon[c.mon].auth_level = 4;
    EXPECT_EQ(DVR_CheckFuncAuthority(c.mon, sd, 6), -1);
    EXPECT_EQ(g_ui.entered, std::vector<int>{c.mon});
    ASSERT_EQ(g_ui.boxes.size(), 1u);
    EXPECT_EQ(g_ui.boxes[0], std::to_string(c.mon) +
                                 ":You do not have proper authority\nto access this function");
    EXPECT_EQ(g_ui.icons, 1);
    EXPECT_EQ(DVR_GetStateDesc()->TwoMainAffectBits.load() & 0x25, c.left) << c.mon;
    // Clears whichever monitor bit the refusal left, so it does not carry over into the next round
    // or another test.
    DVR_ClrOsdBusyBit(0);
    DVR_ClrOsdBusyBit(2);
  }
}

TEST_F(user_priv, user_lookup_is_exact_first_match_and_points_at_the_stored_password) {
  users()[3].level = 8;
  strcpy(users()[3].name, "dup");
  users()[5].level = 2;
  strcpy(users()[5].name, "dup");
  char* pw = nullptr;
  EXPECT_EQ(DVR_GetUserPriv("dup", &pw), 99);
  EXPECT_EQ(pw, users()[3].password);
  // A marker address that is never dereferenced. It shows that a failed lookup leaves the caller's
  // pointer alone.
  char* untouched = reinterpret_cast<char*>(1);
  const struct { const char* name; } unknown[] = {{nullptr}, {"Dup"}, {"du"}, {"nobody"}};
  for (const auto& u : unknown) {
    EXPECT_EQ(DVR_GetUserPriv(u.name, &untouched), 0);
    EXPECT_EQ(untouched, reinterpret_cast<char*>(1));
  }
  // The name is found, but its level is out of range, so the rank is 0, the same as for an unknown
  // user. The password pointer may be null.
  users()[6].level = 100;
  strcpy(users()[6].name, "odd");
  EXPECT_EQ(DVR_GetUserPriv("odd", nullptr), 0);
}

TEST_F(user_priv, menu_records_take_their_page_item) {
  // Must come first: it numbers the pages, and the ranks below are looked up through those
  // numbers.
  DVR_UpdateAuthorityLevels(sd);
  set_levels({0, 0, 0, 0, 2, 4, 8, 7, 6, 5, 3, 8, 8, 8, 8, 8, 8});
  OptDesc* mm = (*tree)[kMainMenu];
  OptDesc* sys = (*tree)[opt_tree::kSystem];
  OptDesc* cam_item = (*tree)[182];
  OptDesc* sms_port = FindOptByNameFrom((*tree)[opt_tree::kSms], "Serial Port");
  const struct { const OptDesc* rec; int rank; } cases[] = {
      {nullptr, 0}, {mm, 0}, {(*tree)[0], 0}, {sys, 99}, {(*tree)[opt_tree::kMonitor], 80},
      {cam_item, 70}, {sms_port, 40},  // Network Setup is the fifth other page: entry 10
      {(*tree)[kVideoExport], 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DVR_GetMenuItemPriv(c.rec), c.rank) << OptName(c.rec);
    // A rank equal to the required one passes. A null record reports rank 0 and is still refused,
    // so the reported rank alone does not decide.
    EXPECT_EQ(DVR_CheckMenuItemPriv("t", c.rank, c.rec), c.rec ? 0 : -1);
  }
  EXPECT_EQ(DVR_CheckMenuItemPriv("t", 20, sys), -1);

  // 'Video Export' moved under a setup page still needs item 4.
  OptDesc* vx = (*tree)[kVideoExport];
  // If the record followed its new parent it would need 99, the rank of item 6; if it followed
  // priv_idx 0 it would need 0. The expected 30 comes from item 4, level 2.
  vx->parent = sys;
  vx->priv_idx = 0;
  EXPECT_EQ(DVR_GetMenuItemPriv(vx), 30);
}

TEST_F(user_priv, pages_are_numbered_after_video_export_and_entries_marked) {
  // Flags start at 0, so each 1 found later was set by the update.
  for (int i = 0; i < 16; ++i) privs()[i].flags = 0;
  DVR_UpdateAuthorityLevels(sd);
  // The k-th page other than Video Export gets item 5 + k: System is 6, the fifth is 10, the
  // eighth is 13.
  const struct { int id, item; } pages[] = {
      {opt_tree::kSystem, 6}, {opt_tree::kMonitor, 7}, {opt_tree::kCamera, 8}, {kVideoExport, 4},
      {opt_tree::kRecord, 9}, {opt_tree::kShutdown, 13},
  };
  for (const auto& p : pages) {
    EXPECT_EQ(static_cast<int8_t>((*tree)[p.id]->priv_idx), p.item) << p.id;
    EXPECT_EQ(DVR_GetAuthorityItem(p.item), (*tree)[p.id]);
  }
  EXPECT_EQ(DVR_GetAuthorityItem(14), nullptr);
  // Eight other pages: entries 5-13 in use, 14 and 15 not, 0-4 untouched.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(privs()[i].flags, i >= 5 && i <= 13 ? 1 : 0) << i;

  // An eleventh page has no entry and needs the top rank, even when every
  // entry asks for nothing.
  static const char* const names[][kOptNameLanguages] = {{"P9"}, {"P10"}, {"P11"}};
  OptDesc extra[3];
  for (int k = 0; k < 3; ++k) tree->AddPage(&extra[k], 500 + k, names[k]);
  set_levels(std::vector<int>(17, 0));
  DVR_UpdateAuthorityLevels(sd);
  EXPECT_EQ(static_cast<int8_t>(extra[1].priv_idx), 15);
  EXPECT_EQ(DVR_GetMenuItemPriv(&extra[1]), 0);
  // 16 is also the number of the function kept in entry 0's advanced byte. That level is 0 here,
  // so the expected 99 shows that a page numbered 16 is not looked up as that function.
  EXPECT_EQ(static_cast<int8_t>(extra[2].priv_idx), 16);
  EXPECT_EQ(DVR_GetMenuItemPriv(&extra[2]), 99);
  for (int i = 5; i < 16; ++i) EXPECT_EQ(privs()[i].flags, 1) << i;
}

}  // namespace
