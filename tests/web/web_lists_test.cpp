// The list queries through curl on a real server: the POS text search over
// a large scripted result in pages of 1000, the event log in its three
// forms, the account table, the devices on the LAN and the data-protection
// list.
#include <gtest/gtest.h>

#include <atomic>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/menu_options.h"
#include "common/net_info.h"
#include "common/system_log.h"
#include "serial/pos.h"
#include "store/file_list.h"
#include "ui/opt_index.h"
#include "web/rmt_lists.h"
#include "web_session_fixture.h"

namespace web_lists_test {

using namespace webtest;

// Checks the web server's list pages from end to end, with scripted data behind them. The fixture
// puts fakes into the list-operations table and starts the server; the tests then fetch pages with
// curl and compare the HTML, the headers and the refusals. Globals link the two sides: g_entries
// and g_result shape what a search returns, while g_cond and g_searches record what reached the
// fakes. A login yields the session ID that later queries carry as THREAD_ID, and the pages under
// /auth/ are fetched with digest credentials.
int g_entries = 0;
// The status FakePos returns beside its list: 0 lets the page show rows, 2 makes it answer that
// SQL is opening.
int g_result = 0;
tPosSearchCond g_cond;
// Keeps a copy of the condition for the test to inspect, then builds g_entries rows. At least one
// element is allocated, because calloc for zero elements may return null.
int FakePos(tPosListEntry** list, int* count, const tPosSearchCond* cond) {
  g_cond = *cond;
  *list = static_cast<tPosListEntry*>(calloc(g_entries ? g_entries : 1, sizeof(tPosListEntry)));
  // Times fall by one second per index and channels cycle through 1 to 4, so entry 999 has time
  // 1700000000 - 999 and channel 1 + 999 % 4 = 4.
  for (int i = 0; i < g_entries; ++i) (*list)[i] = {1700000000 - i, static_cast<uint8_t>(1 + i % 4), 0, {}};
  *count = g_entries;
  return g_result;
}

// Lets a test prove that a refused request never got as far as a search.
std::atomic<int> g_searches{0};
int FakeUnits(int, UnitInfo** list) {
  ++g_searches;
  *list = static_cast<UnitInfo*>(calloc(7, sizeof(UnitInfo)));
  for (int i = 0; i < 7; ++i) {
    snprintf((*list)[i].model, sizeof (*list)[i].model, "Brand%d", i);
    snprintf((*list)[i].ip, sizeof (*list)[i].ip, "10.0.0.%d", i + 1);
  }
  // Replaces Brand0 with markup, so that the page has to escape a model name.
  strcpy((*list)[0].model, "<b>x");
  return 7;
}

int FakeLogNum() { return 3; }
// Fills the entry for whatever index it gets, but reports success for indexes below 3, in step
// with the count from FakeLogNum.
int FakeLogGet(int i, tSysLogEntry* e) {
  memset(e, 0, sizeof *e);
  e->time = 1700000000 + i;
  e->code = 0x01000001;
  return i < 3 ? 0 : -1;
}

// The two nodes differ in lock and event flag, so their rows must differ too. Both start times are
// 0, which the page prints as the first second of 1970.
int FakeNodes(int32_t, int32_t, int, file_db_node** nodes) {
  *nodes = static_cast<file_db_node*>(calloc(2, sizeof(file_db_node)));
  (*nodes)[0].main_db.start_file_no = 256;
  (*nodes)[0].main_db.start_time = 0;
  (*nodes)[1].main_db.start_file_no = 512;
  (*nodes)[1].main_db.event_flag = 1;
  (*nodes)[1].flags = kNodeLocked;
  return 2;
}

// Starts the server for every test with the options enabled and the fakes installed; a test may
// null an option, as TearDown puts the saved pointers back.
class web_lists : public SessionServer {
 protected:
  void SetUp() override {
    SessionServer::SetUp();
    // A null option makes its page deny access, so all three point at one blank record. The old
    // pointers must be restored because rec_ dies with the fixture.
    for (int opt : {kOptSystemLog, kOptDeviceSearch, kOptDataProtection}) {
      saved_[opt] = OptArray[opt];
      OptArray[opt] = &rec_;
    }
    g_entries = 2500;
    g_result = 0;
    // The fakes go in before Serve, so no request can reach the real functions.
    RMT_ListOps()->POS_search_list = FakePos;
    RMT_ListOps()->DVR_DiscoverNetDevices = FakeUnits;
    RMT_ListOps()->system_log_get = FakeLogGet;
    RMT_ListOps()->system_log_get_num = FakeLogNum;
    RMT_ListOps()->playback_get_file_nodes = FakeNodes;
    port_ = Serve();
    // Matches the four channels that FakePos spreads its entries over.
    gRMT.channels = 4;
  }
  void TearDown() override {
    // The base class takes the web layer down first, so the options and fakes stay in place while
    // it is still up.
    SessionServer::TearDown();
    for (auto& [opt, rec] : saved_) OptArray[opt] = rec;
    RMT_ResetListOps();
    RMT_FreeTextLists();
  }
  // Counts tr tags that stand directly before a line break. The table head is not counted: its
  // opening tag is followed by a cell, and its line ends in a closing tag.
  static int Rows(const std::string& body) {
    int n = 0;
    for (size_t at = body.find("<tr>\r\n"); at != std::string::npos; at = body.find("<tr>\r\n", at + 1)) ++n;
    return n;
  }
  OptDesc rec_{};
  std::map<int, OptDesc*> saved_;
};

TEST_F(web_lists, TextSearchPages) {
  const std::string id = Between(Login("guest", "GPW").body, "ID=[", "]");
  const int slot = Slot(id);
  const std::string head =
      "<BODY><HTML>\r\n<table border=\"1\" >\r\n"
      "<tr><td>S/W</td><td>No.</td><td>Date/Time</td><td>Channel</td><td>Index</td><td>EXC.</td></tr>\r\n";
  const std::string start = "START&Type=1&Item1=x'%20OR%201=1--&StartReal=100&EndReal=200&THREAD_ID=" + id;
  struct {
    std::string query;
    int page_end;
    int rows;
    bool no_data;
  } steps[] = {
      {start, 1000, 1000, false}, {"NEXT&THREAD_ID=" + id, 2000, 1000, false},
      // Past the end the last page holds the last 1000 entries.
      {"NEXT&THREAD_ID=" + id, 2500, 1000, false}, {"NEXT&THREAD_ID=" + id, 2500, 1000, false},
      {"PRE&THREAD_ID=" + id, 1500, 1000, false}, {"PRE&THREAD_ID=" + id, 500, 500, false},
      {"PRE&THREAD_ID=" + id, 1000, 1000, false}, {"PRE&THREAD_ID=" + id, 0, 0, true},
      {"PRE&THREAD_ID=" + id, 1000, 1000, false},
  };
  // The steps share one session, so their order matters. PRE takes the page end from 1500 to 500,
  // a short page of entries 0 to 499; the next PRE gives a full first page ending at 1000, then 0
  // with no data, then 1000 again.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.query);
    const std::string body = Curl("/text.get?" + s.query).body;
    EXPECT_EQ(body.rfind(head, 0), 0u);
    EXPECT_EQ(RMT_TextPageEnd(slot), s.page_end);
    EXPECT_EQ(Rows(body), s.rows);
    EXPECT_EQ(body.find("No data in DVR!") != std::string::npos, s.no_data);
  }
  // The search text reaches the search only as a value.
  EXPECT_STREQ(g_cond.item1, "x' OR 1=1--");
  EXPECT_EQ(g_cond.start, 100);
  EXPECT_EQ(g_cond.end, 200);
  // The first row of the first page is the page's last entry.
  const std::string first = Curl("/text.get?" + start).body;
  // Rows run backwards from the page end: row number 1 is index 999, with the time and channel
  // FakePos gave that entry.
  EXPECT_NE(first.find("<tr><td>0</td><td>1</td><td>" + std::to_string(1700000000 - 999) + "</td><td>4</td><td>999</td>"),
            std::string::npos);
  // Channel 2 only: a quarter of the page.
  EXPECT_EQ(Rows(Curl("/text.get?START&ch%5B2%5D=1&THREAD_ID=" + id).body), 250);
  // FREE answers with the bare table head, and a NEXT after it has no result left to page through.
  EXPECT_EQ(Curl("/text.get?FREE&THREAD_ID=" + id).body, head);
  EXPECT_NE(Curl("/text.get?NEXT&THREAD_ID=" + id).body.find("No data in DVR!"), std::string::npos);
  g_result = 2;
  EXPECT_NE(Curl("/text.get?" + start).body.find("SQL is opening!"), std::string::npos);
  EXPECT_NE(Curl("/text.get?START&THREAD_ID=nobody").body.find("Authentication Error"), std::string::npos);
}

