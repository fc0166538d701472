// A menu page on the text grid: its rows with their value texts, the cursor
// frame, the list of a list page; the pointer's pick and wheel; and two
// small drawers of the factory test pages and the front end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/fpga_display.h"
#include "common/debug_print.h"
#include "ui/arg_kinds.h"
#include "ui/ch_info.h"
#include "ui/menu_draw.h"
#include "ui/menu_draw_util.h"
#include "ui/opt_args.h"

using namespace menudraw;

namespace {

// Draws the current menu page of a monitor as rows of text cells and turns pointer clicks and
// wheel turns into cursor, value and list moves. OsdRedrawMenu finds the page, rebuilds its rows
// if a child changed visibility, scrolls the cursor's row into the window, draws under the OSD
// lock and then lets OsdMouseSelect handle a waiting click. When the front end owns the monitor,
// the page is sent to it and not drawn here. The pointer functions share ptr_evt, which they clear
// when they take an event, so a click is acted on once. Row numbers in the page's lines are screen
// rows, and scrolling rewrites them.
constexpr int kPitch = 16;  // pixels per text column and per text row
constexpr uint8_t kAttrText = 3, kAttrCursor = 2, kAttrBarred = 31;
constexpr int kSummaryEnd = 35;  // a summary's last character
constexpr int kSummaryMax = 36;
constexpr int kBitRowCells = 36;
constexpr int kBitRowCol = 5;

// Whether a child of the page asked to be shown or hidden since the last
// build: the first child, then the whole ring of neighbours it keeps.
bool rebuild_pending(const OptDesc* page) {
  // The first child is tested before the walk because the loop stops on coming back to it. The
  // walk uses saved_next and not next, and the count bounds it if the ring never closes.
  const OptDesc* first = page->p.child_head;
  if (!first) return false;
  if (first->vis_req) return true;
  const OptDesc* o = first->saved_next;
  for (int n = 0; o && o != first && n < kOptCount; ++n, o = o->saved_next)
    if (o->vis_req) return true;
  return false;
}

// The page owns its line array, so MenuLine pointers taken from it before this call are dead
// afterwards. The fields are reset before InitMenu runs so that it finds no freed array.
void rebuild(OptDesc* page, StateDesc* sd) {
  free(page->p.lines);
  page->p.lines = nullptr;
  page->p.line_count = 0;
  InitMenu(page, sd, 0);
}

// The order of the tests matters: a barred or readonly row keeps its own attribute even when the
// cursor is on it, and draw_rows then gives it no frame.
uint8_t row_attr(const OptDesc* page, const OptDesc* item, const StateDesc* sd, int mon) {
  if (Barred(page, item, sd, mon)) return kAttrBarred;
  if (item->readonly) return kAttrText;
  return item == page->p.cursor ? kAttrCursor : kAttrText;
}

// "Port Selection" pages show their summary at the right end of their row.
void put_summary(MenuLine* line, const OptDesc* item, uint8_t attr) {
  if (!OptIsPage(item) || !item->p.summary || !strstr(OptName(item), "Port Selection")) return;
  const char* s = item->p.summary[Language()];
  if (!s) return;
  int len = static_cast<int>(strlen(s));
  if (len > kSummaryMax) len = kSummaryMax;
  // Right-aligned to end at cell 35: a summary of 4 characters fills cells 32 to 35, and one of 36
  // or more is cut to 36 and starts at cell 0.
  const int from = kSummaryEnd + 1 - len;
  for (int i = 0; i < len; ++i) line->cells[from + i] = {attr, static_cast<uint8_t>(s[i])};
}

void push_line(int mon, const MenuLine* line) {
  // The length is kept in bytes with two bytes to a cell, and no more than 64 cells are sent.
  int n = line->bytes / 2;
  if (n > 64) n = 64;
  OsdPush(mon, line->cells, n, line->col, line->row);
}

// Rows the page drew on, so the gaps between them can be blanked.
struct Cover {
  bool row[kOsdGridRows] = {};
  int first = kOsdGridRows, last = -1;
  // Protects a row from the final blanking without widening the range. Frame and spacer rows may
  // fall off the grid, hence the bounds test.
  void mark(int r) {
    if (r >= 0 && r < kOsdGridRows) row[r] = true;
  }
  // Marks a text row and widens the range that draw_rows checks for gaps.
  void drawn(int r) {
    mark(r);
    if (r < first) first = r;
    if (r > last) last = r;
  }
};

// Rows that scroll with the items: the items and their column titles; the
// page's title and texts keep their places.
bool scrolls(const MenuLine& line) { return line.item || line.col_title; }

void draw_rows(int mon, StateDesc* sd, OptDesc* page) {
  OptPageFields& p = page->p;
  Cover cover;
  const char* title = page->label ? page->label[Language()] : nullptr;
  if (title && *title) {
    OsdPush(mon, OsdBlankRow3, kOsdBandCells, kOsdBandCol, gOsdTopRow - 3);
    cover.mark(gOsdTopRow - 3);
  }
  // Titles are pushed after update_opt_args has had them, so what it puts there is shown. Titles
  // with no value row after them are not drawn.
  MenuLine* titles = nullptr;  // waits for the value row under it
  for (int i = 0; i < p.line_count; ++i) {
    MenuLine* line = &p.lines[i];
    if (!MenuRowShown(*line)) continue;
    if (line->col_title) {
      titles = line;
      continue;
    }
    OptDesc* item = line->item;
    uint8_t attr = kAttrText;
    bool framed = false;
    if (item) {
      attr = row_attr(page, item, sd, mon);
      framed = attr == kAttrCursor;
      // Testing the first cell is enough because a row's cells are recoloured together.
      if (line->cells[0].attr != attr)
        for (OsdCell& c : line->cells) c.attr = attr;
      if (item->kind == kOptValue) {
        update_opt_args(line, item, sd, attr, titles);
        if (titles) {
          push_line(mon, titles);
          OsdPush(mon, OsdBlankRow3, kOsdBandCells, kOsdBandCol, titles->row + 1);
          cover.drawn(titles->row);
          cover.mark(titles->row + 1);
          titles = nullptr;
        }
      }
      put_summary(line, item, attr);
    }
    push_line(mon, line);
    cover.drawn(line->row);
    // Items sit two rows apart, so the frame's edges use the spacer rows above and below. Lines
    // are drawn in order, so the top edge overwrites the blank that the row before left there.
    if (framed) {
      const OsdCell side{kAttrCursor, '|'};
      OsdPush(mon, &side, 1, kOsdBandCol, line->row);
      OsdPush(mon, &side, 1, kOsdBandCol + kOsdBandCells - 1, line->row);
      OsdPush(mon, OsdFrameTop, kOsdBandCells, kOsdBandCol, line->row - 1);
      OsdPush(mon, OsdFrameBottom, kOsdBandCells, kOsdBandCol, line->row + 1);
      cover.mark(line->row - 1);
    } else {
      // Blanks the spacer below and leaves the one above alone, since that may hold the lower edge
      // of the cursor's frame.
      OsdPush(mon, OsdBlankRow3, kOsdBandCells, kOsdBandCol, line->row + 1);
    }
    cover.mark(line->row + 1);
  }
  // Clears what earlier drawing left between the first and last text rows. With nothing drawn,
  // first is past last and the loop does not run.
  for (int r = cover.first + 1; r < cover.last; ++r)
    if (!cover.row[r]) OsdPush(mon, OsdBlankRow3, kOsdBandCells, kOsdBandCol, r);
}

int wheel_steps(uint32_t word) {
  // Bits 8 to 13 hold a signed six-bit count, from -32 to 31: a field of 62 gives 62 - 64 = -2
  // steps.
  const int raw = static_cast<int>((word >> 8) & 0x3F);
  return raw >= 32 ? raw - 64 : raw;
}

// The element of a value row under x, or -1.
int element_at(const OptValueFields& v, float x) {
  // An element reaches from its own column to the next one's, so the gap after a text also counts
  // as a hit. The eighth has no next column and runs on to column 255.
  const int per_row = v.per_row > 8 ? 8 : v.per_row;
  for (int e = 0; e < per_row; ++e) {
    const int lo = kPitch * v.elem_col[e];
    const int hi = kPitch * (e + 1 < 8 ? v.elem_col[e + 1] : 0xFF);
    if (x >= lo && x < hi) return e;
  }
  return -1;
}

}  // namespace

