// The "System Log" page: powered hours of the unit and its disks, and the
// power downs of the boot history, read once per run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/system_log.h"
#include "disk/power_on.h"
#include "event_page_fixture.h"
#include "menu/callback_syslog.h"
#include "ui/menu_draw.h"
#include "ui/time_text.h"

namespace {

tPowerOnInfo g_slp_info;
tSysLogBootHistory g_slp_history;
// Counts the calls, which is how a test tells a kept history from one that was read again.
int g_slp_history_reads = 0;

int slp_info(tPowerOnInfo* out) {
  *out = g_slp_info;
  return 0;
}
int slp_history(tSysLogBootHistory* out) {
  ++g_slp_history_reads;
  *out = g_slp_history;
  return 0;
}

class syslog_page : public evttest::EventPage {
 protected:
  void SetUp() override {
    EventPage::SetUp();
    MENU_ResetSystemLogOps();
    MENU_SystemLogOps()->PowerOnMonitor_GetCurInfo = slp_info;
    MENU_SystemLogOps()->system_log_get_boot_history = slp_history;
    g_slp_info = tPowerOnInfo{};
    g_slp_history = tSysLogBootHistory{};
    g_slp_history_reads = 0;
    memcpy(saved_name_, pCfg->raw + kCfgUnitName, sizeof(saved_name_));
    memset(pCfg->raw + kCfgUnitName, 0, kCfgUnitNameLen);
    memcpy(pCfg->raw + kCfgUnitName, "Shop", 4);
  }
  void TearDown() override {
    memcpy(pCfg->raw + kCfgUnitName, saved_name_, sizeof(saved_name_));
    MENU_ResetSystemLogOps();
    EventPage::TearDown();
  }
  // The rows of the list built on entering id, column by column.
  std::vector<std::pair<std::string, std::string>> Enter(int id) {
    EXPECT_EQ(Event(id, kOptEvEnter), 2);
    const ListDesc* l = MENU_SystemLogList();
    EXPECT_EQ(sd_->curr_list, l);
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < l->count; ++i) rows.emplace_back(l->items[i].text[0], l->items[i].text[1]);
    return rows;
  }
  // Expected times go through the formatter with the minutes format, so the tests do not depend on
  // the zone or date style in force.
  static std::string Time(uint32_t t) {
    char b[24];
    time_t v = t;
    DVR_GetTimeString(kTimeTextMinutes, b, sizeof(b), &v);
    return b;
  }
  char saved_name_[kCfgUnitNameLen] = {};
};

using SlpRows = std::vector<std::pair<std::string, std::string>>;

TEST_F(syslog_page, UsedTimeWithoutStorageHasOnlyTheUnit) {
  // 360000 s / 3600 = 100 hours, printed with five digits.
  g_slp_info.lapse = 360000;
  EXPECT_EQ(Enter(kOptUsedTime), (SlpRows{{"Uptime(Shop)", "00100H"}}));
  const ListDesc* l = MENU_SystemLogList();
  EXPECT_EQ(l->caption, nullptr);
  EXPECT_STREQ(l->header[0], " ");
  EXPECT_EQ(l->align[1], -2);
}

TEST_F(syslog_page, UsedTimeListsTheDisksInUseInRecordOrder) {
  g_slp_info.lapse = 3599;
  // The record index decides the kind and number of a disk: 2 is Internal Disk3, 5 is NAS Device2
  // and 20 is External Disk5, so the NAS numbers start at index 4 and the external ones at 16.
  // Hours are rounded down, so the unit's 3599 s give 00000H.
  const struct {
    int k;
    const char* id;
    int32_t lapse;
  } used[] = {{2, "", 7200}, {5, "nas", 36000000}, {20, "", 0}};
  for (const auto& u : used) {
    g_slp_info.disk[u.k].inUse = 1;
    g_slp_info.disk[u.k].lapse = u.lapse;
    snprintf(g_slp_info.disk[u.k].id, sizeof(g_slp_info.disk[0].id), "%s", u.id);
  }
  g_slp_info.disk[7].lapse = 99999;  // counted but not in use: no row
  EXPECT_EQ(Enter(kOptUsedTime), (SlpRows{{"Uptime(Shop)", "00000H"},
                                      {"Internal Disk3", "00002H"},
                                      {"NAS Device2(nas)", "10000H"},
                                      {"External Disk5", "00000H"}}));
}

TEST_F(syslog_page, LongNamesAreCutToSeventeenCharacters) {
  // The cut applies to the whole label and not to the name: "Uptime(" takes 7 characters and
  // leaves 10 for the name, so the closing bracket is lost.
  memcpy(pCfg->raw + kCfgUnitName, "ABCDEFGHIJK", 11);
  g_slp_info.disk[15].inUse = 1;
  snprintf(g_slp_info.disk[15].id, sizeof(g_slp_info.disk[0].id), "backup-server");
  const SlpRows rows = Enter(kOptUsedTime);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].first, "Uptime(ABCDEFGHIJ");
  EXPECT_EQ(rows[1].first, "NAS Device12(back");
}

TEST_F(syslog_page, PowerDownSkipsZeroPairsAndReadsTheHistoryOnce) {
  g_slp_history.boot_count = 7;
  g_slp_history.pair[0].alive = 1700000000;
  g_slp_history.pair[0].start = 1700000600;
  // Pair 1 stays zero between two used pairs: the page must skip it and go on, not stop there. The
  // occurrence number is boot_count, 7 here, and not the two rows listed.
  g_slp_history.pair[2].alive = 1600000000;
  g_slp_history.pair[2].start = 1600003600;
  const SlpRows want{{Time(1700000000), Time(1700000600)}, {Time(1600000000), Time(1600003600)}};
  EXPECT_EQ(Enter(kOptPowerDownTime), want);
  const ListDesc* l = MENU_SystemLogList();
  EXPECT_STREQ(l->caption, "Occurrence:00007");
  EXPECT_STREQ(l->header[0], "Start Time");
  EXPECT_STREQ(l->header[1], "End Time");
  EXPECT_EQ(l->align[0], -1);

  g_slp_history.pair[1].alive = 1650000000;  // the EEPROM changed since
  // A second read would show 00008 in the caption; the kept history still gives 00007.
  g_slp_history.boot_count = 8;
  EXPECT_EQ(Enter(kOptPowerDownTime), want);
  EXPECT_STREQ(MENU_SystemLogList()->caption, "Occurrence:00007");
  EXPECT_EQ(g_slp_history_reads, 1);
}

TEST_F(syslog_page, NoPowerDownGivesAnEmptyList) {
  EXPECT_TRUE(Enter(kOptPowerDownTime).empty());
  EXPECT_STREQ(MENU_SystemLogList()->caption, "Occurrence:00000");
}

TEST_F(syslog_page, OtherEventsOnlySetTheHeads) {
  g_slp_info.lapse = 7200;
  Enter(kOptUsedTime);
  // These events put the heads of the power down list in place but build no rows: the single row
  // from the used time list is still there, and the history is not read.
  for (int ev : {kOptEvLoad, kOptEvApply, 0x1002}) EXPECT_EQ(Event(kOptPowerDownTime, ev), 2);
  EXPECT_STREQ(MENU_SystemLogList()->header[0], "Start Time");
  EXPECT_EQ(MENU_SystemLogList()->count, 1);
  EXPECT_EQ(g_slp_history_reads, 0);
}

}  // namespace
