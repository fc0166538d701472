// The "Text Query Page" of "Search": POS transactions looked up by text,
// amount, span and channel in the database each recording disk keeps,
// listed newest first in pages of 120 and played in the search preview.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/menu_options.h"
#include "serial/pos.h"

struct StateDesc;
struct ListDesc;

int32_t Callback_PosSearch(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// One hit: its local time, channel (from 1) and exception rule (0 none).
struct tPosHit {
  int32_t time;
  uint8_t channel;
  uint8_t event;
};

// Adds the rows of one disk's result table (row 0 the column names, then
// event, channel and time as decimal texts) whose store time lies strictly
// between first and last, shown tz later. Rows that are not three numbers
// in range are passed over. The rows added.
int MENU_PosTakeRows(char** table, int rows, int cols, int32_t first, int32_t last, int32_t tz,
                     std::vector<tPosHit>* hits);
// The mount points of the board's mount table that hold a recording disk's
// database (they contain "ext_0").
std::vector<std::string> MENU_PosMountPoints();
// The query the page's items make.
tPosSearchCond MENU_PosQuery();
// The list and the hits behind it; freeing empties both.
ListDesc* MENU_PosList();
const std::vector<tPosHit>& MENU_PosHits();
void MENU_PosFree();
// How long a query waits for the text thread to finish a write.
constexpr int kPosWriteWaitMs = 30000;
