/*
 * Builds a menu tree from option records and checks its child rings, page rows, hidden items,
 * palettes and cursor paths. The fixture saves the descriptor fields it overwrites, builds a fresh
 * tree and registers it with InitOptArray; a test then calls the link functions or InitMenu and
 * reads records back by id. OptArray and the link tables are global, so teardown clears them.
 * Within a test, a second InitMenu comes after FreeMenu.
 */
#include "ui/menu_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "fixtures/menu_test_tree.h"
#include "ui/osd_text.h"

namespace {

class menu_tree : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_ = DVR_GetStateDesc();
    saved_ = Saved{sd_->model_id, sd_->brand_id, sd_->model_idx, sd_->brand_idx,
                   sd_->ui_style, sd_->vstd, sd_->test_mode, sd_->board_ident[2]};
    sd_->model_id = sd_->brand_id = sd_->model_idx = sd_->brand_idx = 0;
    sd_->ui_style = 0;
    sd_->vstd = 0;
    sd_->test_mode = 0;
    sd_->board_ident[2] = 0;
    pCfg->raw[kCfgLanguage] = 0;
    root_ = MenuTestTree_Build();
    InitOptArray(root_);
  }
  void TearDown() override {
    FreeMenu(root_);
    for (OptDesc*& o : OptArray) o = nullptr;
    *MENU_LinkTables() = {};
    sd_->model_id = saved_.model_id, sd_->brand_id = saved_.brand_id;
    sd_->model_idx = saved_.model_idx, sd_->brand_idx = saved_.brand_idx;
    sd_->ui_style = saved_.ui_style, sd_->vstd = saved_.vstd, sd_->test_mode = saved_.test_mode;
    sd_->board_ident[2] = saved_.rev;
  }
  static OptDesc* R(int id) { return MenuTestTree_Rec(id); }
  // The visible ring of a page as ids.
  static std::vector<int> Ring(int page) {
    std::vector<int> ids;
    OptDesc* head = R(page)->p.child_head;
    // Stops at a null link, on return to the head, or after 100 ids, so a ring that never leads
    // back to its head cannot hang the test. A page without children gives an empty vector.
    for (OptDesc* c = head; c && ids.size() < 100;) {
      ids.push_back(c->id);
      c = c->next;
      if (c == head) break;
    }
    return ids;
  }
  // The row of an item on its page's built rows; -1 when absent.
  static const MenuLine* Line(int page, int item) {
    // Rows that carry no item are skipped. The result points into the page's own lines and is null
    // when no row holds the item.
    const OptPageFields& p = R(page)->p;
    for (int i = 0; i < p.line_count; ++i)
      if (p.lines[i].item && p.lines[i].item->id == item) return &p.lines[i];
    return nullptr;
  }
  static std::string Text(const MenuLine& l) {
    std::string s;
    for (int i = 0; i < kMenuLineCells; ++i) s += static_cast<char>(l.cells[i].glyph);
    return s;
  }
  // The order of the fields must match the initializer list in SetUp; rev holds board_ident[2].
  struct Saved {
    uint32_t model_id, brand_id, model_idx, brand_idx, ui_style;
    uint8_t vstd, test_mode, rev;
  };
  StateDesc* sd_ = nullptr;
  Saved saved_{};
  OptDesc* root_ = nullptr;
};

TEST_F(menu_tree, LinkGroupClosesItsRingAndSkipsReadonlyForTheCursor) {
  R(160)->readonly = 1;
  EXPECT_EQ(LinkOptArray(sd_, kMenuTestLinks), 16);
  // In the fresh tree 160 sits under page 17 and 10 under page 4; linking moves both under 16, in
  // table order.
  EXPECT_EQ(Ring(16), (std::vector<int>{160, 10}));
  EXPECT_EQ(R(160)->prev, R(10));
  EXPECT_EQ(R(10)->parent, R(16));
  EXPECT_EQ(R(16)->p.cursor, R(10));
  R(10)->readonly = 1;
  LinkOptArray(sd_, kMenuTestLinks);
  EXPECT_EQ(R(16)->p.cursor, R(160));  // all read-only: the first
  // An entry with parent -1 ends a table. Here it comes first, so no group is linked and the
  // result is -1 instead of a parent id.
  const OptLink empty[] = {{-1, 0, 0, 0}};
  EXPECT_EQ(LinkOptArray(sd_, empty), -1);
}

