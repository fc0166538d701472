// ctest-labels: syslog
#include "common/syslog_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"

// A small menu tree and brand table for the texts.
namespace {
// Tests write this word and BrandAttr() returns it to the text code through the ops table, so a
// brand can change in mid-test without setting the op again.
uint32_t g_brand_attr = 0;
uint32_t BrandAttr() { return g_brand_attr; }
// One name per language. Only index 0 and index 22 are filled, so a test has to stay with settings
// that select one of these two; brand_id 14 leads to "Aufnahme".
const char* const kNames10[kOptNameLanguages] = {"Record Setup", nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, "Aufnahme"};
// "ON " is padded so that both entries take four bytes with their terminator, which puts OFF at
// byte 4. The width of 3 set in Value() matches this.
char kList[] = "ON \0OFF";
// Each entry fills eight bytes, as kTableLen says: AUTO with four zeros, and MANUAL with the
// written zero plus the literal's own terminator.
char kTable[] = "AUTO\0\0\0\0MANUAL\0";
char kText[] = "hello";
int32_t kTableLen[2] = {8, 8};
// The descriptor starts zeroed, so fields not set here stay 0 or null. count and vec are only
// needed for a table whose entries have their own lengths.
OptDesc Value(int id, uint32_t argtype, char* optlist, int last, int count = 0,
              int32_t* vec = nullptr) {
  OptDesc o{};
  o.kind = kOptValue;
  o.id = id;
  o.v.argtype = argtype;
  o.v.optlist = optlist;
  o.v.arg_max = last;
  o.v.width = 3;
  o.v.count = count;
  o.v.arg_vec = vec;
  return o;
}
// Codes 0x08000003 and 0x08000004 carry a menu id as their value: 10 finds this entry and shows
// "Record Setup", while 999 is not registered and gives an empty text.
OptDesc g_menu = [] {
  OptDesc o{};
  o.kind = kOptSubmenu;
  o.id = 10;
  o.label = kNames10;
  return o;
}();
// The low part of a 0xFE code is the option id in hex: 0xFE000014 means 20 and 0xFE000016 means
// 22. 0xFE00001E means 30, which is missing here, so that entry shows its raw code and value.
OptDesc g_opts[] = {
    Value(20, ARGTYPE_INT, nullptr, 0),
    Value(21, ARGTYPE_YESNO, kList, 1),
    Value(22, ARGTYPE_VIRTKB, kTable, 0, 2, kTableLen),
    Value(23, ARGTYPE_TEXT, kText, 0),
};
// The table keeps pointers to these objects and no copies, so they have to stay alive as long as
// they are registered. They are globals for that reason, and TearDown() empties the slots.
void FillOptions() {
  SetOptArray(&g_menu);
  for (OptDesc& o : g_opts) SetOptArray(&o);
}
}  // namespace

namespace {

constexpr uint32_t kMidnight = 1336521600;  // 2012-05-09 00:00:00 UTC
// 309 seconds are 5 minutes and 9 seconds. A list item adds the zone's hour to the entry time, a
// line does not. The same entry therefore reads 000509 on the 9th in the list and 230509 on the
// 8th in the line.
constexpr uint32_t kShown = kMidnight + 309;  // 00:05:09 as displayed
constexpr uint32_t kOffset = 3600;            // zone index 27

// The converters read the global configuration, the state descriptor, the ops table and the option
// array. SetUp() puts all four into a known state before each test, so a test may change them
// freely and does not depend on the one before.
class SyslogTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // tzset() makes the C library take up the new TZ value, so the expected texts do not depend on
    // the time zone of the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    memset(pCfg->raw, 0, sizeof(pCfg->raw));
    // This index stands for the one hour in kOffset. The two must change together, or the list
    // times in the tables no longer match.
    pCfg->raw[2933] = 27;
    // Names lie 34 bytes apart, so this fills slot 3, at byte 3342. An entry with source 3 then
    // shows "installer".
    strcpy(reinterpret_cast<char*>(pCfg->raw + 3236 + 3 * 34 + 4), "installer");
    DVR_GetStateDesc()->vstd = 0;
    DVR_GetStateDesc()->brand_id = 0;
    g_brand_attr = 0;
    FillOptions();
    SyslogText_Ops()->DVR_GetBrandAttr = BrandAttr;
  }
  void TearDown() override {
    // Without this, an op set by one test, such as the lambda for option values, would stay in
    // place for later users of the table.
    SyslogText_ResetOps();
    for (OptDesc*& o : OptArray) o = nullptr;
  }
  static tSysLogEntry Entry(uint32_t code, uint32_t value, uint8_t source = kSysLogSrcSystem) {
    tSysLogEntry e{};
    // Stored one hour early, so that the list conversion, which adds the zone offset, arrives at
    // kShown.
    e.time = kShown - kOffset;
    e.code = code;
    e.value = value;
    e.source = source;
    return e;
  }
  // The entry is taken by value because the conversion rewrites its time. The caller's copy stays
  // as it was and can be converted again.
  static tSysLogListItem Item(tSysLogEntry e) {
    tSysLogListItem it;
    EXPECT_EQ(Syslog_ConvertSyslogToListItemStr(&e, &it), 0);
    return it;
  }
  // The event text after the 19-character prefix.
  static std::string Line(tSysLogEntry e) {
    char buf[128];
    int n = Syslog_ConvertSyslogToLineStr(&e, buf, sizeof(buf), "\n");
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    // The prefix is a tag of four, a date of six and a time of six, each followed by a space: 15 +
    // 3 + 1 = 19 characters in all. A code without event text still writes this prefix, without
    // the line end; with a shorter result substr() would throw.
    return std::string(buf).substr(19);
  }
};