// A click inside a CAMLIST row's window of channels.
void ArgClickCamList(OptDesc* item, int e, int mon, StateDesc* sd, int* changed) {
  OptValueFields& v = item->v;
  // Rebuilds the window that is on screen: with 16 channels, 8 to a row and channel 10 current, it
  // starts at 10 - 4 = 6, and a click on element 2 picks channel 8. The clamp to 0 comes last
  // because fewer channels than elements make the upper limit negative.
  int start = v.arg_idx - v.per_row / 2;
  if (start > v.count - v.per_row) start = v.count - v.per_row;
  if (start < 0) start = 0;
  const int idx = start + e;
  if (idx == v.arg_idx || idx >= v.count) return;
  v.arg_idx = idx;
  *changed = 1;
  // The window re-centres on the pick; the pointer follows its channel.
  int shift = -1;
  if (e < v.per_row - 2 && idx > 1) shift = 3;
  else if (e == v.per_row - 1 && idx < v.count - 1) shift = 1;
  // Fewer than two elements would make the column index below negative.
  if (shift < 0 || v.per_row < 2) return;
  MonDesc& m = sd->mon[mon];
  const int x = kPitch * (v.elem_col[v.per_row - 2] + shift);
  m.ptr_x = static_cast<float>(x);
  fpga_set_cursor_pos(mon, x, static_cast<int>(m.ptr_y));
}