TEST_F(menu_tree, MissingLinkChildIsLogged) {
  // The log names the failing entry by its zero-based place in the table, here 1, then by its
  // parent and child ids.
  const OptLink bad[] = {{16, 160, 0, 0}, {16, 521, 0, 0}, {-1, 0, 0, 0}};
  testing::internal::CaptureStdout();
  LinkOptArray(sd_, bad);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[1] Failed to link [16][521]"), std::string::npos) << log;
}

TEST_F(menu_tree, TablesByModelBrandAndRevision) {
  const OptLink t4[] = {{4, 15, 0, 0}, {-1, 0, 0, 0}};
  MENU_LinkTables()->table[0] = kMenuTestLinks;
  MENU_LinkTables()->table[3] = t4;
  sd_->model_id = 0x60;
  sd_->brand_id = 14;
  EXPECT_EQ(SetOptLinkByModel(sd_), 16);
  EXPECT_EQ(R(160)->v.argtype, ARGTYPE_ONOFF);
  EXPECT_EQ(Ring(16), (std::vector<int>{160, 10}));

  // The first linking moved records and made 160 an ONOFF item, so the second half needs a new
  // tree. OptArray is emptied before it is filled again from the new root.
  root_ = MenuTestTree_Build();
  for (OptDesc*& o : OptArray) o = nullptr;
  InitOptArray(root_);
  sd_->brand_id = 243;
  sd_->board_ident[2] = 245;
  MENU_LinkTables()->table[1] = MENU_LinkTables()->table[2] = kMenuTestLinks;
  EXPECT_EQ(SetOptLinkByModel(sd_), 4);  // the model's tables, then table 4
  EXPECT_EQ(Ring(4), (std::vector<int>{15}));
  EXPECT_EQ(Ring(16), (std::vector<int>{160, 10}));
  EXPECT_EQ(R(160)->v.argtype, ARGTYPE_STR);
}

TEST_F(menu_tree, BuildFixesValueItems) {
  InitMenu(root_, sd_, 0);
  EXPECT_EQ(R(101)->v.delta, 1);
  EXPECT_EQ(R(104)->v.arg_max, 1);
  EXPECT_NE(R(10)->p.lines, nullptr);
  const MenuLine* l = Line(10, 101);
  ASSERT_NE(l, nullptr);
  // At two bytes a cell, 76 bytes are 38 cells; from column 4 the row reaches column 41.
  EXPECT_EQ(l->bytes, 76);
  EXPECT_EQ(l->col, 4);
  EXPECT_EQ(Text(*l).substr(0, 9), " Int Item");
  EXPECT_EQ(R(10)->p.lines[0].row, gOsdTopRow - 2);  // the title
  EXPECT_EQ(Text(*Line(11, 121)).substr(0, 16), "  2.Disabled Row");
}

TEST_F(menu_tree, HidingTheFirstChildAndShowingItAgain) {
  // vis_req asks for a change and vis_hidden gives its direction. The request is still set after
  // the build, so clearing vis_hidden alone is enough for the next InitMenu to show the item
  // again.
  R(130)->vis_req = 1;
  R(130)->vis_hidden = 1;
  testing::internal::CaptureStdout();
  InitMenu(root_, sd_, 0);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[Column Page] : - [Column A]"), std::string::npos) << log;
  EXPECT_EQ(R(12)->p.child_head, R(131));
  EXPECT_EQ(R(12)->p.cursor, R(131));
  EXPECT_EQ(Ring(12), (std::vector<int>{131}));
  EXPECT_EQ(R(130)->vis_req, 1u);  // stays pending

  R(130)->vis_hidden = 0;
  FreeMenu(root_);
  testing::internal::CaptureStdout();
  InitMenu(root_, sd_, 0);
  log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[Column Page] : + [Column A] -> [Column B]"), std::string::npos) << log;
  EXPECT_EQ(Ring(12), (std::vector<int>{131, 130}));  // back between neighbours, not at the head
}

