// Drawing of menu pages on the text grid: the page rows with their cursor
// frame, the multi-column lists of list pages, the password field and its
// keypad, the pointer pick and wheel scroll, and the factory test pages'
// indicator rows. When the front end owns a monitor the page goes to it
// through the link's slots instead.
//
// The drawers take gOsdMutex for their pushes themselves (once per thread,
// so one drawer may call another); callers never hold it when calling them.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

constexpr int kListMaxCols = 8;

// Column kinds and alignments of a list.
constexpr uint8_t kListColNumber = 1;
constexpr uint8_t kListColTime = 2;
constexpr uint8_t kListColFixedText = 3;  // a text column ENTER does not edit
constexpr int8_t kListAlignLeft = 0;
constexpr int8_t kListAlignCentre = -1;
constexpr int8_t kListAlignRight = -2;

// One row of a list, as the page that owns the list fills it.
struct ListItem {
  uint8_t head[8];
  const char* text[kListMaxCols];  // text columns
  int32_t value[kListMaxCols];     // number and time columns
  struct {
    int32_t min;
    int32_t max;
  } range[kListMaxCols];
};
static_assert(sizeof(ListItem) == 168, "a list row is 168 bytes");

// A list a page callback builds and registers with UpdateCurrList.
struct ListDesc {
  int8_t col_cnt;   // up to 8
  uint8_t col_sel;  // selected column
  uint8_t hl_mode;  // 1: edited cell in 142 and handed to the board, 2: no cell highlight
  uint8_t no_edit;  // no in-place edit
  const char* caption;
  ListItem* items;
  int32_t sel;       // selected item index
  int32_t count;     // item count
  int32_t paged;     // non-zero: one page of a longer set the callback fetches
  int32_t page_pos;  // 1 first page, 2 last page
  int32_t page_req;  // 0 previous page, 1 next page
  int32_t top;       // first item shown; -1 re-centres on the selected item
  int32_t recenter;
  uint8_t no_select[kListMaxCols];
  int8_t align[kListMaxCols];
  uint8_t kind[kListMaxCols];
  int8_t width[kListMaxCols];  // cells
  const char* header[kListMaxCols];
};

// Items a list page shows at once on the current grid geometry.
int OsdListPageSize();

// Pages.
int OsdRedrawMenu(int mon, StateDesc* sd);
int SendMenuPageToGui(int mon, int unused);
// The record under the pointer on the current monitor's page, or null;
// *changed 1 when the pick moved the item's element.
OptDesc* OsdPickMenuItem(StateDesc* sd, int* changed);
OptDesc* OsdMouseSelect(int mon, StateDesc* sd);
// 0 nothing, 1 scrolled, 2 the list cursor moved.
int OsdListMouseScroll(int mon, StateDesc* sd);
int OsdDrawBitRow(int mon, uint32_t bits, int row, int unused, int count);
// Bytes written into dst (dst_size bytes).
int OsdTextToUnicode(uint16_t* dst, int dst_size, const char* text, int palette);

// Lists, the cursor, the password field and the keypad.
int osd_draw_listitem(int mon, StateDesc* sd, ListDesc* list, int item, int row, int blank_above);
int OsdDrawList(int mon, StateDesc* sd, ListDesc* list);
int OsdRedrawListItem(int mon, StateDesc* sd, ListDesc* list, int item);
int OsdUnmarkMenuRow(int mon, StateDesc* sd, OptDesc* rec);
int OsdUpdateMenuCursor(int mon, StateDesc* sd);
int UpdateCurrList(StateDesc* sd, ListDesc* list);
int OsdDrawPasswdField(int mon, StateDesc* sd);
// Key under the pointer: 1-9 digits, 10 erase, 12 OK, -1 none.
int OsdDrawKeypad(int mon, StateDesc* sd);
int OsdResetKeypad();

// The factory test page of alarm inputs and relays, on the current monitor.
int OsdShowTestMenu_ExtIOStatus(StateDesc* sd);
