#include "ui/arg_kinds.h"

// clang-format off
constexpr ArgKind kArgKinds[kArgKindCount] = {
    // argtype, name, per_element, clock,
    //   fix, draw_value, draw, edit, restore, enter, send, set, copy
    {ARGTYPE_NONE, "NONE", false, false,
     ArgFixLabelOnly, nullptr, nullptr, nullptr, nullptr, nullptr, ArgSendHead, ArgSetElement, nullptr},
    {ARGTYPE_INT, "INT", true, false,
     nullptr, nullptr, ArgDrawInt, ArgEditInt, ArgRestoreWords, nullptr, ArgSendValues, ArgSetInt, ArgCopyWord},
    {ARGTYPE_CHAR, "CHAR", true, false,
     nullptr, nullptr, ArgDrawChar, ArgEditChar, ArgRestoreChars, nullptr, ArgSendHead, nullptr, nullptr},
    {ARGTYPE_STR, "STR", true, false,
     ArgFixOptions, nullptr, ArgDrawOption, ArgEditOption, ArgRestoreWords, nullptr, ArgSendOptions, ArgSetOption,
     ArgCopyWord},
    {ARGTYPE_DOIT, "DOIT", false, false,
     ArgFixDoit, nullptr, ArgDrawDoit, nullptr, nullptr, ArgEnterApply, ArgSendHead, nullptr, nullptr},
    {ARGTYPE_YESNO, "YESNO", true, false,
     ArgFixYesNo, nullptr, ArgDrawYesNo, ArgEditOption, ArgRestoreWords, nullptr, ArgSendValues, ArgSetOption,
     ArgCopyWord},
    {ARGTYPE_ONOFF, "ONOFF", true, false,
     ArgFixOnOff, nullptr, ArgDrawOnOff, ArgEditOption, ArgRestoreWords, nullptr, ArgSendValues, ArgSetOption,
     ArgCopyWord},
    {ARGTYPE_CAMSEL, "CAMSEL", true, false,
     ArgFixCamSel, nullptr, ArgDrawCamSel, ArgEditCamSel, ArgRestoreCamSel, nullptr, ArgSendValues, ArgSetCamSel,
     ArgCopyNothing},
    {ARGTYPE_CAMLIST, "CAMLIST", true, false,
     ArgFixCamList, nullptr, ArgDrawCamList, ArgEditCamList, nullptr, ArgEnterStep, ArgSendValues, ArgSetCamList,
     nullptr},
    {ARGTYPE_HOUR_MIN, "HOUR_MIN", false, true,
     ArgFixHourMin, ArgDrawHourMin, nullptr, ArgEditHourMin, ArgRestoreFirst, nullptr, ArgSendClock, ArgSetClock,
     nullptr},
    {ARGTYPE_TIMEONLY, "TIMEONLY", false, true,
     ArgFixTimeOnly, ArgDrawTimeOnly, nullptr, ArgEditTimeOnly, ArgRestoreFirst, nullptr, ArgSendClock,
     ArgSetClock, nullptr},
    {ARGTYPE_WEEKTIME, "WEEKTIME", false, true,
     ArgFixWeekTime, ArgDrawWeekTime, nullptr, ArgEditWeekTime, ArgRestoreFirst, nullptr, ArgSendWeekTime,
     ArgSetWeekTime, nullptr},
    {ARGTYPE_DATEONLY, "DATEONLY", false, true,
     ArgFixDateOnly, ArgDrawDateOnly, nullptr, ArgEditDateOnly, ArgRestoreFirst, nullptr, ArgSendClock,
     ArgSetClock, nullptr},
    {ARGTYPE_DATETIME, "DATETIME", false, true,
     ArgFixDateTime, ArgDrawDateTime, nullptr, ArgEditDateTime, ArgRestoreFirst, nullptr, ArgSendClock,
     ArgSetClock, nullptr},
    {ARGTYPE_TEXT, "TEXT", false, false,
     ArgFixLabelOnly, nullptr, nullptr, nullptr, nullptr, nullptr, ArgSendText, nullptr, nullptr},
    {ARGTYPE_VIRTKB, "VIRTKB", false, false,
     ArgFixVirtKb, nullptr, ArgDrawVirtKb, nullptr, nullptr, ArgEnterKeyboard, ArgSendVirtKb, ArgSetVirtKb,
     ArgCopyText},
    {ARGTYPE_DST, "DST", false, false,
     ArgFixDst, ArgDrawDst, nullptr, ArgEditDst, ArgRestoreDst, nullptr, ArgSendDst, ArgSetDst, nullptr},
    {ARGTYPE_STRLBL, "STRLBL", true, false,
     ArgFixOptions, nullptr, ArgDrawLabelOption, ArgEditOption, ArgRestoreWords, nullptr, ArgSendLabelOptions,
     ArgSetOption, nullptr},
};
// clang-format on

namespace {

constexpr bool every_row_in_place() {
  for (int i = 0; i < kArgKindCount; ++i)
    if (ArgKindIndex(kArgKinds[i].argtype) != i || !kArgKinds[i].name) return false;
  return true;
}

}  // namespace

// A kind added to menu_options.h without its row, or a row out of its place.
static_assert(sizeof(kArgKinds) / sizeof(kArgKinds[0]) == kArgKindCount);
static_assert(ArgKindIndex(ARGTYPE_STRLBL) == kArgKindCount - 1, "every argument kind has a row");
static_assert(every_row_in_place(), "row i holds the kind ArgKindIndex maps to i");