TEST_F(menu_tree, HiddenByModelLeavesForGoodButNotInFactoryTestMode) {
  sd_->model_idx = 2;
  sd_->brand_idx = 40;
  OptSetHidden(R(102), 2, 40, true);
  // The test-mode build has to come first. A normal build unlinks 102 for good, and the ring would
  // then hold 16 items in either mode.
  sd_->test_mode = 1;
  InitMenu(root_, sd_, 0);
  EXPECT_EQ(Ring(10).size(), 17u);
  FreeMenu(root_);
  sd_->test_mode = 0;
  InitMenu(root_, sd_, 0);
  EXPECT_EQ(Ring(10).size(), 16u);
  EXPECT_EQ(Line(10, 102), nullptr);
  OptSetHidden(R(102), 2, 40, false);
  FreeMenu(root_);
  InitMenu(root_, sd_, 0);
  EXPECT_EQ(Ring(10).size(), 16u);  // gone for good
}

TEST_F(menu_tree, EmptyPageBuildsItsTitleOnly) {
  for (int id : {130, 131}) R(id)->vis_req = R(id)->vis_hidden = 1;
  InitMenu(root_, sd_, 0);
  EXPECT_EQ(R(12)->p.child_head, nullptr);
  EXPECT_EQ(R(12)->p.cursor, nullptr);
  EXPECT_EQ(R(12)->p.line_count, 2);  // title and column titles
}

TEST_F(menu_tree, ColumnsLineUpUnderTheTitles) {
  InitMenu(root_, sd_, 0);
  EXPECT_EQ(R(12)->p.col_cur, 0);
  const OptValueFields& a = R(130)->v;
  // Titles of 5 and a width of 2: room (5 + 1) x 2 = 12, elements 6 cells apart.
  EXPECT_EQ(a.value_col, 36 - 12 - 2);
  // Four blanks after a value two cells wide give the step of 6, which matches a five-cell title
  // and its gap.
  EXPECT_STREQ(a.sep, "    ");
  EXPECT_EQ(a.value_col, R(131)->v.value_col);
  EXPECT_EQ(R(12)->p.lines[1].col_title, 1);
}

TEST_F(menu_tree, StyleFourStartsSecondLevelRowsLower) {
  sd_->ui_style = 4;
  InitMenu(root_, sd_, 0);
  EXPECT_EQ(gOsdTopRow, 4);
  EXPECT_EQ(Line(4, 10)->row, gOsdTopRow);  // "Main Menu"
  // Of the four pages checked, just this one starts a row lower, at row 5.
  EXPECT_EQ(Line(185, 186)->row, gOsdTopRow + 1);
  EXPECT_EQ(Line(17, 160)->row, gOsdTopRow);  // "Analog Camera" under "Camera Setup"
  EXPECT_EQ(Line(10, 100)->row, gOsdTopRow);  // a page under "Main Menu"
}

TEST_F(menu_tree, PageTextRowsOnNtscAndPal) {
  struct Case {
    uint8_t vstd;
    int top, bottom, fixed, right;
  };
  for (const Case& c : {Case{0, 3, 26, 20, 22}, Case{1, 5, 29, 24, 26}}) {
    // On the first pass no menu has been built yet, so FreeMenu must cope with a tree without
    // rows. TearDown relies on the same in tests that never call InitMenu.
    FreeMenu(root_);
    sd_->vstd = c.vstd;
    InitMenu(root_, sd_, 0);
    const OptPageFields& p = R(13)->p;
    ASSERT_EQ(p.line_count, 7);  // title, item, five texts
    // Page texts are found by their content, since Line() looks up items. The -100 for a missing
    // text matches no expected row.
    auto row_of = [&](const char* s) {
      for (int i = 0; i < p.line_count; ++i)
        if (Text(p.lines[i]).find(s) != std::string::npos) return p.lines[i].row;
      return -100;
    };
    SCOPED_TRACE(c.vstd);
    EXPECT_EQ(row_of("Top Hint"), c.top);
    EXPECT_EQ(row_of("Bottom Hint"), c.bottom);
    EXPECT_EQ(Line(13, 140)->row, c.top + 2);  // below the top text
    EXPECT_EQ(row_of("After Items"), c.top + 4);
    EXPECT_EQ(row_of("Fixed Row"), c.fixed);
    EXPECT_EQ(row_of("Right"), c.right);
    EXPECT_EQ(p.free_row, c.right + 2);
    EXPECT_EQ(Text(p.lines[6]).substr(33, 5), "Right");
    EXPECT_EQ(Text(p.lines[5]).substr(0, 5), "    F");
  }
}

