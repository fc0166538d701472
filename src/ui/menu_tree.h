// The menu engine's tree: link tables, page builds, palettes and the cursor
// path. Builds run on the main thread at start-up and later on the thread
// that redraws; drawing reads the built rows under the OSD mutex.
#pragma once

#include <cstdint>

#include "common/menu_options.h"
#include "ui/osd_text.h"

struct StateDesc;

// One built row of a page: the first 38 of its 64 cells are drawn.
struct MenuLine {
  OsdCell cells[64];
  int32_t bytes;  // 76 = 38 cells
  int32_t col;    // 4
  int32_t row;
  OptDesc* item;      // null for fixed text rows and the column-title row
  int32_t col_title;  // 1 on the page's column-title row
};

constexpr int kMenuLineCells = 38;

// Applies one link table; the parent index of the last group, -1 for an
// empty table.
int LinkOptArray(StateDesc* sd, const OptLink* table);
// The five link tables, by the unit's model, brand and board revision. The
// rows are the setup pages' data; a null table is skipped.
struct tMenuLinkTables {
  const OptLink* table[5];
};
tMenuLinkTables* MENU_LinkTables();
// Applies the unit's tables; the last LinkOptArray result, 0 when none.
int SetOptLinkByModel(StateDesc* sd);

// Builds every page below and after node that has no rows; with callbacks
// set, sends the build and load events. Returns 0.
int InitMenu(OptDesc* node, StateDesc* sd, int callbacks);
int FreeMenu(OptDesc* node);
int GetOptPalette(int mon, StateDesc* sd);
void SetMenuLine(MenuLine* line, OptDesc* item, const char* text, uint8_t attr, int lead, int row);
// Copies the record's label in language lang into buf (128 bytes), re-coded
// from its parent's palette into its own.
void RecodeOptLabel(int lang, const OptDesc* rec, char* buf);
void SetOptCursorPath(OptDesc* rec);
void SetOptCursorPathToTop(OptDesc* rec);
int IsOptAncestor(const OptDesc* page, const OptDesc* rec);
// The palette group (0-6) of a language.
int OptPaletteGroup(int lang);
