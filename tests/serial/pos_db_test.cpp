// POS.DB on folder disks of the stand-in mount table, checked with the
// sqlite3 shell: the table's shape, inserts, searches with outside text,
// the queue while a search holds the database, and the web list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/local_time.h"
#include "hal/root_path.h"
#include "serial/pos.h"
#include "store/record_writer.h"
#include "test_util.h"

namespace {

class pos_db : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "the sqlite3 shell is not installed";
    std::string table;
    for (int i = 0; i < 3; ++i) {
      char mp[16];
      snprintf(mp, sizeof mp, "/ext_00%d", i);
      std::filesystem::create_directories(root_.path() + mp);
      table += std::string("/dev/sd") + char('b' + i) + "1 " + mp + " ext3 rw 0 0\n";
    }
    testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "rootfs / rootfs rw 0 0\n" + table);
    set_cur_mp("/ext_000");
    saved_zone_ = pCfg->raw[kCfgTimeZoneIndex];
    POS_ResetBoardOps();
    POS_BoardOps()->playback_get_time_range = [](int32_t* a, int32_t* b) {
      *a = first_, *b = last_;
      return 0;
    };
  }
  void TearDown() override {
    POS_CloseDB();
    POS_SetDbSearching(0);
    POS_ResetBoardOps();
    pCfg->raw[kCfgTimeZoneIndex] = saved_zone_;
  }
  std::string Db(int disk) { return root_.path() + "/ext_00" + std::to_string(disk) + "/POS.DB"; }
  std::string Sql(int disk, const std::string& sql) {
    const testutil::RunResult r = testutil::Run({"/usr/bin/sqlite3", Db(disk), sql});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  static tPosRow Row(const char* item, int ch, int32_t t, int event = 0) {
    tPosRow r{};
    r.item_len = static_cast<int>(strlen(item));
    memcpy(r.item, item, static_cast<size_t>(r.item_len));
    r.has_money = POS_GetValue(item, &r.money) == 0;
    r.channel = ch;
    r.dvr_time = t;
    r.event = event;
    return r;
  }
  // The search's rows as "event,channel,time" lines.
  static std::string Search(const tPosSearchCond& c, int* rc = nullptr) {
    char** table = nullptr;
    int rows = -1, cols = -1;
    const int r = POS_SearchDB(&table, &rows, &cols, &c, 0);
    if (rc) *rc = r;
    std::string out;
    for (int i = 1; i <= rows; ++i)
      out += std::string(table[i * cols]) + "," + table[i * cols + 1] + "," + table[i * cols + 2] + "\n";
    POS_FreeTable(table);
    return out;
  }
  static void Text(char* field, const char* text) { strncpy(field, text, kPosCondText - 1); }

  testutil::TempRoot root_;
  uint8_t saved_zone_ = 0;
  static inline int32_t first_ = 0, last_ = 0;
};

TEST_F(pos_db, NewDiskGetsSixColumnsAndOldFilesGrow) {
  ASSERT_EQ(POS_OpenDB(1, nullptr), 0);
  EXPECT_EQ(Sql(0, ".schema"),
            "CREATE TABLE pos(item varchar(96),money float,event tinyint,channel tinyint,dvr_time int,data_id "
            "bigint[unsigned]);\n");
  Sql(1, "create table pos(item varchar(96),money float,event tinyint,channel tinyint);");
  ASSERT_EQ(POS_OpenDB(0, "/ext_001"), 0);
  EXPECT_NE(Sql(1, ".schema").find("channel tinyint, dvr_time int, data_id bigint[unsigned]"), std::string::npos);
  // Not a disk of the mount table: the first disk's database.
  ASSERT_EQ(POS_OpenDB(0, "/tmp"), 0);
  const tPosRow r = Row("FIRST DISK", 1, 100);
  ASSERT_EQ(POS_StoreRow(&r), 0);
  EXPECT_EQ(Sql(0, "select item from pos;"), "FIRST DISK\n");
}

TEST_F(pos_db, NoDiskKeepsNothing) {
  testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "rootfs / rootfs rw 0 0\n");
  EXPECT_EQ(POS_OpenDB(1, nullptr), -1);
  tPosSearchCond c{};
  c.channel = 1;
  int rc = -2;
  EXPECT_EQ(Search(c, &rc), "");
  EXPECT_EQ(rc, 0);
}