TEST_F(menu_tree, MissingNameIsLogged) {
  R(101)->label = nullptr;
  testing::internal::CaptureStdout();
  InitMenu(root_, sd_, 0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Submenu or option has NO NAME!"), std::string::npos) << log;
  EXPECT_NE(Line(10, 101), nullptr);
}

TEST_F(menu_tree, PaletteClimbsPastUnsetBytesToTheRoot) {
  memset(root_->palette, 0, sizeof(root_->palette));
  root_->palette[0] = 5;
  root_->palette[4] = 12;
  // 0xFF marks a palette byte as unset. Language 0 reads byte 0, unset on 17, 16 and 4, so the
  // search ends at the root's 5. Language 1 reads byte 4 and stops at page 16 with 30, before it
  // reaches the root's 12.
  for (int id : {4, 16, 17}) memset(R(id)->palette, 0xFF, 7);
  R(16)->palette[4] = 30;
  sd_->mon[0].cur_node = R(17);
  EXPECT_EQ(GetOptPalette(0, sd_), 5);
  pCfg->raw[kCfgLanguage] = 1;
  EXPECT_EQ(GetOptPalette(0, sd_), 30);
  sd_->mon[0].cur_node = nullptr;
  EXPECT_EQ(GetOptPalette(0, sd_), 4);  // Chinese without a page
  pCfg->raw[kCfgLanguage] = 0;
  EXPECT_EQ(GetOptPalette(0, sd_), 5);
}

TEST_F(menu_tree, RecodeGivesIndexesInChineseAndCutsAtAMissingGlyph) {
  const OsdGlyph* saved[2][256];
  memcpy(saved[0], OsdPaletteTable[20], sizeof(saved[0]));
  memcpy(saved[1], OsdPaletteTable[21], sizeof(saved[1]));
  // Both glyphs are zeroed and so equal in content; the cut at B works because glyphs are matched
  // by address.
  static OsdGlyph a, b;
  OsdPaletteTable[20][int{'A'}] = &a;
  OsdPaletteTable[20][int{'B'}] = &b;
  for (auto& g : OsdPaletteTable[21]) g = nullptr;
  // Page 16 uses palette 20 and record 17 palette 21. The label's 'A' is glyph a in palette 20,
  // and the same glyph sits at index 200 in palette 21, so Chinese output holds the byte 200.
  // Glyph b has no place in palette 21, so the text ends there.
  OsdPaletteTable[21][200] = &a;
  const char* labels[kOptNameLanguages] = {"AB", "AB"};
  OptDesc* page = R(16);
  OptDesc* rec = R(17);
  rec->label = labels;
  page->palette[4] = page->palette[0] = 20;
  rec->palette[4] = rec->palette[0] = 21;
  char buf[128];
  RecodeOptLabel(1, rec, buf);
  EXPECT_EQ(static_cast<uint8_t>(buf[0]), 200);
  EXPECT_EQ(buf[1], '\0');
  RecodeOptLabel(0, rec, buf);
  EXPECT_STREQ(buf, "A");  // copied where the glyph exists, cut where not
  RecodeOptLabel(0, root_, buf);
  EXPECT_STREQ(buf, "Live (Root)");
  memcpy(OsdPaletteTable[20], saved[0], sizeof(saved[0]));
  memcpy(OsdPaletteTable[21], saved[1], sizeof(saved[1]));
}

TEST_F(menu_tree, CursorPathAndAncestry) {
  SetOptCursorPath(R(160));
  EXPECT_EQ(R(17)->p.cursor, R(160));
  EXPECT_EQ(R(16)->p.cursor, R(17));
  EXPECT_EQ(R(4)->p.cursor, R(16));
  EXPECT_EQ(root_->p.cursor, R(1));  // the root is left alone
  // Unlike SetOptCursorPath, this also moves the root's cursor, from 1 to 4, so the whole path
  // from the root leads to 160.
  SetOptCursorPathToTop(R(160));
  EXPECT_EQ(root_->p.cursor, R(4));
  EXPECT_EQ(IsOptAncestor(R(4), R(160)), 1);
  EXPECT_EQ(IsOptAncestor(R(10), R(160)), 0);
  EXPECT_EQ(IsOptAncestor(nullptr, R(160)), 0);
  EXPECT_EQ(IsOptAncestor(R(4), root_), 0);
}

}  // namespace