struct TextCase {
  uint32_t code, value;
  // Goes into vstd, which selects the frame rate names: index 5 of NORMPPS reads 15 with 0 and
  // 12.5 with 1.
  int pal;
  // The name can depend on the value as well as the code: 0x04000001 is DISKADD for 3 but NASADD
  // for 0x100. For 0x09000004 it even holds a date.
  const char* name;
  // The list column has its own wording, so it cannot be derived from the line: value 1 of
  // 0x07000002 is BEST here and a plain 1 there.
  const char* value_text;
  const char* line;  // event text of the line, "" for none
};

// Several rows pin how a value is unpacked. For 0x00000007 the halves 2 and 3 give "02/03". For
// 0x01100001 the top byte picks the day and the rest is seconds, 27000 being 07:30. For 0x03000001
// the bytes are ASCII digits, and a set top bit turns OK into NG. For 0x09000001 each bit is a
// channel, so 0x13 gives "CH:014", while 0x09000002 counts from one and shows 4 as CH05. Dates in
// 0x01000001 are shown without the zone hour, those in 0x09000004 get it in the list only.
const TextCase kCases[] = {
    {0x00000001, 0xFFFFFFFF, 0, "BOOT", "PWRON", "  Boot      PwrOn\n"},
    {0x00000002, 0, 0, "PWRFAIL", "       1", " PwrFail        1\n"},
    {0x00000003, 0xFFFFFFFF, 0, "BOOT", "REBOOT", "  Boot     Reboot\n"},
    {0x00000004, 5, 0, "HARDWDOG", "       5", "HardWdog        5\n"},
    {0x00000005, 2, 0, "UKNOWRST", "       2", "UnknowRst       2\n"},
    {0x00000006, 3, 0, "FORCERST", "       3", "ForceRst        3\n"},
    {0x00000007, 0x00020003, 0, "BURNIN", "02/03", "BurnIn  Unkn02/03\n"},
    {0x00000008, 1, 0, "SOFTWDOG", "       1", "SoftWdog        1\n"},
    {0x01000001, kShown, 0, "CHGDATE", "12/05/09", "ChgDate  12/05/09\n"},
    {0x01000002, kShown, 0, "CHGTIME", "00:05:09", "ChgTime  00:05:09\n"},
    {0x01000003, 1, 0, "DST", " ON", "DstSwitch      ON\n"},
    {0x01000004, 0xAB, 0, "DSTSTIME", "000000AB", "DstStime 000000AB\n"},
    {0x01000005, 0xAB, 0, "DSTETIME", "000000AB", "DstEtime 000000AB\n"},
    {0x01100001, (2u << 24) | 27000, 0, "AUTOBOOT", "SUN 07:30", ""},
    {0x01100001, 0, 0, "AUTOBOOT", "DISABLED", ""},
    {0x02000001, 0x1234, 0, "ADMINPWD", "00001234", "AdminPwd 00001234\n"},
    {0x02000002, 0x1234, 0, "USERPWD", "00001234", " UserPwd 00001234\n"},
    {0x02000003, 0x7F000002, 0, "PWDGUESS", "7F000002", "PwdGuess 7F000002\n"},
    {0x03000001, 0xFFFFFFFF, 0, "UPGRADE", "SOFTWARE", " Upgrade Software\n"},
    {0x03000001, 0x31323334, 0, "UPGRADE", "SW1234OK", " Upgrade SW1234OK\n"},
    {0x03000001, 0xB1323334, 0, "UPGRADE", "SW1234NG", " Upgrade SW1234NG\n"},
    {0x03000002, 0, 0, "UPGRADE", "BOOTLOAD", "Upgrade Bootload.\n"},
    {0x04000001, 3, 0, "DISKADD", "INTDEV03", " DiskAdd INTDEV03\n"},
    {0x04000001, 0x100, 0, "NASADD", "00000100", "  NasAdd 00000100\n"},
    {0x04000002, 0xFFFFFF02, 0, "DISKDEL", "EXTDEV02", " DiskDel EXTDEV02\n"},
    {0x04000002, 0x100, 0, "NASDEL", "00000100", "  NasDel 00000100\n"},
    {0x04000003, 1, 0, "DISKSCAN", "INTDEV01", "DiskScan INTDEV01\n"},
    {0x04000003, 0x100, 0, "NASSCAN", "00000100", " NasScan 00000100\n"},
    {0x04000004, 1, 0, "DISKFMT", "INTDEV01", "DiskFmt INTDEV01\n"},
    {0x04000004, 0x100, 0, "NASFMT", "00000100", " NasFmt 00000100\n"},
    {0x04000005, 0xFFFFFFFF, 0, "DISKIOER", "UNKW-DEV", "DiskIOER UNKW-DEV\n"},
    {0x04000005, 0x4B425547, 0, "DISKIOER", "KERNERR", "DiskIOER  KernErr\n"},
    {0x04000005, 0x100, 0, "NASIOERR", "00000100", "NasIOERR 00000100\n"},
    {0x04000006, 0x2D, 0, "OVERHEAT", "0000002D", "OverHeat 0000002D\n"},
    {0x04000007, 0x2D, 0, "COOLDOWN", "0000002D", "CoolDown 0000002D\n"},
    {0x04000008, 1, 0, "LEVELFMT", "INTDEV01", "LevelFmt INTDEV01\n"},
    {0x04000008, 0x100, 0, "NASLFMT", "00000100", " NasLFmt 00000100\n"},
    {0x04000009, 0x100, 0, "AUTOSCAN", "00000100", "AutoScan 00000100\n"},
    {0x0400000A, 1, 0, "AUTOFMT", "INTDEV01", "AutoFmt  INTDEV01\n"},
    {0x0400000B, 1, 0, "DESELFMT", "INTDEV01", "DeselFmt INTDEV01\n"},
    {0x0400000C, 1, 0, "STOPSCAN", "INTDEV01", "StopScan INTDEV01\n"},
    {0x0400000D, 1, 0, "FAILSCAN", "INTDEV01", "FailScan INTDEV01\n"},
    {0x0400000E, 1, 0, "FAILADD", "INTDEV01", "FailAdd  INTDEV01\n"},
    {0x0400000F, 1, 0, "FAILDEL", "INTDEV01", "FailDel  INTDEV01\n"},
    {0x04000010, 1, 0, "FAILFMT", "INTDEV01", "FailFmt  INTDEV01\n"},
    {0x04000011, 1, 0, "PASSSCAN", "INTDEV01", "PassScan INTDEV01\n"},
    {0x05000001, 0, 0, "PURGEDB", "NORMAL", "PurgeDB    Normal\n"},
    {0x05000002, 0, 0, "PURGEDB", "EVENT", "PurgeDB     Event\n"},
    {0x06000001, 0x10, 0, "DAYSTIME", "00000010", "DayStime 00000010\n"},
    {0x06000002, 0x10, 0, "NIGSTIME", "00000010", "NigStime 00000010\n"},
    {0x06000003, 0, 0, "WKDSCHED", "OFF", "WkdSched      OFF\n"},
    {0x06000004, 0x10, 0, "WKDSTIME", "00000010", "WkdStime 00000010\n"},
    {0x06000005, 0x10, 0, "WKDETIME", "00000010", "WkdEtime 00000010\n"},
    {0x06000006, 0x10, 0, "DAYETIME", "00000010", "DayEtime 00000010\n"},
    {0x06000007, 0x10, 0, "NIGETIME", "00000010", "NigEtime 00000010\n"},
    {0x07000001, 0x11, 0, "RECMODE", "00000011", "RecMode  00000011\n"},
    {0x07000002, 1, 0, "RECCFG", "BEST", "PresetCfg       1\n"},
    {0x07000002, 12, 0, "RECCFG", "IDX12", "PresetCfg      12\n"},
    {0x07000003, 0x00FF0004, 0, "NORMPPS", "11.3/ALL", "NormPPS  00FF0004\n"},
    {0x07000003, 0x00FF0004, 1, "NORMPPS", "9.38/ALL", "NormPPS  00FF0004\n"},
    {0x07000003, 0x00FF0005, 0, "NORMPPS", "15/ALL", "NormPPS  00FF0005\n"},
    {0x07000003, 0x00FF0005, 1, "NORMPPS", "12.5/ALL", "NormPPS  00FF0005\n"},
    {0x07000003, 0x00030009, 0, "NORMPPS", "IDX9", "NormPPS  00030009\n"},
    {0x07000004, 0x00020100, 0, "NORMSIZE", "256K/CH2", "NormSiz  00020100\n"},
    {0x07000005, 3, 0, "EVTPPS", "7.5", "EventPPS 00000003\n"},
    {0x07000005, 3, 1, "EVTPPS", "6.25", "EventPPS 00000003\n"},
    {0x07000006, 128, 0, "EVTSIZE", "128K", "EventSiz 00000080\n"},
    {0x07000007, 0x00FF0001, 0, "EVTACT", "ALM/ALL", "EventAct 00FF0001\n"},
    {0x07000007, 5, 0, "EVTACT", "IDX5", "EventAct 00000005\n"},
    {0x07000008, 1, 0, "AUDIOREC", " ON", "AudioRec       ON\n"},
    {0x07000009, 0, 0, "CIRCULAR", "OFF", "Circular      OFF\n"},
    {0x0700000A, 50, 0, "EVTPART", "000050%", "EventPart     50%\n"},
    {0x0700000B, 30, 0, "QORECORD", "  30DAYS", "QoRecord   30Days\n"},
    {0x0700000C, 1, 0, "QORECORD", "DAY: ON", "QoRecord  Day: ON\n"},
    {0x0700000D, 0, 0, "QORECORD", "NIG:OFF", "QoRecord  Nig:OFF\n"},
    {0x0700000E, 1, 0, "QORECORD", "WKD: ON", "QoRecord  Wkd: ON\n"},
    {0x07000010, 0x1F, 0, "EXTRECON", "001F", "ExtRecOn     001F\n"},
    {0x07000020, 0x1F, 0, "EXTRECOFF", "001F", "ExtRecOff    001F\n"},
    {0x07000030, 512, 0, "QORECORD", "512KB", "QoRecord  Qty:512\n"},
    {0x07000031, 6, 1, "QORECORD", "25PPS", "QoRecord PPS:IDX6\n"},
    {0x07000031, 9, 0, "QORECORD", "IDX9", "QoRecord PPS:IDX9\n"},
    {0x08000001, 4, 0, "IPCAMNUM", "4", "IPcamNum        4\n"},
    {0x08000002, 1, 0, "GUI", "1", "GUI             1\n"},
    {0x08000003, 10, 0, "--MENU--", "Record Setup", "MENU-Record Setup\n"},
    {0x08000004, 10, 0, "-OPTION-", "Record Setup", "OPT->Record Setup\n"},
    {0x08000004, 999, 0, "-OPTION-", "", ""},
    {0x09000001, 0x13, 0, "EXPORT", "CH:014", "Export ChBit:0013\n"},
    {0x09000002, 4, 0, "SNAPSHOT", "CH05", "Snapshot     CH05\n"},
    {0x09000003, 0, 0, "EXPORT", "SYSLOGS", "Export    Syslogs\n"},
    {0x09000004, kShown - kOffset, 0, "S:090512", "000509", " S:120508  230509\n"},
    {0x09000005, kShown - kOffset, 0, "E:090512", "000509", " E:120508  230509\n"},
    {0x09000006, 0, 0, "PLAYBACK", "ENTRY", "PlayBack    Entry\n"},
    {0x09000007, 0, 0, "PLAYBACK", "CH01", "PlayBack     CH01\n"},
    {0x09000008, kShown - kOffset, 0, "S:090512", "000509", " S:120508  230509\n"},
    {0x09000009, kShown - kOffset, 0, "E:090512", "000509", " E:120508  230509\n"},
    {0x0900000A, 3, 0, "USB", "ORIGINAL", ""},
    {0x0900000A, 0x10000001, 0, "DISK", "AVI", ""},
    {0xFF000001, 0, 0, "SHUTDOWN", "APPEXIT", "Shutdown  AppExit\n"},
    {0xFF000002, 0, 0, "SHUTDOWN", "PWROFF", "Shutdown   PwrOff\n"},
    {0xFF000003, 0, 0, "SHUTDOWN", "REBOOT", "Shutdown   Reboot\n"},
    {0xFF000004, 0, 0, "SHUTDOWN", "UPSPWRLOSS", ""},
    {0xFE000014, 42, 0, "--ITEM--", "", "                 \n"},  // no kinds table yet
    {0xFE00001E, 7, 0, "FE00001E", "00000007", ""},
    {0x0A000001, 5, 0, "0A000001", "00000005", ""},
    {0x0A000014, 5, 0, "--ITEM--", "00000005", ""},
};

