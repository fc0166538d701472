// The date and time page: the clock set to the shown value less the zone
// offset, the zone and its NTP page, the sync code, the daylight-saving
// bias, and the NTP server name checked before it is handed over.
#include <gtest/gtest.h>

#include <string>

#include "common/clock.h"
#include "common/date_time_word.h"
#include "common/local_time.h"
#include "menu/callback_datetime.h"
#include "net/ntp.h"
#include "rec_page_fixture.h"
#include "sim/board.h"

namespace {

// One recorded call of the replaced NTP_UpdateConfig. The settings are held by value, copied from
// the page's pointer during the call, so a test can read them after the page has finished.
struct NtpCall {
  int zone;
  tNtpSettings settings;
};
// The recording lambda in SetUp captures nothing, so the calls and the scripted answer live at
// namespace scope. SetUp clears both, or one test's calls would count in the next.
std::vector<NtpCall> g_ntp_calls;
int g_ntp_answer = 0;

// Midnight UTC. It and the sums built on it stay below 2147483647, so the casts to int32_t for the
// page's items lose nothing.
constexpr time_t kT0 = 1893456000;  // 2030-01-01

class date_time_page : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    CLK_FakeEnable({kT0, 0});
    g_ntp_calls.clear();
    g_ntp_answer = 0;
    MENU_NtpOps()->NTP_UpdateConfig = [](int zone, tNtpSettings* s) {
      g_ntp_calls.push_back({zone, *s});
      return g_ntp_answer;
    };
    // The manual sync test expects this same index, 25, as the zone argument of the NTP call.
    pCfg->raw[kCfgTimeZoneIndex] = 25;
    wr_be16(pCfg->raw, kCfgDstFlags, 0);
    // A message leaves another state here, such as StateFunc_AnyKeyReturn after a manual sync, so
    // a test that goes on after a message puts the menu state back first.
    sd_->mon[0].cur_state = &StateFunc_Menu;
  }
  void TearDown() override {
    CLK_FakeDisable();
    MENU_ResetNtpOps();
    RecPage::TearDown();
  }
  bool Journal(const std::string& text) {
    for (const std::string& l : SIM_JournalLines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Fills the item's keyboard buffer only; the record changes when the item is applied afterwards.
  // The buffer is zeroed first so a shorter name keeps no tail of a longer one, and the copy stops
  // at size - 1 to leave a closing zero.
  void SetServer(const char* name) {
    int size = 0;
    char* t = OptKbText(GetOptPtr(kOptNtpServer), &size);
    ASSERT_NE(t, nullptr);
    memset(t, 0, static_cast<size_t>(size));
    memcpy(t, name, strnlen(name, static_cast<size_t>(size) - 1));
  }
  std::string Stored() { return reinterpret_cast<const char*>(pCfg->raw + kCfgNtpServer); }
};

TEST_F(date_time_page, DateSetsTheClockToTheValueLessTheOffset) {
  pCfg->raw[kCfgTimeZoneIndex] = 1;  // -12:00
  const int32_t shown = static_cast<int32_t>(kT0 + 7200);
  EXPECT_EQ(Apply(kOptDate, shown), 1);
  // At -12:00 the shown 02:00 is 14:00 UTC: subtracting an offset of -43200 adds it, so the clock
  // lands 7200 + 43200 = 50400 seconds after kT0.
  const time_t utc = kT0 + 7200 + 43200;
  EXPECT_TRUE(Journal("settimeofday " + std::to_string(utc)));
  EXPECT_EQ(CLK_Time(nullptr), utc);
  EXPECT_EQ(LogCount(0x1000001), 1);
  EXPECT_TRUE(Journal("main-request clock"));
  Apply(kOptTime, shown);
  EXPECT_EQ(LogCount(0x1000002), 1);
}

// The four display items read the stored word as the clock draws it, and a
// change to one of them writes a word the clock draws the same way.
TEST_F(date_time_page, DisplayItemsReadAndWriteTheWordAsTheClockDrawsIt) {
  // The last row sets several bits of each field to pin down which one wins: 0x1 beside 0x4 reads
  // 2 as 0x1 alone does, 0x10 beside 0x40 reads 0, and 0x300 and 0x3000 read 0 just as 0x100 and
  // 0x1000 do.
  const struct {
    uint32_t word;
    int rows, date, hour, order;
  } cases[] = {
      {0, 0, 0, 1, 1},                         // factory: one row, 24-hour, time first
      {0x1, 2, 0, 1, 1},                       // off
      {0x4 | 0x20 | 0x100 | 0x1000, 1, 1, 0, 0},
      {0x2 | 0x40 | 0x200 | 0x2000, 0, 2, 1, 1},
      {0x1 | 0x4 | 0x10 | 0x40 | 0x300 | 0x3000, 2, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    // 0x80000 belongs to none of the four items; it is planted here so the check at the end of the
    // round can tell that a write kept it.
    wr_be32(pCfg->raw, kCfgDateTime, c.word | 0x80000);
    const int ids[4] = {kOptDateTimeDisplay, kOptDateMode, kOptTimeMode, kOptDateTimeOrder};
    const int want[4] = {c.rows, c.date, c.hour, c.order};
    for (int i = 0; i < 4; ++i) {
      Load(ids[i]);
      EXPECT_EQ(Value(ids[i]), want[i]) << ids[i];
    }
    // The date item is written with the value it already shows. The stored bits may come out
    // different, so the comparison is on the decoded figures, and the three items that were not
    // touched must decode as before too.
    EXPECT_EQ(Event(kOptDateMode, kOptEvChanged, c.date), 1);
    const uint32_t saved = rd_be32(pCfg->raw, kCfgDateTime);
    const tDateTimeShow shown = DTW_Decode(saved);
    EXPECT_EQ(shown.rows, c.rows);
    EXPECT_EQ(shown.date, c.date);
    EXPECT_EQ(shown.hour, c.hour);
    EXPECT_EQ(shown.order, c.order);
    EXPECT_EQ(saved & 0x80000, 0x80000u) << "other bits kept";
  }
}

TEST_F(date_time_page, ZoneOffTakesTheNtpPageAwayAndIndex51IsPlus13) {
  Apply(kOptTimeZone, 0);
  // The zone index is compared in the low six bits; the upper two bits of the byte are left out of
  // the check.
  EXPECT_EQ(pCfg->raw[kCfgTimeZoneIndex] & 0x3F, 0);
  EXPECT_TRUE(GetOptPtr(kOptNtpSetup)->disabled);
  Apply(kOptDate, static_cast<int32_t>(kT0));
  EXPECT_EQ(CLK_Time(nullptr), kT0);
  Apply(kOptTimeZone, 51);
  EXPECT_FALSE(GetOptPtr(kOptNtpSetup)->disabled);
  // The clock still stands at kT0, so entering the page again must recompute the shown date with
  // the new zone: 13 * 3600 = 46800 seconds on top.
  Event(kOptDateTimePage, kOptEvEnter, 0, false);
  EXPECT_EQ(Value(kOptDate), static_cast<int32_t>(kT0 + 13 * 3600));
}

TEST_F(date_time_page, SyncCodeAboveOneReadsOnAndIsRewritten) {
  wr_be32(pCfg->raw, kCfgNtpSync, 2);
  // Loading the item is not a pure read: it turns the stored 2 into 1 in the record as well as
  // showing 1.
  Load(kOptAutoTimeSync);
  EXPECT_EQ(Value(kOptAutoTimeSync), 1);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgNtpSync), 1u);
  EXPECT_EQ(GetNtpSyncInterval(1), 3600);
  EXPECT_EQ(GetNtpSyncInterval(0), 0);
}