TEST_F(web_lists, EventLogForms) {
  const std::vector<std::string> admin = {"--digest", "-u", "admin:PW"};
  struct {
    std::string format;
    std::string expect_begin;
    std::string expect_end;
  } forms[] = {
      {"RAW", "System Logs<BR>     ID       Date       Time      Code        Value<BR>", "Value<BR>"},
      {"html", "<html><body>Startup Time : [", "</table></body></html>"},
      {"Readable", "<html><body>System Logs (total_cnt = 3)<table border=1>", "</table></body></html>"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.format);
    // A limit of -1 yields the frame without entries, which lets the start and end of each form be
    // checked alone.
    const std::string none = Curl("/auth/log.get?FORMAT=" + f.format + "&LIMIT=-1", admin).body;
    EXPECT_EQ(none.rfind(f.expect_begin, 0), 0u) << none;
    // Tests that the body ends with expect_end: the distance from its last occurrence to the end
    // must equal its own length.
    EXPECT_EQ(none.size() - none.rfind(f.expect_end), f.expect_end.size()) << none;
    EXPECT_EQ(none.find("</tr><tr><td>"), std::string::npos);
    const std::string two = Curl("/auth/log.get?FORMAT=" + f.format + "&LIMIT=2", admin).body;
    const std::string row = f.format == "RAW" ? "<BR>" : "</tr><tr><td>";
    int n = 0;
    for (size_t at = two.find(row); at != std::string::npos; at = two.find(row, at + 1)) ++n;
    // RAW has two breaks in its heading plus one for each of the two entries, hence 4; the table
    // forms have one row separator per entry, hence 2.
    EXPECT_EQ(n, f.format == "RAW" ? 4 : 2) << two;
  }
  // With "-D -" curl writes the response headers to its output too, so they can be searched like
  // the body.
  const std::string headers = Curl("/auth/log.get", {"--digest", "-u", "admin:PW", "-D", "-"}).body;
  EXPECT_NE(headers.find("LogCount: 3"), std::string::npos);
}