TEST_F(SyslogTextTest, EveryCode) {
  for (const TextCase& c : kCases) {
    // Names the row in a failure message, since all rows share the same checks. The hex setting
    // also holds for the value, which matches how most codes are written in the table.
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << c.value << " pal " << c.pal);
    // Has to be set before the conversions, as both read the state descriptor while they build
    // their text.
    DVR_GetStateDesc()->vstd = static_cast<uint8_t>(c.pal);
    tSysLogListItem it = Item(Entry(c.code, c.value));
    EXPECT_STREQ(it.name, c.name);
    EXPECT_STREQ(it.value, c.value_text);
    EXPECT_EQ(Line(Entry(c.code, c.value)), c.line);
  }
}

// Source 3 is a user slot: the list shows the whole name from the configuration, the line only its
// first four letters. Sources 16 to 19 have fixed words, and 25, which has none, falls back to
// UNKNOWN and "UKN-".
TEST_F(SyslogTextTest, SourceColumnAndLineTag) {
  struct Case {
    uint8_t source;
    const char* list;
    const char* tag;
  };
  const Case cases[] = {{3, "installer", "inst"}, {16, "OLD", "OLD-"}, {17, "SYSTEM", "SYS-"},
                        {18, "NONE", "NONE"},     {19, "OFF", "OFF-"}, {25, "UNKNOWN", "UKN-"}};
  for (const Case& c : cases) {
    tSysLogEntry e = Entry(0x00000001, 0, c.source);
    EXPECT_STREQ(Item(e).source, c.list);
    char buf[64];
    // The line end belongs to the caller and is appended as given: two characters here, one in
    // Line() and none further down.
    Syslog_ConvertSyslogToLineStr(&e, buf, sizeof(buf), "\r\n");
    EXPECT_EQ(std::string(buf), std::string(c.tag) + " 120508 230509   Boot      PwrOn\r\n");
  }
  tSysLogEntry tagged = Entry(0x00000001, 0);
  // Four letters laid over the source replace the number and are shown as they are, in the list
  // and in the line. They bring no terminator, so the conversion has to add one for the list.
  memcpy(&tagged.source, "WEB1", 4);
  EXPECT_STREQ(Item(tagged).source, "WEB1");
  char buf[64];
  Syslog_ConvertSyslogToLineStr(&tagged, buf, sizeof(buf), "");
  EXPECT_EQ(std::string(buf, 4), "WEB1");
}