TEST_F(date_time_page, DstBiasRewritesBothRulesAndLogsBoth) {
  // Both rules start with a shift of 30. The expected words differ from them in the kDstShift
  // field alone, so a write that disturbed another part of either rule would fail.
  const uint32_t start = DST_Rule(2, 1, 0, 2, 0, 30), end = DST_Rule(9, 4, 0, 3, 0, 30);
  wr_be32(pCfg->raw, kCfgDstStartRule, start);
  wr_be32(pCfg->raw, kCfgDstEndRule, end);
  Apply(kOptDstBias, 60);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgDstStartRule), DST_WithRuleField(start, kDstShift, 60));
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgDstEndRule), DST_WithRuleField(end, kDstShift, 60));
  EXPECT_EQ(LogCount(0x1000004), 1);
  EXPECT_EQ(LogCount(0x1000005), 1);
  Load(kOptDstBias);
  EXPECT_EQ(Value(kOptDstBias), 60);
}

TEST_F(date_time_page, ManualSyncShowsTheResultAndHandsTheSettings) {
  wr_be32(pCfg->raw, kCfgNtpSync, 1);
  for (int answer : {0, -1}) {
    SCOPED_TRACE(answer);
    g_ntp_calls.clear();
    g_ntp_answer = answer;
    SetServer("pool.ntp.org");
    // The value passed is the item's own; the name itself travels in the keyboard buffer that
    // SetServer filled.
    EXPECT_EQ(Apply(kOptNtpServer, GetOptPtr(kOptNtpServer)->v.arg_vec[0]), 2);
    EXPECT_EQ(Stored(), "pool.ntp.org");
    sd_->mon[0].cur_state = &StateFunc_Menu;
    EXPECT_EQ(Apply(kOptManualTimeSync, 1), 99);
    EXPECT_EQ(Value(kOptManualTimeSync), 0);
    // Storing the server name already hands the settings over once, with request 0. The manual
    // sync is the second call, told apart by request -1.
    ASSERT_EQ(g_ntp_calls.size(), 2u);
    const NtpCall& c = g_ntp_calls[1];
    EXPECT_EQ(c.zone, 25);
    EXPECT_EQ(c.settings.interval, 3600);
    EXPECT_EQ(c.settings.request, -1);
    EXPECT_STREQ(c.settings.server, "pool.ntp.org");
    EXPECT_EQ(g_ntp_calls[0].settings.request, 0);
    EXPECT_NE(SIM_ScreenText(0, false).find(answer == 0 ? "Time sync ok" : "Fail to time sync"), std::string::npos);
    EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_AnyKeyReturn);
  }
  wr_be32(pCfg->raw, kCfgNtpSync, 0);
  Apply(kOptManualTimeSync, 1);
  EXPECT_EQ(g_ntp_calls.back().settings.interval, 0);
}