TEST_F(pos_db, SearchesBindOutsideText) {
  ASSERT_EQ(POS_OpenDB(1, nullptr), 0);
  const char* items[] = {"it's 2.00", "%'; drop table pos; --", "PLAIN 5.00", "TOTAL 12.50", "CHANGE (3.00)"};
  for (int i = 0; i < 5; ++i) {
    const tPosRow r = Row(items[i], i + 1, 1000 + i, i == 3 ? 2 : 0);
    ASSERT_EQ(POS_StoreRow(&r), 0);
  }
  EXPECT_EQ(Sql(0, "select item,money,event,channel,dvr_time,data_id from pos where channel = 4;"),
            "TOTAL 12.50|12.5|2|4|1003|0\n");
  struct Case {
    const char* name;
    uint8_t text_mode, value_mode, time_type;
    int8_t channel;
    const char *k1, *k2, *v1, *v2;
    std::string rows;
  } cases[] = {
      {"quote", 1, 0, 0, 0, "it's", "", "", "", "0,1,1000\n"},
      {"injection text", 1, 0, 0, 0, "%'; drop table pos; --", "", "", "", "0,2,1001\n"},
      {"both, second empty", 2, 0, 0, 0, "TOTAL", "", "", "", "2,4,1003\n"},
      {"both", 2, 0, 0, 0, "TOTAL", "12", "", "", "2,4,1003\n"},
      {"either", 3, 0, 0, 0, "PLAIN", "CHANGE", "", "", "0,3,1002\n0,5,1004\n"},
      {"exceptions", 4, 0, 0, 0, "", "", "", "", "2,4,1003\n"},
      {"time", 0, 0, 1, 0, "", "", "", "", "0,2,1001\n0,3,1002\n"},
      {"channel", 0, 0, 0, 5, "", "", "", "", "0,5,1004\n"},
  };
  for (const Case& c : cases) {
    tPosSearchCond q{};
    q.text_mode = c.text_mode, q.value_mode = c.value_mode, q.time_type = c.time_type, q.channel = c.channel;
    Text(q.item1, c.k1), Text(q.item2, c.k2), Text(q.value1, c.v1), Text(q.value2, c.v2);
    q.start = 1001, q.end = 1002;
    int rc = -2;
    EXPECT_EQ(Search(q, &rc), c.rows) << c.name;
    EXPECT_EQ(rc, 0) << c.name;
  }
  EXPECT_EQ(Sql(0, "select count(*) from pos;"), "5\n");  // the table is still there

  // Amount modes against the same conditions on literals in the shell.
  const char* shell[] = {"money = 3", "money >= 3", "money <= 3", "money between 2 and 5",
                         "(money <= 2 or money >= 5)"};
  for (int mode = 1; mode <= 5; ++mode) {
    tPosSearchCond q{};
    q.value_mode = static_cast<uint8_t>(mode);
    Text(q.value1, mode >= 4 ? "2" : "3");
    Text(q.value2, "5");
    const std::string want =
        Sql(0, std::string("select distinct event,channel,dvr_time from pos where ") + shell[mode - 1] + ";");
    std::string got = Search(q);
    for (char& ch : got)
      if (ch == ',') ch = '|';
    EXPECT_EQ(got, want) << mode;
  }
  tPosSearchCond bad{};
  bad.value_mode = 1;
  Text(bad.value1, "abc");
  int rc = 0;
  Search(bad, &rc);
  EXPECT_EQ(rc, -1);
  tPosSearchCond none{};
  char** table = reinterpret_cast<char**>(1);
  int rows = -1, cols = -1;
  EXPECT_EQ(POS_SearchDB(&table, &rows, &cols, &none, 0), 0);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(table, nullptr);
  tPosSearchCond all{};
  all.text_mode = 4;
  table = nullptr;
  ASSERT_EQ(POS_SearchDB(&table, &rows, &cols, &all, 1), 0);
  EXPECT_STREQ(table[1], "1");
  POS_FreeTable(table);
}

TEST_F(pos_db, RowsWaitWhileASearchHoldsTheDatabase) {
  ASSERT_EQ(POS_OpenDB(1, nullptr), 0);
  POS_SetDbSearching(1);
  for (int i = 0; i < 70; ++i) {
    const tPosRow r = Row(("ROW " + std::to_string(i)).c_str(), 1, 2000 + i);
    ASSERT_EQ(POS_StoreRow(&r), 0);
  }
  EXPECT_EQ(POS_QueuedRows(), 63);
  EXPECT_EQ(Sql(0, "select count(*) from pos;"), "0\n");
  POS_SetDbSearching(0);
  const tPosRow last = Row("LAST", 1, 3000);
  ASSERT_EQ(POS_StoreRow(&last), 0);
  EXPECT_EQ(POS_QueuedRows(), 0);
  EXPECT_EQ(Sql(0, "select count(*), min(dvr_time), max(dvr_time) from pos where item like 'ROW%';"),
            "63|2007|2069\n");
  EXPECT_EQ(Sql(0, "select item from pos where rowid = (select max(rowid) from pos);"), "LAST\n");
  EXPECT_EQ(POS_CircularDelete(2060), 0);
  EXPECT_EQ(Sql(0, "select count(*) from pos;"), "11\n");
}

TEST_F(pos_db, WebListOverEveryDisk) {
  pCfg->raw[kCfgTimeZoneIndex] = 27;  // UTC + 1 h
  const int32_t zone = DVR_TimeZoneOffset();
  ASSERT_EQ(zone, 3600);
  first_ = 5000, last_ = 5010;
  for (int d = 0; d < 3; ++d) {
    Sql(d, "create table pos(item varchar(96),money float,event tinyint,channel tinyint,dvr_time int,data_id "
           "bigint[unsigned]);");
    for (int t : {5000, 5001 + d, 5004 + d, 5010})
      Sql(d, "insert into pos values('SALE', 1, " + std::to_string(d) + ", " + std::to_string(d + 1) + ", " +
                 std::to_string(t) + ", 0);");
  }
  tPosSearchCond q{};
  q.text_mode = 1;
  Text(q.item1, "SALE");
  tPosListEntry* list = nullptr;
  int count = 0;
  ASSERT_EQ(POS_search_list(&list, &count, &q), 0);
  ASSERT_EQ(count, 6);  // the window's edges left out
  const int32_t want[] = {5006, 5005, 5004, 5003, 5002, 5001};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list[i].time, want[i] + zone) << i;
  EXPECT_EQ(list[0].channel, 3);
  EXPECT_EQ(list[0].event, 2);
  free(list);

  POS_SetDbSearching(1);
  list = nullptr, count = 0;
  EXPECT_EQ(POS_search_list(&list, &count, &q), 2);
  POS_SetDbSearching(0);

  Sql(1, "with recursive n(i) as (select 1 union all select i + 1 from n where i < 32768) "
         "insert into pos select 'SALE', 1, 0, 1, i, 0 from n;");
  EXPECT_EQ(POS_search_list(&list, &count, &q), 1);
  free(list);
  EXPECT_EQ(POS_IsDbSearching(), 0);
}

}  // namespace
