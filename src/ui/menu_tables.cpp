/*
 * Holds the option texts and labels that many menu items share, one block or entry per language.
 * The blocks carry the same English words, apart from the first nine channel names of the second
 * block. The character tables start zeroed and a static object's constructor fills them, so no
 * init call is needed.
 */
#include "ui/menu_tables.h"

#include <cstdio>
#include <cstring>

namespace {

// Writes count texts of width w per language block from the English texts.
template <size_t N>
void fill(char (&table)[N], const char* const* texts, int count, int w) {
  // A text takes w characters plus its NUL, so with 7 weekdays of width 3 a block is 28 bytes and
  // "Tue" of language 2 starts at 2 * 28 + 2 * 4 = 64. The array must be declared with the same
  // count and w + 1.
  const size_t block = static_cast<size_t>(count) * (w + 1);
  for (int l = 0; l < kOptNameLanguages; ++l)
    for (int i = 0; i < count; ++i)
      snprintf(table + l * block + i * (w + 1), w + 1, "%-*.*s", w, w, texts[i]);
}

const char* const kYesNo[] = {" No", "Yes"};
const char* const kOnOff[] = {"     OFF", "      ON"};
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Arg", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeeks[] = {" 1st", " 2nd", " 3rd", " 4rd", "Last"};

struct Filler {
  Filler() {
    fill(g_YesNoOpts, kYesNo, 2, 4);
    fill(g_OnOffOpts, kOnOff, 2, 8);
    fill(g_WeekdayOpts, kWeekdays, 7, 3);
    fill(g_MonthOpts, kMonths, 12, 3);
    fill(g_WeekOpts, kWeeks, 5, 4);
    for (int l = 0; l < kOptNameLanguages; ++l)
      for (int c = 0; c < 32; ++c) {
        char* p = g_ChannelOpts + (l * 32 + c) * 5;
        // The second block names the first nine channels with one digit.
        if (l == 1 && c < 9)
          snprintf(p, 5, " CH%d", c + 1);
        else
          snprintf(p, 5, "CH%02d", c + 1);
      }
  }
};

}  // namespace

char g_YesNoOpts[kOptNameLanguages * 2 * 5];
char g_OnOffOpts[kOptNameLanguages * 2 * 9];
char g_ChannelOpts[kOptNameLanguages * 32 * 5];
char g_WeekdayOpts[kOptNameLanguages * 7 * 4];
char g_MonthOpts[kOptNameLanguages * 12 * 4];
char g_WeekOpts[kOptNameLanguages * 5 * 5];

// One entry per language; if kOptNameLanguages grows without this list, the added languages get
// null pointers.
#define DVR_ALL_LANGS(t) \
  { t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t }
const char* const g_ExecuteLabel[kOptNameLanguages] = DVR_ALL_LANGS("Execute");
const char* const g_DaysUnit[kOptNameLanguages] = DVR_ALL_LANGS("Days");
const char* const g_MinUnit[kOptNameLanguages] = DVR_ALL_LANGS("Min");
const char* const g_SecUnit[kOptNameLanguages] = DVR_ALL_LANGS("Sec");
const char* const g_EmptyLabel[kOptNameLanguages] = DVR_ALL_LANGS("");
#define DVR_SPEED {" MPH", " KPH"}
const char* const g_SpeedUnits[kOptNameLanguages][2] = {
    DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED,
    DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED,
    DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED,
    DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED, DVR_SPEED};

namespace {
// Runs during static initialisation; a static constructor in another source file may run earlier
// and still read empty texts.
const Filler kFiller;
}