// The date order sits in word8: 0 is day first, 0x10 year first and 0x20 month first. The clock
// turns to 12 hours only when 0x100 in word8 and 0x2000 in word2060 are both set. Midnight and
// noon are the edge cases: 00:05:09 reads AM120509 and 12:00:01 reads PM120001.
TEST_F(SyslogTextTest, DateOrderAndClock) {
  struct Case {
    uint32_t word8, word2060, time;
    const char* date;
    const char* clock;
  };
  const Case cases[] = {
      {0, 0, kShown, "090512", "000509"},
      {0x10, 0, kShown, "120509", "000509"},
      {0x20, 0, kShown, "050912", "000509"},
      {0x100, 0, kShown, "090512", "000509"},
      {0x100, 0x2000, kShown, "090512", "AM120509"},
      {0x100, 0x2000, kMidnight + 13 * 3600, "090512", "PM010000"},
      {0x100, 0x2000, kMidnight + 12 * 3600 + 1, "090512", "PM120001"},
  };
  for (const Case& c : cases) {
    // The offsets are byte positions in the raw block, which holds its words with the high byte
    // first. The bit 0x100 therefore lands in byte 10.
    wr_be32(pCfg->raw, 8, c.word8);
    wr_be32(pCfg->raw, 2060, c.word2060);
    tSysLogEntry e = Entry(0x00000001, 0);
    e.time = c.time - kOffset;
    tSysLogListItem it;
    // Called directly and not through Item(), which works on a copy and would hide the change to
    // e.time checked below.
    ASSERT_EQ(Syslog_ConvertSyslogToListItemStr(&e, &it), 0);
    EXPECT_STREQ(it.date, c.date);
    EXPECT_STREQ(it.time, c.clock);
    EXPECT_EQ(e.time, c.time);  // converted in place
  }
  // A time value follows the date word's 12-hour bit alone.
  wr_be32(pCfg->raw, 8, 0x110);
  // With 0 here the entry's own clock column would stay at 24 hours, yet the value must read
  // AM120509. The word 0x110 joins the year-first order 0x10 with the clock bit 0x100.
  wr_be32(pCfg->raw, 2060, 0);
  tSysLogListItem it = Item(Entry(0x09000004, kShown - kOffset));
  EXPECT_STREQ(it.name, "S:120509");
  EXPECT_STREQ(it.value, "AM120509");
}