TEST_F(web_lists, AccountTableIsMasked) {
  const std::string admin = Between(Login("admin", "PW").body, "ID=[", "]");
  const std::string guest = Between(Login("guest", "GPW").body, "ID=[", "]");
  const std::string table = Curl("/auth/accountInfo.get?THREAD_ID=" + admin, {"--digest", "-u", "admin:PW"}).body;
  // The mask is eight stars for both accounts, though their passwords have two and three
  // characters, so it does not give away the length.
  EXPECT_NE(table.find("<TR><TD>admin</TD><TD>********</TD><TD>8</TD></TR>"), std::string::npos) << table;
  EXPECT_NE(table.find("<TR><TD>guest</TD><TD>********</TD><TD>4</TD></TR>"), std::string::npos);
  EXPECT_EQ(table.find("GPW"), std::string::npos);
  // The digest credentials are still the administrator's here; the guest session in THREAD_ID is
  // what gets the request refused.
  EXPECT_NE(Curl("/auth/accountInfo.get?THREAD_ID=" + guest, {"--digest", "-u", "admin:PW"})
                .body.find("Only Admin account has privilege"),
            std::string::npos);
}

TEST_F(web_lists, DevicesOnTheLan) {
  const std::string out = Curl("/auth/upnp.get?LIMIT=5", {"--digest", "-u", "admin:PW", "-D", "-"}).body;
  // The limit cuts the rows to 1 to 5, while the totals still count all seven units.
  EXPECT_NE(out.find("TotalCount: 7"), std::string::npos);
  EXPECT_NE(out.find("UPnP List (total_cnt = 7)"), std::string::npos);
  EXPECT_NE(out.find("<tr><td>1</td><td>&lt;b&gt;x</td>"), std::string::npos) << out;
  EXPECT_EQ(out.find("<b>x"), std::string::npos);
  EXPECT_NE(out.find("<tr><td>5</td>"), std::string::npos);
  EXPECT_EQ(out.find("<tr><td>6</td>"), std::string::npos);
  // The filter ignores case: brand3 finds Brand3.
  const std::string filtered = Curl("/auth/upnp.get?Filter=brand3", {"--digest", "-u", "admin:PW"}).body;
  EXPECT_NE(filtered.find("<td>Brand3</td>"), std::string::npos);
  EXPECT_EQ(filtered.find("<td>Brand2</td>"), std::string::npos);
  // Callers without a session, or without the right, start no search.
  const int searches = g_searches;
  EXPECT_NE(Curl("/mupnp.get?THREAD_ID=nobody").body.find("Authentication Error"), std::string::npos);
  EXPECT_NE(Curl("/mupnp.get").body.find("Authentication Error"), std::string::npos);
  // Valid credentials are not enough once the option is null. TearDown restores the pointer.
  OptArray[kOptDeviceSearch] = nullptr;
  EXPECT_NE(Curl("/auth/upnp.get", {"--digest", "-u", "admin:PW"}).body.find("Access Deny"), std::string::npos);
  EXPECT_EQ(g_searches, searches);
}

TEST_F(web_lists, DataProtectionList) {
  const std::string out = Curl("/auth/dataprotection.get", {"--digest", "-u", "admin:PW", "-D", "-"}).body;
  EXPECT_NE(out.find("DataCount: 2"), std::string::npos);
  // The unlocked, unflagged node shows NO and 0; the other one shows YES and 1.
  EXPECT_NE(out.find("<tr><td>256</td><td>1970/01/01 00:00:00</td><td>NO</td><td>0</td></tr>"), std::string::npos)
      << out;
  EXPECT_NE(out.find("<tr><td>512</td><td>1970/01/01 00:00:00</td><td>YES</td><td>1</td></tr>"), std::string::npos);
  OptArray[kOptDataProtection] = nullptr;
  EXPECT_NE(Curl("/auth/dataprotection.get", {"--digest", "-u", "admin:PW"}).body.find("Access Deny!"),
            std::string::npos);
}

}  // namespace web_lists_test