TEST_F(date_time_page, ServerNamesThatAreNoHostAreRefused) {
  // A good name is stored first, so each refusal below has something it must leave in place.
  SetServer("pool.ntp.org");
  Apply(kOptNtpServer, GetOptPtr(kOptNtpServer)->v.arg_vec[0]);
  for (const char* bad : {"a;reboot", "x y", "time\nreboot", "$(id)"}) {
    SCOPED_TRACE(bad);
    g_ntp_calls.clear();
    sd_->mon[0].cur_state = &StateFunc_Menu;
    SetServer(bad);
    EXPECT_EQ(Apply(kOptNtpServer, GetOptPtr(kOptNtpServer)->v.arg_vec[0]), 99);
    EXPECT_EQ(Stored(), "pool.ntp.org");
    EXPECT_TRUE(g_ntp_calls.empty());
    EXPECT_NE(SIM_ScreenText(0, false).find("Invalid hostname!!"), std::string::npos);
  }
  EXPECT_TRUE(MENU_NtpServerOk("192.168.1.254"));
  EXPECT_FALSE(MENU_NtpServerOk(""));
  // Every character here is allowed in a host name; 32 of them are refused for their length.
  EXPECT_FALSE(MENU_NtpServerOk(std::string(32, 'a').c_str()));
}

TEST_F(date_time_page, Brand14WarnsOnLeavingAfterAChange) {
  const uint32_t brand = sd_->brand_id;
  sd_->brand_id = 14;
  Apply(kOptTimeZone, 30);
  EXPECT_EQ(Event(kOptDateTimePage, kOptEvLeave, 0, false), 99);
  EXPECT_NE(SIM_ScreenText(0, false).find("Data mismatch"), std::string::npos);
  sd_->mon[0].cur_state = &StateFunc_Menu;
  // The warning comes once: the first leave answers 99 with the message, the second answers 2 with
  // no further change made in between.
  EXPECT_EQ(Event(kOptDateTimePage, kOptEvLeave, 0, false), 2);
  sd_->brand_id = brand;
}

}  // namespace
