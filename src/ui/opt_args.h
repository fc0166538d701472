// The value texts of menu items: what a value item shows at the right of
// its built row, the unit texts of the items that carry one, and the text a
// page callback computes for a text item. Called with gOsdMutex held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "common/menu_options.h"
#include "ui/menu_tree.h"

struct StateDesc;
struct tOsdTextRec;


// Row attributes: 3 normal, 2 the cursor row, 31 disabled.
int update_opt_args(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, MenuLine* title_row);
const char* GetOptUnitText(const OptDesc* item, int lang);
// A stored standard time as the menus show it: tm gets the fields with the
// daylight-saving shift added inside the period. Returns the mark shown
// before it: the summer or winter glyph, a blank when saving is off or the
// time lies before 2000 (never set).
char OptShownTime(time_t t, struct tm* tm);
// A date with its trailing blank by the configuration's date word: month
// first on 0x20, day first on 0x40, else year first.
void OptDateText(char* out, size_t size, uint32_t fmt, const struct tm& tm);
void UpdateOptUnitText(StateDesc* sd);
int UpdateOptRowValue(StateDesc* sd, OptDesc* item, const char* text);
// An item's value v as the event log prints it, by its kind's row, from the
// first language block; v may come unchecked from the EEPROM, so nothing is
// read past the item's texts. out is always terminated.
void OptValueText(const OptDesc* item, uint32_t v, char* out, int size);
// The board text record of the element being edited on a monitor.
const tOsdTextRec* OptEditRecord(int mon);
