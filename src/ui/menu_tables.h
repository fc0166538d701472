// Option texts shared by many items, a block per language in the order of
// the "Language" item. Each text is NUL-terminated and equal-width. The
// tables are generated from src/ui/text (tables.txt names them).
#pragma once

#include "common/menu_options.h"

extern char g_YesNoOpts[kOptNameLanguages * 2 * 5];     // "  No", " Yes"
extern char g_OnOffOpts[kOptNameLanguages * 2 * 9];     // "OFF", "ON" right-aligned in 8
extern char g_ChannelOpts[kOptNameLanguages * 32 * 5];  // "CH01"-"CH32"
extern char g_WeekdayOpts[kOptNameLanguages * 7 * 4];   // "Sun"-"Sat"
extern char g_MonthOpts[kOptNameLanguages * 12 * 4];    // "Jan"-"Dec"
extern char g_WeekOpts[kOptNameLanguages * 5 * 5];      // " 1st"-"Last"
extern const char* const g_ExecuteLabel[kOptNameLanguages];
extern const char* const g_DaysUnit[kOptNameLanguages];
extern const char* const g_MinUnit[kOptNameLanguages];
extern const char* const g_SecUnit[kOptNameLanguages];
// The words of the disk-size and record-time texts: "Hrs", "Infinite",
// " (Circular)" for the time items and "(Circular)" for the size item.
extern const char* const g_HrsWord[kOptNameLanguages];
extern const char* const g_InfiniteWord[kOptNameLanguages];
extern const char* const g_CircularTimeWord[kOptNameLanguages];
extern const char* const g_CircularSizeWord[kOptNameLanguages];
extern const char* const g_SpeedUnits[kOptNameLanguages][2];  // " MPH", " KPH"
extern const char* const g_EmptyLabel[kOptNameLanguages];
// The password items' labels on units with one admin and one user.
extern const char* const g_AdminPasswordLabel[kOptNameLanguages];
extern const char* const g_UserPasswordLabel[kOptNameLanguages];
// The disk lists' actions: "  None", "   Add", "Remove", "Format", "Repair",
// "LowFmt".
extern const char* const g_DiskActionTexts[kOptNameLanguages][6];
// RAID member states 0-6 (" Broken" ... "   SATA") and actions ("   None",
// " Create", " Delete").
extern const char* const g_RaidStateTexts[kOptNameLanguages][7];
extern const char* const g_RaidActionTexts[kOptNameLanguages][3];
// The SMS test's result texts, by the modem's result code 0-5.
extern const char* const g_SmsResultText[kOptNameLanguages][6];
// "System Log": the power-down list's column heads ("Start Time", "End
// Time") and the used-time rows' label formats (internal disk n, NAS device
// n with its name, external disk n).
extern const char* const g_PowerDownHeads[kOptNameLanguages][2];
extern const char* const g_UsedTimeLabels[kOptNameLanguages][3];
// The account pages' authority levels as stored, "   Disable" and
// "   Level 1" to "   Level 8" (ten characters, lead blanks kept), and the
// names of the first six protected functions ("Playback/Search" ...).
extern const char* const g_LevelLabels[kOptNameLanguages][9];
extern const char* const g_AuthFuncLabels[kOptNameLanguages][6];