namespace menudraw {

int MenuFirstItemRow() { return gOsdTopRow; }

int MenuLastItemRow() {
  int col = 0, status_row = 0;
  OsdGetStatusSlotPos(3, 0, &col, &status_row);  // the first status row
  const int last = status_row - 2;                 // the frame's lower edge above it
  // Rounds down to a row an item can occupy: with the first row 4 and the status at row 27, 25 is
  // an odd distance away and becomes 24.
  return last - ((last - MenuFirstItemRow()) & 1);  // items lie two rows apart
}

bool MenuRowShown(const MenuLine& line) {
  return !scrolls(line) || (line.row >= MenuFirstItemRow() && line.row <= MenuLastItemRow());
}

bool MenuScrollToCursor(OptDesc* page) {
  if (!page || !page->p.lines) return false;
  const MenuLine* cur = RowOf(page, page->p.cursor);
  if (!cur) return false;
  int shift = 0;
  // A cursor on row 30 with 24 as the last row gives a shift of -6. Items, column titles and
  // free_row all move by the same amount, which keeps their spacing.
  if (cur->row > MenuLastItemRow()) shift = MenuLastItemRow() - cur->row;
  else if (cur->row < MenuFirstItemRow()) shift = MenuFirstItemRow() - cur->row;
  if (!shift) return false;
  for (int i = 0; i < page->p.line_count; ++i)
    if (scrolls(page->p.lines[i])) page->p.lines[i].row += shift;
  page->p.free_row += shift;
  return true;
}

}  // namespace menudraw

int OsdRedrawMenu(int mon, StateDesc* sd) {
  if (!MonOk(mon)) return 0;
  // Cleared before the page is looked up, so a monitor without a page to show is left blank.
  OsdClearScreen(mon, 1, 0, 0, 0, 0);
  OptDesc* page = PageOf(sd, mon);
  if (!page || !page->p.shown) return 0;
  if (GuiOwns(mon)) {
    SendPage(DataEndpoint(sd, mon), page, kGuiMenuPage);
    return 0;
  }
  if (rebuild_pending(page)) rebuild(page, sd);
  // Has to come before the drawing, because draw_rows leaves out rows by their current row
  // numbers.
  MenuScrollToCursor(page);
  LoadPagePalette(mon, sd);
  {
    Hold hold;
    if (page->p.lines && page->p.line_count > 0) {
      draw_rows(mon, sd, page);
      if (page->kind == kOptListPage && sd->curr_list) OsdDrawList(mon, sd, sd->curr_list);
    }
  }
  // Runs after the rows have been placed, so a waiting click is matched against what is now on
  // screen, and after the lock's scope has ended.
  OsdMouseSelect(mon, sd);
  return 0;
}

int SendMenuPageToGui(int mon, int) {
  StateDesc* sd = DVR_GetStateDesc();
  if (!MonOk(mon) || !GuiOwns(mon)) return 0;
  // A missing endpoint or page is dropped inside SendPage.
  SendPage(DataEndpoint(sd, mon), PageOf(sd, mon), kGuiMenuPage);
  return 0;
}