TEST_F(SyslogTextTest, BrandChoices) {
  // With this bit set, the QORECORD codes are named RECWIZ and two RECCFG values change their
  // text. RECMODE is checked too, to show that the other recording names are left alone.
  g_brand_attr = 1;
  EXPECT_STREQ(Item(Entry(0x07000002, 0)).value, "EXPERT");
  EXPECT_STREQ(Item(Entry(0x07000002, 5)).value, "RECWIZ");
  for (uint32_t code : {0x0700000Bu, 0x0700000Eu, 0x07000030u, 0x07000031u})
    EXPECT_STREQ(Item(Entry(code, 1)).name, "RECWIZ") << std::hex << code;
  EXPECT_STREQ(Item(Entry(0x07000001, 1)).name, "RECMODE");
  // g_brand_attr is still 1 at this point, so the return to QORECORD can only come from the op
  // being gone.
  SyslogText_ResetOps();  // no brand table yet: no attribute bits
  EXPECT_STREQ(Item(Entry(0x0700000B, 30)).name, "QORECORD");
  g_brand_attr = 0;
  DVR_GetStateDesc()->brand_id = 14;
  EXPECT_STREQ(Item(Entry(0x08000003, 10)).value, "Aufnahme");
  // TearDown() does not touch the state descriptor, so the brand is put back here for code that
  // runs later in the same process.
  DVR_GetStateDesc()->brand_id = 0;
}

