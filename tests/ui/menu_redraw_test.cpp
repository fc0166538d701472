// Menu pages drawn on the grid, read back through the board's screen view;
// the pointer's pick and wheel; the factory test's indicator row and the
// front end's 16-bit texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "menu_draw_fixture.h"
#include "sim/fpga_device.h"

namespace {

using osdtest::MenuDrawFixture;
using Lines = std::vector<std::string>;

// A network page of our own: an address row of four elements and a port
// page that shows its summary on its parent's row.
struct NetPage {
  const char* page_label[kOptNameLanguages] = {"Network"};
  const char* ip_label[kOptNameLanguages] = {"IP"};
  const char* port_label[kOptNameLanguages] = {"Port Selection"};
  const char* summary[kOptNameLanguages] = {"COM1 9600"};
  int32_t ip[4] = {192, 168, 1, 10};
  OptDesc page{}, addr{}, port{};

  NetPage() {
    page.kind = kOptSubmenu;
    page.label = page_label;
    page.p.shown = 1;
    page.p.col_cur = -1;
    addr.kind = kOptValue;
    addr.label = ip_label;
    addr.v = {};
    addr.v.argtype = ARGTYPE_INT;
    addr.v.arg_max = 255;
    addr.v.width = 3;
    addr.v.count = 4;
    addr.v.per_row = 4;
    addr.v.arg_vec = ip;
    strcpy(addr.v.sep, ".");
    port.kind = kOptSubmenu;
    port.label = port_label;
    port.p.summary = summary;
    port.p.shown = 1;
    for (OptDesc* o : {&addr, &port}) o->parent = o->home_parent = &page;
    addr.next = addr.prev = &port;
    port.next = port.prev = &addr;
    page.p.child_head = page.p.cursor = &addr;
  }
};

class menu_redraw : public MenuDrawFixture {};

TEST_F(menu_redraw, CursorFrameOnTheThirdRow) {
  R(11)->p.cursor = R(122);
  Show(R(11));
  EXPECT_EQ(Dump(0, 11), (Lines{
                             "",
                             "                Numbered Page",
                             "",
                             "      1.Readonly Row                   0",
                             "",
                             "      2.Disabled Row                   0",
                             "    +------------------------------------+",
                             "    | 3.Off Flag Row                 OFF |",
                             "    +------------------------------------+",
                             "      4.Unit Row                    0Sec",
                             "",
                             "",
                         }));
  EXPECT_EQ(Attr(0, 4, 7), 2);
  EXPECT_EQ(Attr(0, 41, 7), 2);
  EXPECT_EQ(Attr(0, 6, 7), 2);
  EXPECT_EQ(Attr(0, 6, 5), 31);  // disabled
  EXPECT_EQ(Attr(0, 6, 3), 3);   // read-only
}

// The value page holds 17 rows, the NTSC menu area 10 (rows 3-21: the
// status rows start at 24). Nothing lands below the area's last frame row,
// and the window of rows follows the cursor both ways.
TEST_F(menu_redraw, LongPageKeepsOffTheStatusRowsAndFollowsTheCursor) {
  auto below_blank = [] {
    for (const std::string& r : Dump(23, 35))
      if (!r.empty()) return false;
    return true;
  };
  R(10)->p.cursor = R(100);
  Show(R(10));
  EXPECT_NE(Row(3).find("Info Row"), std::string::npos);
  EXPECT_TRUE(below_blank()) << Row(23);
  Pointer(100, 16 * 25 + 8);  // where the twelfth row would be: out of sight, not picked
  int changed = 0;
  EXPECT_EQ(OsdPickMenuItem(sd_, &changed), nullptr);
  R(10)->p.cursor = R(116);
  OsdUpdateMenuCursor(0, sd_);
  EXPECT_NE(Row(21).find("StrLbl Item"), std::string::npos) << Row(21);
  EXPECT_EQ(Attr(0, 4, 21), 2) << "the cursor's frame";
  EXPECT_EQ(Row(3).find("Info Row"), std::string::npos);
  EXPECT_TRUE(below_blank()) << Row(23);
  R(10)->p.cursor = R(100);
  OsdUpdateMenuCursor(0, sd_);
  EXPECT_NE(Row(3).find("Info Row"), std::string::npos);
  EXPECT_TRUE(below_blank()) << Row(23);
}

TEST_F(menu_redraw, PageNotShownDrawsNothing) {
  Show(R(11));
  SIM_FpgaClearTrace();
  Show(root_);  // "Live (Root)": shown 0
  for (int r = 0; r <= 26; ++r) EXPECT_EQ(Row(r), "") << r;
}

TEST_F(menu_redraw, ChildShownAgainIsRebuiltInPlace) {
  OptDesc* off = R(122);
  off->vis_req = 1, off->vis_hidden = 1;
  R(11)->p.cursor = R(123);
  Show(R(11));
  EXPECT_EQ(Row(7), "    | 3.Unit Row                    0Sec |");
  off->vis_hidden = 0;  // what a page callback does to show it again
  Show(R(11));
  EXPECT_EQ(Row(7), "      3.Off Flag Row                 OFF");
  EXPECT_EQ(Row(9), "    | 4.Unit Row                    0Sec |");
}

TEST_F(menu_redraw, MainMenuRowAboveTheRankIsGreyAndCannotBePicked) {
  MonDesc& m = sd_->mon[0];
  m.login = 50;
  R(11)->level = 99;  // "Numbered Page", the second row
  OptDesc* mm = R(4);
  Show(mm);
  EXPECT_EQ(Attr(0, 6, 5), 31);
  EXPECT_EQ(Attr(0, 6, 7), 3);
  Pointer(16 * 10, 16 * 5);
  EXPECT_EQ(OsdPickMenuItem(sd_, nullptr), nullptr);
  EXPECT_EQ(m.ptr_evt.load(), 0);
  Pointer(16 * 10, 16 * 7);
  EXPECT_EQ(OsdPickMenuItem(sd_, nullptr), R(12));
  m.login = 99;
  Show(mm);
  EXPECT_EQ(Attr(0, 6, 5), 3);
}

TEST_F(menu_redraw, PortSelectionShowsItsSummary) {
  NetPage net;
  InitMenu(&net.page, sd_, 0);
  Show(&net.page);
  EXPECT_EQ(Dump(1, 6), (Lines{
                            "                   Network",
                            "    +------------------------------------+",
                            "    |IP                  192.168.  1. 10 |",
                            "    +------------------------------------+",
                            "     Port Selection            COM1 9600",
                            "",
                        }));
  EXPECT_EQ(Row(5).size(), 4u + 36);  // the summary ends on cell 35
  FreeMenu(&net.page);
}

TEST_F(menu_redraw, ClickOnTheThirdAddressElement) {
  NetPage net;
  InitMenu(&net.page, sd_, 0);
  Show(&net.page);
  const int third = 16 * net.addr.v.elem_col[2] + 4;
  Pointer(third, 16 * 3);
  EXPECT_EQ(OsdMouseSelect(0, sd_), &net.addr);
  EXPECT_EQ(net.addr.v.arg_idx, 2);
  EXPECT_EQ(Attr(0, 4 + 21 + 8, 3), 0x0E);  // the element under the cursor
  Pointer(third, 16 * 3);                  // the same element again: nothing changes
  int changed = -1;
  EXPECT_EQ(OsdPickMenuItem(sd_, &changed), &net.addr);
  EXPECT_EQ(changed, 0);
  FreeMenu(&net.page);
}

TEST_F(menu_redraw, PointerBandsOfTheRows) {
  // Row r answers for 16r - 8 < y <= 16r + 24.
  struct Case {
    float y;
    int id;  // 0: none
  } cases[] = {{16 * 7 - 8, 0}, {16 * 7 - 7, 122}, {16 * 7 + 24, 122}, {16 * 7 + 25, 123},
               {16 * 9 + 24, 123}, {16 * 9 + 25, 0}, {16 * 3, 0}, {16 * 5, 0}};
  R(11)->p.cursor = R(123);
  Show(R(11));  // rows 3, 5, 7, 9: read-only and disabled rows cannot be picked
  for (const Case& c : cases) {
    Pointer(100, c.y);
    OptDesc* got = OsdPickMenuItem(sd_, nullptr);
    EXPECT_EQ(got ? got->id : 0, c.id) << c.y;
  }
}

TEST_F(menu_redraw, CamlistClickAtTheWindowsRightEndRecentres) {
  OptDesc* cams = R(107);
  cams->v.arg_idx = 5;  // window CH04-CH07
  R(10)->p.cursor = cams;
  Show(R(10));
  const int row = 3 + 2 * 7;
  EXPECT_EQ(Row(row).substr(21), "CH04 CH05 CH06 CH07 |");
  const int last = cams->v.elem_col[3], centre = cams->v.elem_col[2];
  SIM_FpgaClearTrace();
  Pointer(16 * last + 8, 16 * row);
  EXPECT_EQ(OsdMouseSelect(0, sd_), cams);
  EXPECT_EQ(cams->v.arg_idx, 6);
  EXPECT_EQ(Row(row).substr(21), "CH05 CH06 CH07 CH08 |");  // CH07 now in the window's third place
  EXPECT_EQ(Attr(0, centre, row), 0x1A);                   // the picked channel, off
  const int x = 16 * (centre + 1);
  EXPECT_EQ(sd_->mon[0].ptr_x, x);
  EXPECT_EQ(SIM_FpgaReg(1, 0x90), x / 4);  // the board's pointer moved with it
  EXPECT_EQ(SIM_FpgaReg(1, 0x91), (16 * row / 2) & 0xFF);

  // Inside the window, away from its end: re-centres with the wider step.
  Pointer(16 * cams->v.elem_col[1] + 8, 16 * row);
  OsdMouseSelect(0, sd_);
  EXPECT_EQ(cams->v.arg_idx, 5);
  EXPECT_EQ(SIM_FpgaReg(1, 0x90), 16 * (centre + 3) / 4);
}

// A paged list of our own: pages of 25 rows, three pages.
struct PagedList {
  ListItem rows[25]{};
  char text[25][8]{};
  ListDesc list{};
  int page = 0;
  std::vector<std::vector<int>> calls;  // {event, w1, w2}

