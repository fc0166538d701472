/*
 * Turns event-log entries into display text, either as the five columns of a list item or as one
 * fixed-width line. Both converters look the code up in kRows, whose form says how the value is
 * printed; kSpecial codes go on to a switch, and class 0xFE codes name a menu option instead of a
 * row. The list converter shifts the entry's time to display time and stores it back, while the
 * line converter prints the time it finds. User names come from pCfg, and brand and menu routines
 * are called through g_ops, whose rows can be replaced at run time.
 */
#include "common/syslog_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"

namespace {

// Least form until the brand table is built: no attribute bits.
uint32_t brand_attr_absent() { return 0; }
void opt_value_text_absent(const OptDesc*, uint32_t, char* out, int size) {
  if (out && size > 0) out[0] = '\0';
}

constexpr tSyslogTextOps kDefaultOps = {brand_attr_absent, opt_value_text_absent};
tSyslogTextOps g_ops = kDefaultOps;

// num must stay below 1 << 24, or it would spill into the class byte. Example: code_of(0x04, 5) is
// 0x04000005.
constexpr uint32_t code_of(int cls, uint32_t num) { return (static_cast<uint32_t>(cls) << 24) | num; }

// Value forms of the table rows.
enum Form {
  kConst,    // fixed value text
  kCounter,  // "%8d", at least 1
  kHex8,     // "%08X"
  kOnOff,    // " ON" / "OFF"
  kDisk,     // disk text, NAS form for a network store
  kSpecial,  // formatted in format_special()
};

// The NAS fields default to null, so a row with five initialisers keeps its ordinary name and line
// for network stores too. A kSpecial row needs its own case in the list converter's switch, or its
// value column stays empty.
struct Row {
  uint32_t code;
  const char* name;
  Form form;
  const char* text;  // kConst: the value text
  const char* line;  // printf format of the line's event text; null: none
  const char* nas_name = nullptr;
  const char* nas_line = nullptr;
};

// Each line format ends in %s for the end-of-line text, and its other conversions must match what
// line_event() passes for the row's form. The event part is laid out 17 characters wide: "HardWdog
// " takes 9 and %8d fills the other 8.
const Row kRows[] = {
    {code_of(0x00, 1), "BOOT", kConst, "PWRON", "  Boot      PwrOn%s"},
    {code_of(0x00, 2), "PWRFAIL", kCounter, nullptr, " PwrFail %8d%s"},
    {code_of(0x00, 3), "BOOT", kConst, "REBOOT", "  Boot     Reboot%s"},
    {code_of(0x00, 4), "HARDWDOG", kCounter, nullptr, "HardWdog %8d%s"},
    {code_of(0x00, 5), "UKNOWRST", kCounter, nullptr, "UnknowRst%8d%s"},
    {code_of(0x00, 6), "FORCERST", kCounter, nullptr, "ForceRst %8d%s"},
    {code_of(0x00, 7), "BURNIN", kSpecial, nullptr, "BurnIn  Unkn%02d/%02d%s"},
    {code_of(0x00, 8), "SOFTWDOG", kCounter, nullptr, "SoftWdog %8d%s"},
    {code_of(0x01, 1), "CHGDATE", kSpecial, nullptr, "ChgDate  %02d/%02d/%02d%s"},
    {code_of(0x01, 2), "CHGTIME", kSpecial, nullptr, "ChgTime  %02d:%02d:%02d%s"},
    {code_of(0x01, 3), "DST", kOnOff, nullptr, "DstSwitch     %s%s"},
    {code_of(0x01, 4), "DSTSTIME", kHex8, nullptr, "DstStime %08X%s"},
    {code_of(0x01, 5), "DSTETIME", kHex8, nullptr, "DstEtime %08X%s"},
    {code_of(0x01, 0x100001), "AUTOBOOT", kSpecial, nullptr, nullptr},
    {code_of(0x02, 1), "ADMINPWD", kHex8, nullptr, "AdminPwd %08X%s"},
    {code_of(0x02, 2), "USERPWD", kHex8, nullptr, " UserPwd %08X%s"},
    {code_of(0x02, 3), "PWDGUESS", kHex8, nullptr, "PwdGuess %08X%s"},
    {code_of(0x03, 1), "UPGRADE", kSpecial, nullptr, " Upgrade Software%s"},
    {code_of(0x03, 2), "UPGRADE", kConst, "BOOTLOAD", "Upgrade Bootload.%s"},
    {code_of(0x04, 1), "DISKADD", kDisk, nullptr, " DiskAdd %s%s", "NASADD", "  NasAdd %s%s"},
    {code_of(0x04, 2), "DISKDEL", kDisk, nullptr, " DiskDel %s%s", "NASDEL", "  NasDel %s%s"},
    {code_of(0x04, 3), "DISKSCAN", kDisk, nullptr, "DiskScan %s%s", "NASSCAN", " NasScan %s%s"},
    {code_of(0x04, 4), "DISKFMT", kDisk, nullptr, "DiskFmt %s%s", "NASFMT", " NasFmt %s%s"},
    {code_of(0x04, 5), "DISKIOER", kDisk, nullptr, "DiskIOER %s%s", "NASIOERR", "NasIOERR %s%s"},
    {code_of(0x04, 6), "OVERHEAT", kHex8, nullptr, "OverHeat %08X%s"},
    {code_of(0x04, 7), "COOLDOWN", kHex8, nullptr, "CoolDown %08X%s"},
    {code_of(0x04, 8), "LEVELFMT", kDisk, nullptr, "LevelFmt %s%s", "NASLFMT", " NasLFmt %s%s"},
    {code_of(0x04, 9), "AUTOSCAN", kDisk, nullptr, "AutoScan %s%s"},
    {code_of(0x04, 0x0A), "AUTOFMT", kDisk, nullptr, "AutoFmt  %s%s"},
    {code_of(0x04, 0x0B), "DESELFMT", kDisk, nullptr, "DeselFmt %s%s"},
    {code_of(0x04, 0x0C), "STOPSCAN", kDisk, nullptr, "StopScan %s%s"},
    {code_of(0x04, 0x0D), "FAILSCAN", kDisk, nullptr, "FailScan %s%s"},
    {code_of(0x04, 0x0E), "FAILADD", kDisk, nullptr, "FailAdd  %s%s"},
    {code_of(0x04, 0x0F), "FAILDEL", kDisk, nullptr, "FailDel  %s%s"},
    {code_of(0x04, 0x10), "FAILFMT", kDisk, nullptr, "FailFmt  %s%s"},
    {code_of(0x04, 0x11), "PASSSCAN", kDisk, nullptr, "PassScan %s%s"},
    {code_of(0x05, 1), "PURGEDB", kConst, "NORMAL", "PurgeDB    Normal%s"},
    {code_of(0x05, 2), "PURGEDB", kConst, "EVENT", "PurgeDB     Event%s"},
    {code_of(0x06, 1), "DAYSTIME", kHex8, nullptr, "DayStime %08X%s"},
    {code_of(0x06, 2), "NIGSTIME", kHex8, nullptr, "NigStime %08X%s"},
    {code_of(0x06, 3), "WKDSCHED", kOnOff, nullptr, "WkdSched      %s%s"},
    {code_of(0x06, 4), "WKDSTIME", kHex8, nullptr, "WkdStime %08X%s"},
    {code_of(0x06, 5), "WKDETIME", kHex8, nullptr, "WkdEtime %08X%s"},
    {code_of(0x06, 6), "DAYETIME", kHex8, nullptr, "DayEtime %08X%s"},
    {code_of(0x06, 7), "NIGETIME", kHex8, nullptr, "NigEtime %08X%s"},
    {code_of(0x07, 1), "RECMODE", kHex8, nullptr, "RecMode  %08X%s"},
    {code_of(0x07, 2), "RECCFG", kSpecial, nullptr, "PresetCfg %7d%s"},
    {code_of(0x07, 3), "NORMPPS", kSpecial, nullptr, "NormPPS  %08X%s"},
    {code_of(0x07, 4), "NORMSIZE", kSpecial, nullptr, "NormSiz  %08X%s"},
    {code_of(0x07, 5), "EVTPPS", kSpecial, nullptr, "EventPPS %08X%s"},
    {code_of(0x07, 6), "EVTSIZE", kSpecial, nullptr, "EventSiz %08X%s"},
    {code_of(0x07, 7), "EVTACT", kSpecial, nullptr, "EventAct %08X%s"},
    {code_of(0x07, 8), "AUDIOREC", kOnOff, nullptr, "AudioRec      %s%s"},
    {code_of(0x07, 9), "CIRCULAR", kOnOff, nullptr, "Circular      %s%s"},
    {code_of(0x07, 0x0A), "EVTPART", kSpecial, nullptr, "EventPart %6d%%%s"},
    {code_of(0x07, 0x0B), "QORECORD", kSpecial, nullptr, "QoRecord %4dDays%s"},
    {code_of(0x07, 0x0C), "QORECORD", kSpecial, nullptr, "QoRecord  Day:%s%s"},
    {code_of(0x07, 0x0D), "QORECORD", kSpecial, nullptr, "QoRecord  Nig:%s%s"},
    {code_of(0x07, 0x0E), "QORECORD", kSpecial, nullptr, "QoRecord  Wkd:%s%s"},
    {code_of(0x07, 0x10), "EXTRECON", kSpecial, nullptr, "ExtRecOn     %04X%s"},
    {code_of(0x07, 0x20), "EXTRECOFF", kSpecial, nullptr, "ExtRecOff    %04X%s"},
    {code_of(0x07, 0x30), "QORECORD", kSpecial, nullptr, "QoRecord  Qty:%3d%s"},
    {code_of(0x07, 0x31), "QORECORD", kSpecial, nullptr, "QoRecord PPS:IDX%d%s"},
    {code_of(0x08, 1), "IPCAMNUM", kSpecial, nullptr, "IPcamNum       %2d%s"},
    {code_of(0x08, 2), "GUI", kSpecial, nullptr, "GUI             %d%s"},
    {code_of(0x08, 3), "--MENU--", kSpecial, nullptr, "MENU-%12.12s%s"},
    {code_of(0x08, 4), "-OPTION-", kSpecial, nullptr, "OPT->%12.12s%s"},
    {code_of(0x09, 1), "EXPORT", kSpecial, nullptr, "Export ChBit:%04X%s"},
    {code_of(0x09, 2), "SNAPSHOT", kSpecial, nullptr, "Snapshot     CH%02d%s"},
    {code_of(0x09, 3), "EXPORT", kConst, "SYSLOGS", "Export    Syslogs%s"},
    {code_of(0x09, 4), "S:", kSpecial, nullptr, " S:%02d%02d%02d  %02d%02d%02d%s"},
    {code_of(0x09, 5), "E:", kSpecial, nullptr, " E:%02d%02d%02d  %02d%02d%02d%s"},
    {code_of(0x09, 6), "PLAYBACK", kConst, "ENTRY", "PlayBack    Entry%s"},
    {code_of(0x09, 7), "PLAYBACK", kSpecial, nullptr, "PlayBack     CH%02d%s"},
    {code_of(0x09, 8), "S:", kSpecial, nullptr, " S:%02d%02d%02d  %02d%02d%02d%s"},
    {code_of(0x09, 9), "E:", kSpecial, nullptr, " E:%02d%02d%02d  %02d%02d%02d%s"},
    {code_of(0x09, 0x0A), "USB", kSpecial, nullptr, nullptr},
    {code_of(0xFF, 1), "SHUTDOWN", kConst, "APPEXIT", "Shutdown  AppExit%s"},
    {code_of(0xFF, 2), "SHUTDOWN", kConst, "PWROFF", "Shutdown   PwrOff%s"},
    {code_of(0xFF, 3), "SHUTDOWN", kConst, "REBOOT", "Shutdown   Reboot%s"},
    {code_of(0xFF, 4), "SHUTDOWN", kConst, "UPSPWRLOSS", nullptr},
};

// Linear search; null means the code has no row, which the list shows as raw hex and the line as
// no event text.
const Row* find_row(uint32_t code) {
  for (const Row& r : kRows)
    if (r.code == code) return &r;
  return nullptr;
}

// Indexed 0-6. Both rate tables must keep the same length, because rate_name() checks the index
// once for either.
const char* const kRates60[] = {"0", "1", "3.75", "7.5", "11.3", "15", "30"};
const char* const kRates50[] = {"0", "1", "3.13", "6.25", "9.38", "12.5", "25"};
const char* const kPresets[] = {"OFF", "BEST", "STANDARD", "EXTENDED", "EVTONLY",
                                "QORECORD", "512KDSL", "256KDSL", "128KDSL", "QUICKREC"};
// Must stay as long as kPresets: one bound, v > 9, guards both.
const char* const kPresetsAlt[] = {"EXPERT", "BESTQTY", "NORMQTY", "LOWQTY", "EVTONLY",
                                   "RECWIZ", "512KDSL", "256KDSL", "128KDSL", "QUICKREC"};
const char* const kEventActs[] = {"NON", "ALM", "MOT", "ALL"};
// Indexed by the stored day number less one, so day 1 gives "DAY" and day 2 "SUN".
const char* const kDays[] = {"DAY", "SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
const char* const kFormats[] = {"RAW", "AVI", "DRV"};

// Appends to a fixed column, never past its end.
void put(char* dst, size_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Writing starts at dst, so a second call on the same column replaces the first text; the
// converters rely on this to override a row's default name. Longer text is cut at cap - 1
// characters and still terminated.
void put(char* dst, size_t cap, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(dst, cap, fmt, ap);
  va_end(ap);
}

// Fields of a time already converted to displayed time (or shown as UTC):
// never the host's zone.
struct tm local_fields(uint32_t t) {
  struct tm tm {};
  time_t tt = static_cast<time_t>(t);
  gmtime_r(&tt, &tm);
  return tm;
}

// Displayed time of a stored UTC time.
uint32_t to_local(uint32_t t) {
  time_t tt = static_cast<time_t>(t);
  // The shift is made in place on a time_t, so the 32-bit log time is widened first and narrowed
  // again on return. The daylight-saving result is not needed here.
  DVR_ToLocalTime(&tt);
  return static_cast<uint32_t>(tt);
}

// Bit 0x10 of the date word gives year-month-day and wins over 0x20, month-day-year; with neither
// it is day-month-year. 5 March 2024 becomes 240305, 030524 or 050324. The prefix lets the "S:"
// and "E:" rows put a date in the name column.
void put_date(char* dst, size_t cap, const struct tm& tm, const char* prefix) {
  const uint32_t w = rd_be32(pCfg->raw, kCfgDateTime);
  const int y = tm.tm_year % 100, m = tm.tm_mon + 1, d = tm.tm_mday;
  if (w & 0x10)
    put(dst, cap, "%s%02d%02d%02d", prefix, y, m, d);
  else if (w & 0x20)
    put(dst, cap, "%s%02d%02d%02d", prefix, m, d, y);
  else
    put(dst, cap, "%s%02d%02d%02d", prefix, d, m, y);
}

void put_time(char* dst, size_t cap, const struct tm& tm, bool twelve) {
  if (!twelve) {
    put(dst, cap, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return;
  }
  // Hours 0 and 12 both leave 0 here and are shown as 12: 00:05:09 gives "AM120509" and 13:05:09
  // gives "PM010509".
  const int h = tm.tm_hour % 12;
  put(dst, cap, "%s%02d%02d%02d", tm.tm_hour < 12 ? "AM" : "PM", h == 0 ? 12 : h, tm.tm_min,
      tm.tm_sec);
}

// Any non-zero vstd selects kRates50.
bool pal() { return DVR_GetStateDesc()->vstd != 0; }
// Bit 0 of the brand attributes selects kPresetsAlt and the "RECWIZ" name. With the default row it
// is clear.
bool brand_alt() { return g_ops.DVR_GetBrandAttr() & 1; }

std::string channel_part(uint32_t v) {
  // Bits 16-23 carry the channel: 0 adds nothing, 255 means all, and other values are printed as
  // they are, without adding one.
  const uint32_t ch = (v >> 16) & 0xFF;
  if (ch == 255) return "/ALL";
  if (ch == 0) return "";
  return "/CH" + std::to_string(ch);
}

std::string rate_name(uint32_t idx, bool with_channel, uint32_t v) {
  // An index past the tables is shown as a number and loses its channel. Otherwise, with kRates60,
  // v = 0x00030005 has index 5 and channel 3 and gives "15/CH3".
  if (idx > 6) return "IDX" + std::to_string(idx);
  std::string s = (pal() ? kRates50 : kRates60)[idx];
  return with_channel ? s + channel_part(v) : s;
}

// " ON" is padded to the width of "OFF", so the fixed-width lines stay aligned.
const char* on_off(uint32_t v) { return v ? " ON" : "OFF"; }

const char* option_name(const OptDesc* o) {
  // Brand 14 takes its labels from slot 22, other brands from slot 0. A missing node, label array
  // or label gives an empty string rather than a null pointer, since the result goes to %s.
  const int lang = DVR_GetStateDesc()->brand_id == 14 ? 22 : 0;
  return (o && o->label && o->label[lang]) ? o->label[lang] : "";
}

// A menu item's value as text.
std::string option_value(const OptDesc& o, uint32_t v) {
  char text[64];
  // text is not initialised, so the installed routine must terminate it even when it has nothing
  // to print.
  g_ops.OptValueText(&o, v, text, sizeof text);
  return text;
}

std::string upgrade_version(uint32_t v) {
  char s[5];
  // The four characters are packed high byte first. Taking each modulo 128 drops bit 7, which in
  // the top byte is the failure flag: 0xB12E3035 gives "1.05", the same as 0x312E3035. A zero byte
  // ends the text early.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(((v >> (24 - 8 * i)) & 0xFF) % 128);
  s[4] = '\0';
  return s;
}

bool is_kbug(uint32_t v) { return v == 0x4B425547; }  // "KBUG"

}  // namespace

// Returns the live table, not a copy: a row set through it is used from the next conversion on.
tSyslogTextOps* SyslogText_Ops() { return &g_ops; }
void SyslogText_ResetOps() { g_ops = kDefaultOps; }

int Syslog_ConvertSyslogToListItemStr(tSysLogEntry* entry, tSysLogListItem* item) {
  if (!entry || !item) return -1;
  // Clearing the item first means a column that no branch writes reads as an empty string.
  memset(item, 0, sizeof(*item));
  const uint32_t code = entry->code, v = entry->value;
  const uint8_t src = entry->source;

  if (src < 16) {
    // Sources 0-15 are user indexes into the configuration. The precision of 15 bounds the read as
    // well, so a name without a terminator does not run on.
    const char* name = reinterpret_cast<const char*>(pCfg->raw + CFG_UserNameOff(src));
    put(item->source, sizeof(item->source), "%.*s", 15, name);
  } else if (src >= kSysLogSrcTag) {
    // The source byte is itself the first character of a tag, so up to four bytes are read from
    // its address on and the fields that follow it in the entry belong to the text.
    put(item->source, sizeof(item->source), "%.4s", reinterpret_cast<const char*>(&entry->source));
  } else {
    const char* const fixed[] = {"OLD", "SYSTEM", "NONE", "OFF"};
    // src is at least 16 here, so the index starts at 0; 16 to 19 have names.
    put(item->source, sizeof(item->source), "%s", src <= 19 ? fixed[src - 16] : "UNKNOWN");
  }

  const uint32_t t = to_local(entry->time);
  // The converted time replaces the stored one, so an entry must be passed here once: a second
  // call would add the zone offset again.
  entry->time = t;
  const struct tm tm = local_fields(t);
  // The clock column needs both the 12-hour bit and the GUI flag.
  const bool twelve = (rd_be32(pCfg->raw, kCfgDateTime) & 0x100) &&
                      (rd_be32(pCfg->raw, kCfgSysFlags) & kSysFlagGui);
  put_date(item->date, sizeof(item->date), tm, "");
  put_time(item->time, sizeof(item->time), tm, twelve);

  char* name = item->name;
  char* val = item->value;
  const size_t nc = sizeof(item->name), vc = sizeof(item->value);
  const Row* row = find_row(code);
  // Option changes are tried before the missing row is handled, as no row has class 0xFE. Code
  // 0xFE000005 shows the value of option 5; without such an option the code falls through to the
  // hex form below.
  if ((code >> 24) == 0xFE) {
    const OptDesc* o = GetOptPtr(static_cast<int>(code & 0xFFFFFF));
    if (o) {
      put(name, nc, "--ITEM--");
      put(val, vc, "%s", option_value(*o, v).c_str());
      return 0;
    }
  }
  if (!row) {
    put(name, nc, "%08X", code);
    put(val, vc, "%08X", v);
    // The wider mask keeps bit 24, so 0x02000009 is looked up as option 9 while 0x01000009 is not.
    // A hit changes the name; the value stays in hex.
    if (GetOptPtr(static_cast<int>(code & 0x1FFFFFF))) put(name, nc, "--ITEM--");
    return 0;
  }
  put(name, nc, "%s", row->name);
  switch (row->form) {
    case kConst: put(val, vc, "%s", row->text); return 0;
    // The comparison is signed, so 0 and values with the top bit set are all shown as 1.
    case kCounter: put(val, vc, "%8d", static_cast<int32_t>(v) < 1 ? 1 : static_cast<int32_t>(v)); return 0;
    case kHex8: put(val, vc, "%08X", v); return 0;
    case kOnOff: put(val, vc, "%s", on_off(v)); return 0;
    case kDisk: {
      char disk[16];
      const int kind = system_log_dev_name(v, disk, nullptr);
      // This marker stands in place of a disk value and counts only for the I/O error code, so the
      // disk text just built is dropped.
      if (code == code_of(0x04, 5) && is_kbug(v)) {
        put(val, vc, "KERNERR");
        return 0;
      }
      // Kind 3 is the network store. Rows without a NAS name keep the ordinary one.
      if (kind == 3 && row->nas_name) put(name, nc, "%s", row->nas_name);
      put(val, vc, "%s", disk);
      return 0;
    }
    case kSpecial: break;
  }

  const bool alt = brand_alt();
  switch (code) {
    // Two 16-bit halves: 0x0003000C gives "03/12".
    case code_of(0x00, 7): put(val, vc, "%02d/%02d", v >> 16, v & 0xFFFF); break;
    case code_of(0x01, 1): {
      // Unlike the date column, this is year/month/day whatever the configuration says, and the
      // value is not shifted to display time.
      const struct tm d = local_fields(v);
      put(val, vc, "%02d/%02d/%02d", d.tm_year % 100, d.tm_mon + 1, d.tm_mday);
      break;
    }
    case code_of(0x01, 2): {
      const struct tm d = local_fields(v);
      put(val, vc, "%02d:%02d:%02d", d.tm_hour, d.tm_min, d.tm_sec);
      break;
    }
    case code_of(0x01, 0x100001): {
      // The top byte is the day and the low 24 bits are seconds since midnight: 0x03007080 is day
      // 3 and 28800 seconds, so "MON 08:00". Day 0 or a day above 8 reads as disabled.
      const uint32_t day = v >> 24;
      if (day == 0 || day > 8) {
        put(val, vc, "DISABLED");
      } else {
        const struct tm d = local_fields(v & 0xFFFFFF);
        put(val, vc, "%s %02d:%02d", kDays[day - 1], d.tm_hour, d.tm_min);
      }
      break;
    }
    case code_of(0x03, 1):
      // All ones means no version is known. It must be tested first, since its top bit would
      // otherwise read as a failed upgrade.
      if (v == 0xFFFFFFFFu)
        put(val, vc, "SOFTWARE");
      else
        put(val, vc, "SW%s%s", upgrade_version(v).c_str(), (v & 0x80000000u) ? "NG" : "OK");
      break;
    case code_of(0x07, 2):
      if (v > 9)
        put(val, vc, "IDX%d", static_cast<int32_t>(v));
      else
        put(val, vc, "%s", (alt ? kPresetsAlt : kPresets)[v]);
      break;
    case code_of(0x07, 3):
    case code_of(0x07, 5): put(val, vc, "%s", rate_name(v & 0xFFFF, true, v).c_str()); break;
    case code_of(0x07, 4):
    // The low half is the size and the channel sits above it: 0x00FF0200 gives "512K/ALL".
    case code_of(0x07, 6): put(val, vc, "%dK%s", v & 0xFFFF, channel_part(v).c_str()); break;
    case code_of(0x07, 7):
      // Only the low half is the index: 0x00020002 gives "MOT/CH2".
      if ((v & 0xFFFF) > 3)
        put(val, vc, "IDX%d", v & 0xFFFF);
      else
        put(val, vc, "%s%s", kEventActs[v & 0xFFFF], channel_part(v).c_str());
      break;
    case code_of(0x07, 0x0A): put(val, vc, "%06d%%", static_cast<int32_t>(v)); break;
    case code_of(0x07, 0x0B): put(val, vc, "%4dDAYS", static_cast<int32_t>(v)); break;
    case code_of(0x07, 0x0C): put(val, vc, "DAY:%s", on_off(v)); break;
    case code_of(0x07, 0x0D): put(val, vc, "NIG:%s", on_off(v)); break;
    case code_of(0x07, 0x0E): put(val, vc, "WKD:%s", on_off(v)); break;
    case code_of(0x07, 0x10):
    case code_of(0x07, 0x20): put(val, vc, "%04X", v); break;
    case code_of(0x07, 0x30): put(val, vc, "%dKB", static_cast<int32_t>(v)); break;
    case code_of(0x07, 0x31):
      if (v > 6)
        put(val, vc, "IDX%d", static_cast<int32_t>(v));
      else
        put(val, vc, "%sPPS", rate_name(v, false, v).c_str());
      break;
    case code_of(0x08, 1):
    case code_of(0x08, 2): put(val, vc, "%d", static_cast<int32_t>(v)); break;
    case code_of(0x08, 3):
    case code_of(0x08, 4): {
      const OptDesc* o = GetOptPtr(static_cast<int>(v));
      // Without a node the value column stays empty from the initial clearing, and the call still
      // returns 0.
      if (!o)
        COM_DBG("NULL Ptr!!\n");
      else
        put(val, vc, "%s", option_name(o));
      break;
    }
    case code_of(0x09, 1): {
      std::string s = "CH:";
      // Channels are zero-based hex with no separator, so bits 0, 1 and 16 give "CH:0110". A full
      // mask would need 51 characters and is cut to the 35 the column holds.
      for (int ch = 0; ch < 32; ++ch)
        if (v & (1u << ch)) {
          char hex[4];
          snprintf(hex, sizeof(hex), "%X", ch);
          s += hex;
        }
      put(val, vc, "%s", s.c_str());
      break;
    }
    case code_of(0x09, 2):
    // The stored channel counts from 0 and the shown one from 1.
    case code_of(0x09, 7): put(val, vc, "CH%02d", static_cast<int32_t>(v + 1)); break;
    case code_of(0x09, 4):
    case code_of(0x09, 5):
    case code_of(0x09, 8):
    case code_of(0x09, 9): {
      // The value is itself a time: shown as display time, 12-hour by the date word alone.
      const uint32_t vt = to_local(v);
      // The value is overwritten like the entry's time, so it too must be converted just once.
      entry->value = vt;
      const struct tm d = local_fields(vt);
      put_date(name, nc, d, row->name);
      put_time(val, vc, d, rd_be32(pCfg->raw, kCfgDateTime) & 0x100);
      break;
    }
    case code_of(0x09, 0x0A): {
      // Values up to 15 mean USB; a larger one means disk, and the top four bits are masked off
      // before the format is read. So 1 gives USB and "AVI", 0x10000001 gives DISK and "AVI".
      put(name, nc, "%s", v <= 15 ? "USB" : "DISK");
      const uint32_t f = v & 0x0FFFFFFF;
      put(val, vc, "%s", f < 3 ? kFormats[f] : "ORIGINAL");
      break;
    }
  }
  // Comes after the switch so that it replaces the row's "QORECORD". The range test works because
  // these codes share class 0x07 and have consecutive numbers.
  if (alt && ((code >= code_of(0x07, 0x0B) && code <= code_of(0x07, 0x0E)) ||
              code == code_of(0x07, 0x30) || code == code_of(0x07, 0x31)))
    put(name, nc, "RECWIZ");
  return 0;
}

namespace {

const char* const kFixedTags[] = {"OLD-", "SYS-", "NONE", "OFF-"};

// Follows the source ranges of the list converter, but cuts each text to four characters plus the
// terminator.
void line_tag(const tSysLogEntry& e, char tag[5]) {
  const uint8_t src = e.source;
  if (src < 16)
    snprintf(tag, 5, "%.4s",
             reinterpret_cast<const char*>(pCfg->raw + CFG_UserNameOff(src)));
  else if (src >= kSysLogSrcTag)
    snprintf(tag, 5, "%.4s", reinterpret_cast<const char*>(&e.source));
  else
    snprintf(tag, 5, "%s", src <= 19 ? kFixedTags[src - 16] : "UKN-");
}

// The event text of a line; false when the code has none.
bool line_event(const tSysLogEntry& e, char* out, size_t cap, const char* eol) {
  const uint32_t code = e.code, v = e.value;
  const int32_t sv = static_cast<int32_t>(v);
  if ((code >> 24) == 0xFE) {
    const OptDesc* o = GetOptPtr(static_cast<int>(code & 0xFFFFFF));
    if (!o) return false;
    // Pads or cuts the value to the 17 columns of the table's own event texts.
    put(out, cap, "%17.17s%s", option_value(*o, v).c_str(), eol);
    return true;
  }
  const Row* row = find_row(code);
  // AUTOBOOT, USB and UPSPWRLOSS have rows but no line format, so they end here like unknown
  // codes.
  if (!row || !row->line) return false;
  // The formats are the table's own; each case passes the arguments its row expects.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const char* f = row->line;
  // The format check is off for these calls, so a row whose format disagrees with its form would
  // compile without a warning and misread its arguments.
  switch (row->form) {
    case kConst: put(out, cap, f, eol); return true;
    case kCounter: put(out, cap, f, sv < 1 ? 1 : sv, eol); return true;
    case kHex8: put(out, cap, f, v, eol); return true;
    case kOnOff: put(out, cap, f, on_off(v), eol); return true;
    case kDisk: {
      char disk[16];
      const int kind = system_log_dev_name(v, disk, nullptr);
      if (code == code_of(0x04, 5) && is_kbug(v))
        put(out, cap, "DiskIOER  KernErr%s", eol);
      else
        put(out, cap, kind == 3 && row->nas_line ? row->nas_line : f, disk, eol);
      return true;
    }
    case kSpecial: break;
  }
  // The value is broken down as it stands. A start or end time therefore appears in display time
  // only if the list converter has already rewritten the entry.
  const struct tm d = local_fields(v);
  switch (code) {
    case code_of(0x00, 7): put(out, cap, f, v >> 16, v & 0xFFFF, eol); break;
    case code_of(0x01, 1): put(out, cap, f, d.tm_year % 100, d.tm_mon + 1, d.tm_mday, eol); break;
    case code_of(0x01, 2): put(out, cap, f, d.tm_hour, d.tm_min, d.tm_sec, eol); break;
    case code_of(0x03, 1):
      // This text has no conversion for a version, so the known-version cases use formats of their
      // own instead of the row's.
      if (v == 0xFFFFFFFFu)
        put(out, cap, " Upgrade Software%s", eol);
      else
        put(out, cap, (v & 0x80000000u) ? " Upgrade SW%sNG%s" : " Upgrade SW%sOK%s",
            upgrade_version(v).c_str(), eol);
      break;
    case code_of(0x07, 0x0C):
    case code_of(0x07, 0x0D):
    case code_of(0x07, 0x0E): put(out, cap, f, on_off(v), eol); break;
    case code_of(0x08, 3):
    case code_of(0x08, 4): {
      const OptDesc* o = GetOptPtr(sv);
      // Returning before any output leaves the caller's event text empty.
      if (!o) return false;
      put(out, cap, f, option_name(o), eol);
      break;
    }
    case code_of(0x09, 2):
    case code_of(0x09, 7): put(out, cap, f, sv + 1, eol); break;
    case code_of(0x09, 4):
    case code_of(0x09, 5):
    case code_of(0x09, 8):
    case code_of(0x09, 9):
      put(out, cap, f, d.tm_year % 100, d.tm_mon + 1, d.tm_mday, d.tm_hour, d.tm_min, d.tm_sec,
          eol);
      break;
    // The whole word is passed, channel bits included: a rate value of 0x00030005 prints as
    // "NormPPS  00030005", where the list would split it.
    default: put(out, cap, f, v, eol); break;  // one number: "%d", "%08X", "%04X" ...
  }
#pragma GCC diagnostic pop
  return true;
}

}  // namespace

int Syslog_ConvertSyslogToLineStr(const tSysLogEntry* entry, char* buf, size_t size,
                                  const char* eol) {
  // buf is left untouched in this case, so the caller must not print it after a 0 from bad
  // arguments.
  if (!entry || !buf || size == 0) return 0;
  if (!eol) eol = "";
  char tag[5];
  line_tag(*entry, tag);
  const struct tm tm = local_fields(entry->time);
  // Starts empty because line_event() may write nothing, and its result is not checked. The
  // end-of-line text is added inside the event formats, so it takes part of these 96 bytes.
  char event[96] = "";
  line_event(*entry, event, sizeof(event), eol);
  int n = snprintf(buf, size, "%4s %02d%02d%02d %02d%02d%02d %s", tag, tm.tm_year % 100,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, event);
  if (n < 0) return 0;
  // snprintf returns the length it wanted, not what fitted. A usual line is 19 characters of tag
  // and time plus 17 of event, 36 before eol; with size 10 the result is 9.
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}