OptDesc* OsdPickMenuItem(StateDesc* sd, int* changed) {
  int dummy = 0;
  if (!changed) changed = &dummy;
  *changed = 0;
  const int mon = sd->cur_mon;
  if (!MonOk(mon)) return nullptr;
  MonDesc& m = sd->mon[mon];
  OptDesc* page = PageOf(sd, mon);
  const StateRoutine* st = m.cur_state;
  // While a value is being edited the cursor's item is returned and the event is left for the edit
  // to take.
  if (st && st->sfidx == kStateValueChangeIdx) return page ? page->p.cursor : nullptr;
  const bool pending = m.ptr_evt.load() == 1;
  // Consumed before the page checks, so a click with no page to land on is not kept for a later
  // one.
  m.ptr_evt = 0;
  if (!pending || !page || !page->p.shown || !page->p.lines) return nullptr;

  const float x = m.ptr_x, y = m.ptr_y;
  OptDesc* item = nullptr;
  for (int i = 0; i < page->p.line_count && !item; ++i) {
    const MenuLine& line = page->p.lines[i];
    OptDesc* o = line.item;
    if (!o || line.col_title || o->readonly || Barred(page, o, sd, mon) || !MenuRowShown(line)) continue;
    // The band is 32 pixels high, the distance between two item rows: row 10 takes y above 152 up
    // to 184, and row 12 goes on from there with no overlap.
    if (y > kPitch * line.row - 8 && y <= kPitch * line.row + 24) item = o;
  }
  if (!item || item->kind != kOptValue || item->v.per_row <= 0) return item;

  OptValueFields& v = item->v;
  const int e = element_at(v, x);
  if (e < 0) return item;
  const ArgKind* kind = ArgKindOf(v.argtype);
  if (kind && kind->click) {
    kind->click(item, e, mon, sd, changed);
    return item;
  }
  // The click stays in the group of values now shown: with arg_idx 10, 8 to a row and element 3,
  // the result is 8 + 3 = 11. A place past the last value changes nothing.
  const int idx = (v.arg_idx / v.per_row) * v.per_row + e;
  if (idx == v.arg_idx || idx >= v.count) return item;
  v.arg_idx = idx;
  // On a page that keeps a shared column, the column follows the pick.
  if (page->p.col_cur != -1 && v.count > 1) page->p.col_cur = idx;
  *changed = 1;
  return item;
}

OptDesc* OsdMouseSelect(int mon, StateDesc* sd) {
  int changed = 0;
  // The pick works on sd->cur_mon, while the page and the drawing go by mon.
  OptDesc* item = OsdPickMenuItem(sd, &changed);
  OptDesc* page = PageOf(sd, mon);
  if (!item || !page) return item;
  if (item != page->p.cursor) {
    // The old row is unmarked while it is still the page's cursor; the new cursor is set before
    // its row is drawn.
    OsdUnmarkMenuRow(mon, sd, page->p.cursor);
  } else if (!changed) {
    return item;
  }
  page->p.cursor = item;
  COM_DBG("Change to [%s]\n", OptName(item));
  OsdUpdateMenuCursor(mon, sd);
  return item;
}