// An item's value text comes from the menu engine's row, whole in the list
// and 17 wide in the line.
TEST_F(SyslogTextTest, ItemValueFromTheMenuEnginesRow) {
  // Static variables can be written by a lambda without a capture, and only a lambda without
  // captures converts to a plain function pointer.
  static const OptDesc* seen = nullptr;
  static uint32_t seen_v = 0;
  SyslogText_Ops()->OptValueText = [](const OptDesc* o, uint32_t v, char* out, int size) {
    seen = o;
    seen_v = v;
    snprintf(out, static_cast<size_t>(size), "%s", "a-long-value-text-of-24");
  };
  tSysLogListItem it = Item(Entry(0xFE000016, 5));
  // 0xFE000016 holds id 0x16, which is 22, the third option. Comparing addresses shows that the
  // registered descriptor itself is passed on.
  EXPECT_EQ(seen, &g_opts[2]);
  EXPECT_EQ(seen_v, 5u);
  EXPECT_STREQ(it.name, "--ITEM--");
  EXPECT_STREQ(it.value, "a-long-value-text-of-24");
  // The text has 23 characters; the line keeps the first 17 and drops "-of-24", while the list
  // above keeps them all.
  EXPECT_EQ(Line(Entry(0xFE000016, 5)), "a-long-value-text\n");
}

TEST_F(SyslogTextTest, LineStopsAtTheBuffer) {
  tSysLogEntry e = Entry(0x00000001, 0);
  char buf[8];
  // Eight bytes hold seven characters and the terminator. The result counts what was written, not
  // the length the full line would have had, as snprintf() would report.
  EXPECT_EQ(Syslog_ConvertSyslogToLineStr(&e, buf, sizeof(buf), "\n"), 7);
  EXPECT_STREQ(buf, "SYS- 12");
}

}  // namespace