  void Fill(int p) {
    page = p;
    for (int i = 0; i < 25; ++i) {
      snprintf(text[i], sizeof(text[i]), "P%dR%02d", p, i);
      rows[i].text[0] = text[i];
    }
    list = {};
    list.col_cnt = 1;
    list.width[0] = 10;
    list.items = rows;
    list.count = 25;
    list.paged = 1;
    list.page_pos = p == 0 ? 1 : p == 2 ? 2 : 0;
  }
};
PagedList* g_paged = nullptr;

int32_t paged_callback(int, int event, StateDesc* sd, OptDesc*, int, int w1, int w2) {
  g_paged->calls.push_back({event, w1, w2});
  if (event == kOptEvListPage) {
    g_paged->Fill(g_paged->list.page_req ? g_paged->page + 1 : g_paged->page - 1);
    UpdateCurrList(sd, &g_paged->list);
  }
  return 0;
}

TEST_F(menu_redraw, WheelDownOnTheLastScreenLoadsTheNextPage) {
  PagedList paged;
  g_paged = &paged;
  paged.Fill(0);
  OptDesc* page = R(14);
  page->callback = paged_callback;
  UpdateCurrList(sd_, &paged.list);
  paged.list.sel = 20;
  Show(page);
  EXPECT_EQ(paged.list.top, 15);  // the last screen of the page
  Pointer(100, 0, 1);             // one step down
  EXPECT_EQ(OsdListMouseScroll(0, sd_), 1);
  ASSERT_EQ(paged.calls.size(), 1u);
  EXPECT_EQ(paged.calls[0], (std::vector<int>{kOptEvListPage, 0, 10}));
  EXPECT_EQ(paged.page, 1);
  EXPECT_EQ(paged.list.top, 0);
  EXPECT_EQ(paged.list.sel, 0);
  paged.list.recenter = 0;
  Show(page);
  EXPECT_EQ(Row(5), "    |P1R00                               |");
  EXPECT_EQ(Row(23), "     P1R09");

  // Up on its first screen goes back, to the previous page's last screen.
  Pointer(100, 0, -1);
  EXPECT_EQ(OsdListMouseScroll(0, sd_), 1);
  EXPECT_EQ(paged.calls.back(), (std::vector<int>{kOptEvListPage, 15, -10}));
  EXPECT_EQ(paged.page, 0);
  EXPECT_EQ(paged.list.top, 15);
  page->callback = nullptr;
  g_paged = nullptr;
}

TEST_F(menu_redraw, WheelWithinAPageAndPointerOnARow) {
  PagedList paged;
  paged.Fill(1);
  paged.list.paged = 0;
  OptDesc* page = R(14);
  UpdateCurrList(sd_, &paged.list);
  Show(page);
  ASSERT_EQ(paged.list.top, 0);
  Pointer(100, 16 * 9, 1);  // down a screen; the pointer is then on the third row
  EXPECT_EQ(OsdListMouseScroll(0, sd_), 1);
  EXPECT_EQ(paged.list.top, 10);
  EXPECT_EQ(paged.list.sel, 12);
  Pointer(100, 16 * 11);  // one row lower, no wheel: the cursor moves, the old row is redrawn
  EXPECT_EQ(OsdListMouseScroll(0, sd_), 2);
  EXPECT_EQ(paged.list.sel, 13);
  Pointer(16 * 20, 16 * 11);  // past the columns: nothing moves
  EXPECT_EQ(OsdListMouseScroll(0, sd_), 0);
  EXPECT_EQ(OsdListMouseScroll(0, sd_), 0);  // no event waiting
}

TEST_F(menu_redraw, BitRowSpacing) {
  struct Case {
    int count;
    uint32_t bits;
    std::string row;
  } cases[] = {
      {16, 0x0005, "     # _ # _ _ _ _ _ _ _ _ _ _ _ _ _"},
      {5, 0x12, "     _      #      _      _      #"},
  };
  for (const Case& c : cases) {
    OsdDrawBitRow(0, c.bits, 20, 11, c.count);
    EXPECT_EQ(Row(20), c.row) << c.count;
  }
  EXPECT_EQ(Attr(0, 5, 20), 3);  // bit 0 off
  EXPECT_EQ(Attr(0, 5 + 7, 20), 11);
  EXPECT_EQ(Attr(0, 5 + 8, 20), 3);
  EXPECT_EQ(Attr(0, 5 + 7 * 4, 20), 11);
}

TEST_F(menu_redraw, TextToUnicodeMapsArrowsAndStopsShort) {
  uint16_t out[8];
  memset(out, 0xFF, sizeof(out));
  EXPECT_EQ(OsdTextToUnicode(out, sizeof(out), "A<^>`", kPalLatin), 10);
  EXPECT_EQ((std::vector<uint16_t>(out, out + 6)), (std::vector<uint16_t>{'A', 0x2190, 0x2191, 0x2192, 0x2193, 0}));
  EXPECT_EQ(OsdTextToUnicode(out, 6, "ABCDEF", kPalLatin), 4);  // room for two and the end
  EXPECT_EQ(OsdTextToUnicode(out, 16, "x", 80), 0);             // no such palette
}

// The front end's slots: the page goes through them, or nowhere.
struct Slots {
  static inline std::vector<uint32_t> pages, items;
  static int page(tIPC_Endpoint*, OptDesc*, uint32_t action, int) {
    pages.push_back(action);
    return 1;
  }
  static int item(tIPC_Endpoint*, OptDesc*, uint32_t action, int) {
    items.push_back(action);
    return 1;
  }
};

TEST_F(menu_redraw, FrontEndGetsThePageThroughItsSlots) {
  Slots::pages.clear(), Slots::items.clear();
  FrontEndOwns();
  sd_->mon[0].cur_node = R(11);
  OsdRedrawMenu(0, sd_);  // null slots: nothing is sent, nothing drawn
  EXPECT_EQ(Row(3), "");
  link_.DataIPC.IPC_SendMenuPage = Slots::page;
  link_.DataIPC.IPC_SendListMenuItemAction = Slots::item;
  OsdRedrawMenu(0, sd_);
  SendMenuPageToGui(0, 0);
  OsdUpdateMenuCursor(0, sd_);
  sd_->mon[0].cur_node = R(14);
  OsdUpdateMenuCursor(0, sd_);
  EXPECT_EQ(Slots::pages, (std::vector<uint32_t>{0x10006001, 0x10006001, 0x10006001}));
  EXPECT_EQ(Slots::items, (std::vector<uint32_t>{0x10006002}));
  EXPECT_EQ(Row(3), "");
  link_.DataIPC.IPC_SendMenuPage = nullptr;
  link_.DataIPC.IPC_SendListMenuItemAction = nullptr;
}

}  // namespace
