/*
 * Defines the table that gives each kind of menu argument its flags and its handler functions, so
 * that code working on an option can look the kind up instead of switching on it. ArgKindIndex
 * maps a kind to its row, and the checks at the end stop the build when the two disagree. Handlers
 * are shared: STR, YESNO, ONOFF and STRLBL use the same edit, restore, set and text functions, so
 * a change to one of those reaches all four. The clock kinds and DST draw through draw_value
 * instead of draw. Initialisers must follow the field order of ArgKind.
 */
#include "ui/arg_kinds.h"

// Rows name only what a kind does; a field left out is the null or false
// that its comment in arg_kinds.h describes.
// clang-format off
constexpr ArgKind kArgKinds[kArgKindCount] = {
    {.argtype = ARGTYPE_NONE, .name = "NONE",
     .fix = ArgFixLabelOnly, .send = ArgSendHead, .set = ArgSetElement},
    {.argtype = ARGTYPE_INT, .name = "INT", .per_element = true, .typed = true, .logged = true,
     .draw = ArgDrawInt, .edit = ArgEditInt, .restore = ArgRestoreWords, .send = ArgSendValues, .set = ArgSetInt,
     .copy = ArgCopyWord, .text = ArgTextInt},
    {.argtype = ARGTYPE_CHAR, .name = "CHAR", .per_element = true, .logged = true,
     .draw = ArgDrawChar, .edit = ArgEditChar, .restore = ArgRestoreChars, .send = ArgSendHead},
    {.argtype = ARGTYPE_STR, .name = "STR", .per_element = true, .logged = true, .translated = true,
     .fix = ArgFixOptions, .draw = ArgDrawOption, .edit = ArgEditOption, .restore = ArgRestoreWords,
     .send = ArgSendOptions, .set = ArgSetOption, .copy = ArgCopyWord, .text = ArgTextOption},
    {.argtype = ARGTYPE_DOIT, .name = "DOIT", .logged = true, .action = true,
     .fix = ArgFixDoit, .draw = ArgDrawDoit, .enter = ArgEnterApply, .send = ArgSendHead},
    {.argtype = ARGTYPE_YESNO, .name = "YESNO", .per_element = true, .logged = true,
     .fix = ArgFixYesNo, .draw = ArgDrawYesNo, .edit = ArgEditOption, .restore = ArgRestoreWords,
     .send = ArgSendValues, .set = ArgSetOption, .copy = ArgCopyWord, .text = ArgTextOption},
    {.argtype = ARGTYPE_ONOFF, .name = "ONOFF", .per_element = true, .logged = true,
     .fix = ArgFixOnOff, .draw = ArgDrawOnOff, .edit = ArgEditOption, .restore = ArgRestoreWords,
     .send = ArgSendValues, .set = ArgSetOption, .copy = ArgCopyWord, .text = ArgTextOption},
    {.argtype = ARGTYPE_CAMSEL, .name = "CAMSEL", .per_element = true, .logged = true, .channel = true,
     .fix = ArgFixCamSel, .draw = ArgDrawCamSel, .edit = ArgEditCamSel, .restore = ArgRestoreCamSel,
     .send = ArgSendValues, .set = ArgSetCamSel, .fe_apply = ArgApplyChannel, .copy = ArgCopyNothing},
    {.argtype = ARGTYPE_CAMLIST, .name = "CAMLIST", .per_element = true, .logged = true,
     .fix = ArgFixCamList, .draw = ArgDrawCamList, .click = ArgClickCamList, .edit = ArgEditCamList,
     .enter = ArgEnterStep, .send = ArgSendValues, .set = ArgSetCamList},
    {.argtype = ARGTYPE_HOUR_MIN, .name = "HOUR_MIN", .clock = true,
     .fix = ArgFixHourMin, .draw_value = ArgDrawHourMin, .edit = ArgEditHourMin, .restore = ArgRestoreFirst,
     .send = ArgSendClock, .set = ArgSetClock},
    {.argtype = ARGTYPE_TIMEONLY, .name = "TIMEONLY", .clock = true,
     .fix = ArgFixTimeOnly, .draw_value = ArgDrawTimeOnly, .edit = ArgEditTimeOnly, .restore = ArgRestoreFirst,
     .send = ArgSendClock, .set = ArgSetClock},
    {.argtype = ARGTYPE_WEEKTIME, .name = "WEEKTIME", .clock = true,
     .fix = ArgFixWeekTime, .draw_value = ArgDrawWeekTime, .edit = ArgEditWeekTime, .restore = ArgRestoreFirst,
     .send = ArgSendWeekTime, .set = ArgSetWeekTime},
    {.argtype = ARGTYPE_DATEONLY, .name = "DATEONLY", .clock = true,
     .fix = ArgFixDateOnly, .draw_value = ArgDrawDateOnly, .edit = ArgEditDateOnly, .restore = ArgRestoreFirst,
     .send = ArgSendClock, .set = ArgSetClock},
    {.argtype = ARGTYPE_DATETIME, .name = "DATETIME", .clock = true,
     .fix = ArgFixDateTime, .draw_value = ArgDrawDateTime, .edit = ArgEditDateTime, .restore = ArgRestoreFirst,
     .send = ArgSendClock, .set = ArgSetClock},
    {.argtype = ARGTYPE_TEXT, .name = "TEXT",
     .fix = ArgFixLabelOnly, .send = ArgSendText},
    {.argtype = ARGTYPE_VIRTKB, .name = "VIRTKB",
     .fix = ArgFixVirtKb, .draw = ArgDrawVirtKb, .enter = ArgEnterKeyboard, .send = ArgSendVirtKb,
     .set = ArgSetVirtKb, .web_set = ArgWebText, .copy = ArgCopyText, .text = ArgTextTable},
    {.argtype = ARGTYPE_DST, .name = "DST",
     .fix = ArgFixDst, .draw_value = ArgDrawDst, .edit = ArgEditDst, .restore = ArgRestoreDst, .send = ArgSendDst,
     .set = ArgSetDst, .web_set = ArgWebRule},
    {.argtype = ARGTYPE_STRLBL, .name = "STRLBL", .per_element = true,
     .fix = ArgFixOptions, .draw = ArgDrawLabelOption, .edit = ArgEditOption, .restore = ArgRestoreWords,
     .send = ArgSendLabelOptions, .set = ArgSetOption, .text = ArgTextOption},
};
// clang-format on

namespace {

// Runs at compile time over the whole table. Two swapped rows fail because the kind in row i then
// maps to another index. A row missing at the end fails too: the array is sized by kArgKindCount,
// so the place left over is filled with zeros and its name is null. The name test is needed for
// that case, as a zeroed argtype alone might still look like a real kind.
constexpr bool every_row_in_place() {
  for (int i = 0; i < kArgKindCount; ++i)
    if (ArgKindIndex(kArgKinds[i].argtype) != i || !kArgKinds[i].name) return false;
  return true;
}

}  // namespace

// A kind added to menu_options.h without its row, or a row out of its place.
static_assert(sizeof(kArgKinds) / sizeof(kArgKinds[0]) == kArgKindCount);
// Ties the count to the last kind. When a kind is added behind ARGTYPE_STRLBL, this line has to
// name the new one, along with the new row at the end of the table.
static_assert(ArgKindIndex(ARGTYPE_STRLBL) == kArgKindCount - 1, "every argument kind has a row");
// Catches a row left out in the middle as well: without the DST row, STRLBL would move up one
// place and no longer match its index.
static_assert(every_row_in_place(), "row i holds the kind ArgKindIndex maps to i");
