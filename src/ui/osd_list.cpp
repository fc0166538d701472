// Lists of the list pages and the menu cursor frame. Every list row is a
// 38-cell band from column 4: cell 0 and cell 37 carry the frame's sides on
// the selected row, the columns run from cell 1.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/hx320_wrap.h"
#include "board/osd_text_rec.h"
#include "common/byte_order.h"
#include "common/date_time_word.h"
#include "common/debug_print.h"
#include "core/config_accessors.h"
#include "ui/menu_draw.h"
#include "ui/menu_draw_util.h"
#include "ui/opt_args.h"

using namespace menudraw;

namespace {

// Draws list pages and moves the cursor frame on menu pages, composing each list row in a 38-cell
// band and sending it with OsdPush. UpdateCurrList names the current list, OsdDrawList settles its
// window and draws it whole, and OsdRedrawListItem then refreshes single items inside that window.
// Menu pages keep their cells in MenuLine records, whose attributes OsdUnmarkMenuRow and
// OsdUpdateMenuCursor repaint. Items sit two rows apart in a list, so neighbours share the row
// between them, and the order of writes decides whether it shows a frame or a blank.
constexpr int kTextEnd = kOsdBandCells - 1;  // cell 37 is the frame's side
constexpr uint8_t kAttrText = 3, kAttrCursor = 2, kAttrHighlight = 14, kAttrBoard = 142, kAttrBarred = 31;
constexpr int kBrandTurkish = 197;

int row_top() { return gOsdTopRow; }

void fill(OsdCell* band, uint8_t attr) {
  for (int i = 0; i < kOsdBandCells; ++i) band[i] = {attr, ' '};
}

// Cells outside 1 to 36 are dropped, so callers can pass text of any length without reaching the
// frame's sides or leaving the band.
void put(OsdCell* band, int c, uint8_t attr, char ch) {
  if (c >= 1 && c < kTextEnd) band[c] = {attr, static_cast<uint8_t>(ch)};
}

// Places text in the column [start, start + width), blanked first. Left-
// aligned text runs on over the next column (which overwrites it);
// right-aligned text keeps its last characters; centred text sits around
// the column's middle.
// An unsupported alignment is logged by the caller's own words (header or
// item) and placed right-aligned.
enum class Placer { kHeader, kItem };
void place(OsdCell* band, int start, int width, int8_t align, const char* text, uint8_t attr, int col,
           Placer who) {
  for (int i = 0; i < width; ++i) put(band, start + i, attr, ' ');
  const int len = static_cast<int>(strlen(text));
  switch (align) {
    case kListAlignLeft:
      for (int i = 0; i < len; ++i) put(band, start + i, attr, text[i]);
      return;
    case kListAlignCentre: {
      // Column start 10, width 10 and four characters give 15 - 2 = 13, so the text fills cells 13
      // to 16. Longer text spills evenly over both edges.
      const int from = (start + start + width) / 2 - len / 2;
      for (int i = 0; i < len; ++i) put(band, from + i, attr, text[i]);
      return;
    }
    case kListAlignRight: break;
    default:
      if (who == Placer::kHeader)
        COM_DBG("[%s() %d] unsupport align_type[%d] = %d. Use ALIGN_RIGHT\n", "OsdDrawList", __LINE__, col,
                static_cast<int>(align));
      else
        COM_DBG("[%s() %d] unsupport align_type[%d] = %d, Use ALIGN_RIGHT.\n", "osd_draw_listitem", __LINE__, col,
                static_cast<int>(align));
      break;
  }
  // With width 8, a 12-character text shows its characters 4 to 11; a 3-character text at start 1
  // begins at cell 6.
  const int shown = len < width ? len : width;
  const int from = start + width - shown;
  for (int i = 0; i < shown; ++i) put(band, from + i, attr, text[len - shown + i]);
}

// Mark, blank, then date and time as the unit shows them, each followed by
// a blank. Values are the unit's standard time, as the menus keep them.
void time_text(int32_t value, char* out, size_t size) {
  struct tm tm {};
  // Going through uint32_t keeps a stored value with the top bit set from becoming a negative
  // time.
  const char mark = OptShownTime(static_cast<time_t>(static_cast<uint32_t>(value)), &tm);
  const uint32_t fmt = rd_be32(pCfg->raw, kCfgDateTime);
  char tt[40], dt[40];
  snprintf(tt, sizeof(tt), "%02d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  OptDateText(dt, sizeof(dt), fmt, tm);
  const bool time_first = fmt & kDtwTimeFirst;
  snprintf(out, size, "%c %s%s", mark, time_first ? tt : dt, time_first ? dt : tt);
}

// Clamped so that a bad count cannot index past the kListMaxCols column arrays.
int col_count(const ListDesc* list) {
  return list->col_cnt < 0 ? 0 : list->col_cnt > kListMaxCols ? kListMaxCols : list->col_cnt;
}
int col_width(const ListDesc* list, int c) { return list->width[c] > 0 ? list->width[c] : 0; }

// A selected row puts its frame into the rows above and below, which it shares with its
// neighbours. An unselected row blanks the one below, and the one above only on request: in a full
// top-down draw, blanking above would wipe the bottom frame of the selected item just drawn.
void push_band_row(int mon, const OsdCell* band, int row, bool frame, bool blank_above) {
  if (frame) {
    OsdPush(mon, OsdFrameTop, kOsdBandCells, kOsdBandCol, row - 1);
  } else if (blank_above) {
    OsdPush(mon, OsdBlankRow3, kOsdBandCells, kOsdBandCol, row - 1);
  }
  OsdPush(mon, band, kOsdBandCells, kOsdBandCol, row);
  OsdPush(mon, frame ? OsdFrameBottom : OsdBlankRow3, kOsdBandCells, kOsdBandCol, row + 1);
}

// The selected cell while it is edited goes to the board too, which makes
// it blink.
void hand_cell_to_board(int mon, const OsdCell* band, int start, int width, int row) {
  if (width <= 0) return;
  if (start + width > kOsdBandCells) width = kOsdBandCells - start;
  tOsdTextRec rec{};
  rec.col[0] = static_cast<uint16_t>(start + kOsdBandCol);
  rec.row[0] = static_cast<uint16_t>(row);
  // The length is in bytes at two per cell, so a 10-cell column gives 20. The column above is a
  // screen column, hence the added kOsdBandCol.
  rec.len[0] = static_cast<uint32_t>(2 * width);
  memcpy(rec.run[0], &band[start], static_cast<size_t>(2 * width));
  rec.mon = static_cast<uint16_t>(mon);
  rec.lines = 1;
  HX320_ShowOsdText(&rec);
}

bool on_page(const ListDesc* list, int item) {
  const int p = OsdListPageSize();
  return item >= 0 && item < list->count && item >= list->top && item < list->top + p;
}

// Only attributes change; the glyphs stay, so a row can change colour without its text being built
// again.
void repaint(MenuLine* line, uint8_t attr) {
  for (OsdCell& c : line->cells) c.attr = attr;
}

// bytes counts two per cell; the cap of 64 cells limits what is read from the line.
void push_line(int mon, const MenuLine* line) {
  int n = line->bytes / 2;
  if (n > 64) n = 64;
  OsdPush(mon, line->cells, n, line->col, line->row);
}

MenuLine* title_row_of(OptDesc* page) {
  for (int i = 0; i < page->p.line_count; ++i)
    if (page->p.lines[i].col_title) return &page->p.lines[i];
  return nullptr;
}

// A sibling the cursor can land on, walking from rec in one direction.
OptDesc* reachable(OptDesc* page, OptDesc* from, bool forward, const StateDesc* sd, int mon) {
  OptDesc* o = forward ? from->next : from->prev;
  for (int n = 0; o && o != from && n < kOptCount; ++n) {
    if (!Barred(page, o, sd, mon) && !o->readonly) return o;
    o = forward ? o->next : o->prev;
  }
  return nullptr;
}

}  // namespace

namespace menudraw {

// The palette is loaded only when it differs from the recorded one, which spares the board a
// reload on every redraw.
void LoadPagePalette(int mon, StateDesc* sd) {
  if (!MonOk(mon)) return;
  const int pal = GetOptPalette(mon, sd);
  if (pal != sd->mon[mon].palette) SetMonPalette(mon, sd, pal);
}

// Column title lines are skipped even if they carry the same item, so the result is the item's own
// row or null.
MenuLine* RowOf(OptDesc* page, const OptDesc* item) {
  if (!page || !item || !page->p.lines) return nullptr;
  for (int i = 0; i < page->p.line_count; ++i)
    if (page->p.lines[i].item == item && !page->p.lines[i].col_title) return &page->p.lines[i];
  return nullptr;
}

}  // namespace menudraw

// Each item takes two rows. With the default rows 3 and 26 this is (26 - 3 - 2) / 2 = 10 items; a
// positive gOsdRowShift leaves 9. A very small grid gives 0.
int OsdListPageSize() {
  int p = (gOsdBottomRow - gOsdTopRow - 2) / 2;
  if (gOsdRowShift > 0) --p;
  return p < 0 ? 0 : p;
}

// Composes one item in a local band and pushes it finished. The caller picks the screen row and
// must have checked that the item is inside the window; only the index is checked here.
int osd_draw_listitem(int mon, StateDesc* sd, ListDesc* list, int item, int row, int blank_above) {
  if (!list || !list->items || item < 0 || item >= list->count) return 0;
  Hold hold;
  const bool selected = item == list->sel;
  const uint8_t fill_attr = selected ? kAttrCursor : kAttrText;
  OsdCell band[kOsdBandCells];
  fill(band, fill_attr);
  const ListItem& it = list->items[item];
  int start = 1, board_start = -1, board_width = 0;
  for (int c = 0; c < col_count(list); ++c) {
    int width = col_width(list, c);
    uint8_t attr = fill_attr;
    bool to_board = false;
    if (selected && c == list->col_sel) {
      // The selected column looks like the rest of the row in mode 2. In mode 1 with vc_dir 0 it
      // takes the board's attribute and is also handed over; otherwise it is highlighted.
      if (list->hl_mode == 2) {
        attr = kAttrCursor;
      } else if (list->hl_mode == 1 && sd->vc_dir == 0) {
        attr = kAttrBoard;
        to_board = true;
      } else {
        attr = kAttrHighlight;
      }
    }
    char buf[96];
    const char* text = buf;
    switch (list->kind[c]) {
      case kListColNumber: snprintf(buf, sizeof(buf), "%d", it.value[c]); break;
      case kListColTime: time_text(it.value[c], buf, sizeof(buf)); break;
      default:
        text = it.text[c];
        if (!text) {
          COM_DBG("[%d] NULL ptr!\n", c);
          // A missing text takes no width, so the columns after it move left by that much.
          width = 0;
          text = "";
        }
        break;
    }
    // Centred columns keep the row's own attribute even when selected; to_board is left as set.
    if (list->align[c] == kListAlignCentre) attr = fill_attr;
    if (width > 0)
      place(band, start, width, list->align[c], text, attr, c, Placer::kItem);
    if (to_board) board_start = start, board_width = width;
    start += width;
  }
  band[0] = band[kTextEnd] = selected ? OsdCell{kAttrCursor, '|'} : OsdCell{kAttrText, ' '};
  push_band_row(mon, band, row, selected, blank_above != 0);
  // Done after the loop and the push, so the board gets the cell as finished, after neighbouring
  // columns have been placed over it.
  if (board_start >= 0) hand_cell_to_board(mon, band, board_start, board_width, row);
  return 0;
}

// Draws from top to bottom: caption row, header row, a blank row, then the items. Hold is taken
// again inside osd_draw_listitem, so it has to allow nesting on one thread.
int OsdDrawList(int mon, StateDesc* sd, ListDesc* list) {
  if (!list || !MonOk(mon) || GuiOwns(mon)) return 0;
  Hold hold;
  LoadPagePalette(mon, sd);
  const int p = OsdListPageSize(), top_row = row_top();

  // Caption, or where the selection sits in the whole set.
  const char* mark = list->caption;
  if (!mark) {
    const bool turkish = DVR_GetBrandId() == kBrandTurkish;
    const char* first = turkish ? "BiRiNCi SAYFA" : "FIRST PAGE";
    const char* last = turkish ? "SON SAYFA" : "LAST PAGE";
    // For a paged list, page_pos says whether this is the first (1) or last (2) page of the set.
    // Otherwise the list itself decides: with 35 items and 10 to a page, selections 0 to 9 show
    // the first mark, 25 to 34 the last, and those between none.
    if (list->paged) {
      if (list->page_pos == 1 && list->sel < p) mark = first;
      else if (list->page_pos == 2 && list->sel >= list->count - p) mark = last;
    } else if (list->count > p) {
      if (list->sel < p) mark = first;
      else if (list->sel >= list->count - p) mark = last;
    }
  }
  OsdCell band[kOsdBandCells];
  fill(band, kAttrText);
  for (int i = 0; mark && mark[i]; ++i) put(band, 1 + i, kAttrText, mark[i]);
  // Pushed even without a mark, which clears the one drawn before.
  OsdPush(mon, band, kOsdBandCells, kOsdBandCol, top_row - 1);

  // Centres the window on the selection, kept inside the list. With 35 items and 10 to a page,
  // selection 20 gives top 15, selection 33 gives 28 cut to 25, and selection 2 gives -3 raised to
  // 0. Without recenter or a negative top, the window stays where it was.
  if (list->top < 0 || list->recenter) {
    int top = list->sel - p / 2;
    if (top + p > list->count) top = list->count - p;
    if (top < 0) top = 0;
    list->top = top;
  }

  fill(band, kAttrText);
  int start = 1;
  for (int c = 0; c < col_count(list); ++c) {
    const int width = col_width(list, c);
    if (list->header[c] && width > 0)
      place(band, start, width, list->align[c], list->header[c], kAttrText, c, Placer::kHeader);
    // The start moves on even when a column has no header, so later headers stay above their
    // columns.
    start += width;
  }
  OsdPush(mon, band, kOsdBandCells, kOsdBandCol, top_row);
  // This row must be cleared before the items are drawn, because the first item's top frame goes
  // here when it is selected.
  OsdPush(mon, OsdBlankRow3, kOsdBandCells, kOsdBandCol, top_row + 1);

  // A shorter page than the last one drawn leaves no stale rows behind.
  for (int i = 0; i < p; ++i) {
    // With top_row 3 the items land on rows 5, 7, 9 and so on, leaving one row between them for
    // frames.
    const int item = list->top + i, row = top_row + 2 + 2 * i;
    if (item < list->count) {
      osd_draw_listitem(mon, sd, list, item, row, 0);
    } else {
      OsdPush(mon, OsdBlankRow3, kOsdBandCells, kOsdBandCol, row);
      OsdPush(mon, OsdBlankRow3, kOsdBandCells, kOsdBandCol, row + 1);
    }
  }
  return 0;
}

// Needs a window set by OsdDrawList, since the row is counted from list->top. An item outside the
// window draws nothing. The row above is blanked too, which removes the frame of an item that has
// lost the selection.
int OsdRedrawListItem(int mon, StateDesc* sd, ListDesc* list, int item) {
  if (!list || !MonOk(mon) || GuiOwns(mon)) return 0;
  Hold hold;
  LoadPagePalette(mon, sd);
  if (on_page(list, item)) osd_draw_listitem(mon, sd, list, item, row_top() + 2 + 2 * (item - list->top), 1);
  return 0;
}

int OsdUnmarkMenuRow(int mon, StateDesc* sd, OptDesc* rec) {
  OptDesc* page = PageOf(sd, mon);
  if (!page) return 0;
  Hold hold;
  if (page->kind == kOptListPage) {
    if (sd->curr_list) OsdRedrawListItem(mon, sd, sd->curr_list, sd->curr_list->sel);
    return 0;
  }
  MenuLine* line = RowOf(page, rec);
  if (!line || !MenuRowShown(*line)) return 0;
  // On a menu page the row goes back to plain text and the rows around it are blanked to remove
  // the frame. This belongs before the new cursor is drawn, as blanking afterwards could cut into
  // a frame next to it.
  repaint(line, kAttrText);
  update_opt_args(line, rec, sd, kAttrText, nullptr);
  push_line(mon, line);
  OsdPush(mon, OsdBlankRow3, kOsdBandCells, kOsdBandCol, line->row - 1);
  OsdPush(mon, OsdBlankRow3, kOsdBandCells, kOsdBandCol, line->row + 1);
  return 0;
}

// Redraws only what a cursor move changes: the cursor row, its reachable neighbours and rows whose
// barred state changed. When the GUI owns the monitor, the page is sent to it and no cells are
// written.
int OsdUpdateMenuCursor(int mon, StateDesc* sd) {
  OptDesc* page = PageOf(sd, mon);
  if (!page || !page->p.lines || page->p.line_count <= 0) return 0;
  if (GuiOwns(mon)) {
    tIPC_Endpoint* ep = DataEndpoint(sd, mon);
    if (page->kind == kOptListPage) {
      if (ep && ep->IPC_SendListMenuItemAction) ep->IPC_SendListMenuItemAction(ep, page, kGuiListItem, 0);
    } else {
      SendPage(ep, page, kGuiMenuPage);
    }
    return 0;
  }
  // A cursor moved out of a long page's window brings the page along.
  if (page->kind != kOptListPage && MenuScrollToCursor(page)) return OsdRedrawMenu(mon, sd);
  Hold hold;
  if (page->kind == kOptListPage) {
    if (sd->curr_list) OsdRedrawListItem(mon, sd, sd->curr_list, sd->curr_list->sel);
    return 0;
  }
  OptDesc* cur = page->p.cursor;
  MenuLine* cur_line = RowOf(page, cur);
  if (!cur_line) return 0;

  // After a one-step move the row left behind is one of these two, whichever way the cursor went.
  // Barred and read-only items between them are already skipped.
  OptDesc* next = reachable(page, cur, true, sd, mon);
  OptDesc* prev = reachable(page, cur, false, sd, mon);
  MenuLine* titles = title_row_of(page);

  for (int i = 0; i < page->p.line_count; ++i) {
    MenuLine* line = &page->p.lines[i];
    OptDesc* item = line->item;
    if (!item || line->col_title || !MenuRowShown(*line)) continue;
    // The first cell's attribute tells how the row was last painted, so it is read before repaint
    // overwrites it.
    const uint8_t was = line->cells[0].attr;
    if (item == cur) {
      repaint(line, kAttrCursor);
      update_opt_args(line, item, sd, kAttrCursor, titles);
      // The title line is pushed after update_opt_args, which was given it for the cursor row
      // only.
      if (titles && item->kind == kOptValue && MenuRowShown(*titles)) push_line(mon, titles);
      push_line(mon, line);
      // The frame's sides are written straight to the grid and not into the line's cells, so a
      // later push of the line carries no trace of them.
      const OsdCell side{kAttrCursor, '|'};
      OsdPush(mon, &side, 1, kOsdBandCol, line->row);
      OsdPush(mon, &side, 1, kOsdBandCol + kTextEnd, line->row);
    } else if (Barred(page, item, sd, mon)) {
      // A row already painted as barred is left alone, so only a change of state costs a write.
      if (was == kAttrBarred) continue;
      repaint(line, kAttrBarred);
      update_opt_args(line, item, sd, kAttrBarred, nullptr);
      push_line(mon, line);
    } else if (was == kAttrBarred) {
      // Enabled again by a callback.
      repaint(line, kAttrText);
      update_opt_args(line, item, sd, kAttrText, nullptr);
      push_line(mon, line);
    } else if (item == next || item == prev) {
      // A neighbour that is already plain needs no repaint, but it is still pushed and the rows
      // around it blanked, in case an old frame is there.
      if (was != kAttrText) {
        repaint(line, kAttrText);
        update_opt_args(line, item, sd, kAttrText, nullptr);
      }
      OsdPush(mon, OsdBlankRow3, kOsdBandCells, kOsdBandCol, line->row - 1);
      push_line(mon, line);
      OsdPush(mon, OsdBlankRow3, kOsdBandCells, kOsdBandCol, line->row + 1);
    }
  }
  // The frame goes last because blanking around a neighbour above or below can hit the same rows.
  OsdPush(mon, OsdFrameTop, kOsdBandCells, kOsdBandCol, cur_line->row - 1);
  OsdPush(mon, OsdFrameBottom, kOsdBandCells, kOsdBandCol, cur_line->row + 1);
  return 0;
}

// Setting top to -1 makes the next OsdDrawList place the window around the selection. Nothing is
// drawn here. Only the pointer is kept, so the list must live until another one, or null, replaces
// it.
int UpdateCurrList(StateDesc* sd, ListDesc* list) {
  if (list) list->top = -1;
  sd->curr_list = list;
  return 0;
}
