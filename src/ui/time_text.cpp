/*
 * Turns a time into the text the unit shows, in a style chosen by kind. DVR_GetTimeString converts
 * UTC to the displayed local time and passes the daylight-saving state on to DVR_FormatTimeText,
 * which writes the season tag and then the date and time. Several styles take their field order
 * and 12 or 24 hour form from the configured date-time word, so pCfg must be set before a text is
 * asked for. The caller's *t is changed on the way and ends as the displayed time.
 */
#include "ui/time_text.h"

#include <cstdio>
#include <cstring>
#include <locale.h>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/date_time_word.h"
#include "common/local_time.h"
#include "common/state/unit_facts.h"

namespace {

constexpr int kSummer = 1, kWinter = 2;

// "%p" must read "AM"/"PM" whatever locale the process runs in.
locale_t c_locale() {
  // Created once, on the first call, and kept for the life of the process; C++ makes this first
  // use safe between threads.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

const char* prefix_of(int kind, int state) {
  if (state != kSummer && state != kWinter) return "";
  const bool s = state == kSummer;
  switch (kind) {
    case kTimeTextTagged:
    case kTimeTextFixed:
    case kTimeTextBrand: return s ? "[S] " : "[W] ";
    case kTimeTextBraced: return s ? "{S} " : "{W} ";
    case kTimeTextClock: return "";
    default: return s ? "\x08 " : "\x09 ";  // the OSD font's sun and snow glyphs
  }
}

// In 12-hour form the AM or PM stands in front with no space, so 15:04:05 reads "PM03:04:05". The
// two-row setting puts a line break between the parts, but just for kTimeTextGeneral.
void general_format(int kind, uint32_t w, char* fmt, size_t cap) {
  static constexpr const char* kDate[3] = {"%Y/%m/%d", "%m/%d/%Y", "%d/%m/%Y"};
  const tDateTimeShow s = DTW_Decode(w);
  // No range check here: the decoded date order must be 0, 1 or 2.
  const char* date = kDate[s.date];
  const char* time = s.hour == 0 ? "%p%I:%M:%S" : "%H:%M:%S";
  const char sep = (kind == kTimeTextGeneral && (w & kDtwTwoRows)) ? '\n' : ' ';
  if (s.order == 0)
    snprintf(fmt, cap, "%s%c%s", date, sep, time);
  else
    snprintf(fmt, cap, "%s%c%s", time, sep, date);
}

// The 12-hour form carries no AM or PM, so 15:04:05 reads "03:04:05". The kDtwYmd bit overrides
// the decoded date order.
void clock_format(uint32_t w, char* fmt, size_t cap) {
  const tDateTimeShow s = DTW_Decode(w);
  const char* date = (w & kDtwYmd) ? "%Y.%m.%d" : s.date == 1 ? "%m.%d.%Y" : s.date == 2 ? "%d.%m.%Y" : "%Y/%m/%d";
  const char* time = s.hour == 0 ? "%I:%M:%S" : "%H:%M:%S";
  snprintf(fmt, cap, "%s%c%s", date, ' ', time);
}

}  // namespace

int DVR_FormatTimeText(int kind, char* buf, int size, time_t* t, int state) {
  // Done before the buffer check, so *t is shifted even when there is no room for text. A shift of
  // 60 minutes adds 3600 seconds.
  if (state == kSummer) *t += DVR_DstShiftMinutes() * 60;
  if (!buf || size <= 0) return state;
  memset(buf, 0, static_cast<size_t>(size));

  const char* prefix = prefix_of(kind, state);
  // Keeps one byte for the ending zero, so a very small buffer gets a shortened tag and left below
  // is at least 1.
  const size_t room = static_cast<size_t>(size) - 1;
  const size_t plen = strnlen(prefix, room);
  memcpy(buf, prefix, plen);

  const uint32_t w = rd_be32(pCfg->raw, kCfgDateTime);
  char fmt[40];
  switch (kind) {
    case kTimeTextMinutes: snprintf(fmt, sizeof fmt, "%s", "%Y/%m/%d %H:%M"); break;
    case kTimeTextFixed:
    case kTimeTextBraced: snprintf(fmt, sizeof fmt, "%s", "%Y/%m/%d %H:%M:%S"); break;
    case kTimeTextClock: clock_format(w, fmt, sizeof fmt); break;
    case kTimeTextBrand:
      if (DVR_GetBrandCode() == 4) {
        snprintf(fmt, sizeof fmt, "%s", "%Y/%m/%d %H:%M:%S");
        break;
      }
      // Passing kTimeTextGeneral and not the caller's kind lets this style follow the two-row
      // setting too.
      general_format(kTimeTextGeneral, w, fmt, sizeof fmt);
      break;
    default: general_format(kind, w, fmt, sizeof fmt); break;
  }

  // The time is already the displayed one: break it down with no zone.
  struct tm tm {};
  gmtime_r(t, &tm);
  const size_t left = static_cast<size_t>(size) - plen;
  // strftime leaves the buffer contents undefined when the text does not fit, so the end is set
  // again right after the tag.
  if (strftime_l(buf + plen, left, fmt, &tm, c_locale()) == 0) buf[plen] = 0;  // too long: tag only
  buf[size - 1] = 0;
  return state;
}

int DVR_GetTimeString(int kind, char* buf, int size, time_t* t) {
  const int state = DVR_ToLocalTime(t);
  // Without this the summer shift would be counted twice, and the text would run ahead by a second
  // shift.
  if (state == kSummer) DVR_RemoveDstShift(t);  // the formatter adds it back
  return DVR_FormatTimeText(kind, buf, size, t, state);
}