// Returns 0 when nothing moved, 1 when the list scrolled or vanished and has not been drawn here,
// and 2 when the selection alone moved and was repainted.
int OsdListMouseScroll(int mon, StateDesc* sd) {
  if (!MonOk(mon)) return 0;
  MonDesc& m = sd->mon[mon];
  OptDesc* page = PageOf(sd, mon);
  ListDesc* list = sd->curr_list;
  if (!page || page->kind != kOptListPage || !list) return 0;
  if (m.ptr_evt.load() != 1) return 0;
  m.ptr_evt = 0;

  // An entry takes two grid rows: with top 4 and bottom 26, (26 - 4 - 2) / 2 = 10 entries fit.
  int visible = (gOsdBottomRow - gOsdTopRow - 2) / 2;
  if (gOsdRowShift > 0) --visible;
  const int n = list->count < visible ? list->count : visible;
  const int w = wheel_steps(m.mouse.load());
  bool scrolled = false;
  if (w != 0) {
    const int old_top = list->top < 0 ? 0 : list->top;
    // A wheel step moves a full window: with 50 entries, 10 shown and top 20, two steps give 40
    // and a third is capped there.
    int top = old_top + n * w;
    if (w < 0) {
      if (top < 0) top = 0;
      // Turning up at the very top asks the page for the preceding part of a paged list unless
      // page_pos is 1, and the view then opens at the end of what came back.
      if (old_top == 0 && list->paged && list->page_pos != 1) {
        list->page_req = old_top;
        OptCall(page, mon, kOptEvListPage, sd, 0, list->count - n, n * w);
        // The callback may have put a new list in place.
        list = sd->curr_list;
        if (!list) return 1;
        top = list->count - visible;
        if (top < 0) top = 0;
      }
    } else {
      if (top > list->count - n) top = list->count - n;
      // The mirror case at the bottom, blocked by page_pos 2; the new part is shown from its
      // start.
      if (old_top >= list->count - n && list->paged && list->page_pos != 2) {
        list->page_req = 1;
        OptCall(page, mon, kOptEvListPage, sd, 0, 0, n * w);
        top = 0;
      }
    }
    // Fetched again because the page's callback may have replaced or removed the list.
    list = sd->curr_list;
    if (!list) return 1;
    list->top = top;
    list->sel = top;
    scrolled = true;
  }

  const int cells_down = static_cast<int>(m.ptr_y / kPitch) - gOsdTopRow - 2;
  // Two grid rows make one entry: with gOsdTopRow 4 and y 170 the pointer is in row 10, 4 rows
  // down, so it means entry top + 2.
  const int r = cells_down >= 0 ? list->top + cells_down / 2 : -1;
  const int rows = list->count < visible ? list->count : visible;
  if (r < list->top || r >= list->top + rows || r >= list->count) return scrolled ? 1 : 0;
  int col = list->col_sel;
  const int cx = static_cast<int>(m.ptr_x / kPitch);
  int start = kOsdBandCol + 1;
  const int cols = list->col_cnt < 0 ? 0 : list->col_cnt > kListMaxCols ? kListMaxCols : list->col_cnt;
  for (int c = 0; c < cols; ++c) {
    const int width = list->width[c] > 0 ? list->width[c] : 0;
    if (width > 0 && cx >= start && cx < start + width) {
      col = c;
      break;
    }
    // Column starts are running sums of the widths. A pointer beside the columns keeps the present
    // column.
    start += width;
  }
  if (r == list->sel && col == list->col_sel) return scrolled ? 1 : 0;
  const int old = list->sel;
  list->sel = r;
  list->col_sel = static_cast<uint8_t>(col);
  if (scrolled) return 1;
  OsdRedrawListItem(mon, sd, list, old);
  return 2;
}

int OsdDrawBitRow(int mon, uint32_t bits, int row, int, int count) {
  if (count > kBitRowCells) count = kBitRowCells;
  OsdCell cells[kBitRowCells];
  for (OsdCell& c : cells) c = {kAttrText, ' '};
  if (count > 0) {
    // Spreads the marks over the 36 cells: 16 marks get 36 / 16 = 2 cells apiece, one mark and one
    // gap. The full width is pushed, which wipes a longer row drawn before.
    const int gap = kBitRowCells / count - 1;
    int c = 0;
    for (int i = 0; i < count && c < kBitRowCells; ++i) {
      // Marks past the 32nd are drawn empty, as shifting a 32-bit word that far is undefined.
      const bool on = i < 32 && (bits >> i & 1);
      cells[c] = on ? OsdCell{11, kGlyphBarFull} : OsdCell{kAttrText, kGlyphBarEmpty};
      c += 1 + gap;
    }
  }
  Hold hold;
  OsdPush(mon, cells, kBitRowCells, kBitRowCol, row);
  return 0;
}

// dst_size and the result are in bytes, the result without the terminator: a size of 8 takes three
// codes and a zero, and returns 6.
int OsdTextToUnicode(uint16_t* dst, int dst_size, const char* text, int palette) {
  if (!dst || !text || dst_size <= 0 || palette < 0 || palette >= kOsdPalettes) return 0;
  int k = 0;
  // A code is written only while it leaves the destination short of full;
  // the last slot then takes a terminator.
  for (; text[k] && 2 * (k + 1) < dst_size; ++k) {
    const uint8_t ch = static_cast<uint8_t>(text[k]);
    uint16_t code;
    switch (ch) {
      case '<': code = 0x2190; break;
      case '^': code = 0x2191; break;
      case '>': code = 0x2192; break;
      case '`': code = 0x2193; break;
      default: {
        // The glyph's two bytes form the code, high byte first; a character with no glyph in the
        // palette passes through unchanged.
        const OsdGlyph* g = OsdPaletteTable[palette][ch];
        code = g ? static_cast<uint16_t>(g->code[0] << 8 | g->code[1]) : ch;
      }
    }
    dst[k] = code;
  }
  if (2 * (k + 1) <= dst_size) dst[k] = 0;
  return 2 * k;
}
