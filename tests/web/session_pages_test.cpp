// The session pages through curl on a real server: references that close
// slots, the own close, the administrator's kinds of close, and the
// power-on page over scripted counters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/system_log.h"
#include "disk/power_on.h"
#include "web/rmt_session_pages.h"
#include "web_session_fixture.h"

namespace session_pages_test {

using namespace webtest;

// Logs users in over HTTP, calls the pages that list or close sessions, and looks the IDs up with
// Slot to see who is still in. The administrator sits in slot 0 and the guest in slot 1, while the
// pages count from 1. The power-on page takes its numbers from g_info and g_hist through two
// hooks, so a test fills these and then asks for the page.
tPowerOnInfo g_info;
// Copies g_info anew at each call, so a test can change it between two requests; FakeHistory does
// the same with g_hist.
int FakeInfo(tPowerOnInfo* out) {
  *out = g_info;
  return 0;
}
tSysLogBootHistory g_hist;
int FakeHistory(tSysLogBootHistory* out) {
  *out = g_hist;
  return 0;
}

class session_pages : public SessionServer {
 protected:
  void SetUp() override {
    SessionServer::SetUp();
    port_ = Serve();
    for (auto [url, form] : std::initializer_list<std::pair<const char*, MaEgiForm>>{{"/who", getUserInfo}, {"/disconnect", setDisconnect},
                             {"/SystemLog.get", getSystemLog}})
      maDefineEgiForm(url, form);
    // Setting the hooks after Serve is early enough, as the first request comes from a test body.
    RMT_SysPageOps()->PowerOnMonitor_GetCurInfo = FakeInfo;
    RMT_SysPageOps()->system_log_get_boot_history = FakeHistory;
  }
  void TearDown() override {
    // The server goes down before the hooks are put back, so no late request meets them half
    // changed.
    SessionServer::TearDown();
    RMT_ResetSysPageOps();
  }
  std::string Id(const SessReply& r) { return Between(r.body, "ID=[", "]"); }
};

// A reference is the slot plus one: ref=2 is the guest in slot 1, and ref=4 is slot 3, free and
// passed over without a line. Values outside the slots get an error line, and with several
// references a bad one does not stop those after it.
TEST_F(session_pages, DisconnectByReference) {
  const std::string admin = Id(Login("admin", "PW")), guest = Id(Login("guest", "GPW"));
  ASSERT_EQ(Slot(admin), 0);
  ASSERT_EQ(Slot(guest), 1);
  const std::string who = Curl("/who?THREAD_ID=" + admin).body;
  EXPECT_NE(who.find("<tr><td>1</td><td>admin</td>"), std::string::npos) << who;
  EXPECT_NE(who.find("<tr><td>2</td><td>guest</td>"), std::string::npos) << who;
  // Free slots get no row, so the list ends after the two sessions.
  EXPECT_EQ(who.find("<tr><td>3</td>"), std::string::npos);

  struct {
    std::string refs;
    std::string answer;
    bool guest_left;
  } cases[] = {
      {"ref=0", "<p>The 0 Value error</p>\r\n", true},
      {"ref=12", "<p>The 12 Value error</p>\r\n", true},
      {"ref=4", "", true},  // a free slot
      {"ref=0&ref=2", "<p>The 0 Value error</p>\r\n<p> Success</p>\r\n", false},
  };
  // The row that closes the guest has to stay last, since the rows before it expect the guest in
  // slot 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refs);
    const SessReply r = Curl("/disconnect?THREAD_ID=" + admin + "&" + c.refs);
    EXPECT_EQ(r.body, "<HTML><BODY>" + c.answer + "</BODY></HTML>\r\n\r\n");
    EXPECT_EQ(Slot(guest) == 1, c.guest_left);
    EXPECT_EQ(Slot(admin), 0);
  }
  // A session without item 5's rank is refused; one unknown gets the error page.
  EXPECT_NE(Curl("/disconnect?THREAD_ID=bogus&ref=1").body.find("Authentication Error"), std::string::npos);
  EXPECT_EQ(Slot(admin), 0);
}

TEST_F(session_pages, ForcekickEndsOnlyItself) {
  const std::string admin = Id(Login("admin", "PW")), guest = Id(Login("guest", "GPW"));
  // Without the word ITSELF the form refuses and leaves the caller's own session open.
  EXPECT_NE(Curl("/Forcekick.set?THREAD_ID=" + guest).body.find("Authentication Error"), std::string::npos);
  EXPECT_EQ(Slot(guest), 1);
  EXPECT_EQ(Curl("/Forcekick.set?ITSELF&THREAD_ID=" + guest).body,
            "<HTML><BODY>\r\n<p> Success</p>\r\n</BODY></HTML>\r\n\r\n");
  EXPECT_EQ(Slot(guest), kRmtNoSlot);
  // The ID died with the session, so sending the same request again is an unknown session.
  EXPECT_NE(Curl("/Forcekick.set?ITSELF&THREAD_ID=" + guest).body.find("Authentication Error"), std::string::npos);
  EXPECT_EQ(Slot(admin), 0);
}

// The page's user comes in by Digest and takes no slot: after KICKOUT_ALL the list says nobody is
// online although boss is asking. bMultiAdmin has to be on while admin holds a session, or boss
// would be refused as at the end of the test.
TEST_F(session_pages, LinkListKindsAndAccess) {
  gRMT.bMultiAdmin = 1;
  const std::string admin = Id(Login("admin", "PW")), guest = Id(Login("guest", "GPW"));
  const std::vector<std::string> dg = {"--digest", "-u", "boss:PW"};
  const std::string list = Curl("/auth/linklist.get", dg).body;
  EXPECT_NE(list.find("<p>Host:[127.0.0.1] connecting Level:[guest] </p>\r\n"), std::string::npos) << list;
  // The guest's password is right, so this is 403 for lack of rank, not 401.
  EXPECT_EQ(Curl("/auth/linklist.get", {"--digest", "-u", "guest:GPW"}).code, 403);
  EXPECT_EQ(Curl("/auth/linklist.set?KICKOUT_USER", {"--digest", "-u", "guest:GPW"}).code, 403);
  EXPECT_EQ(Slot(guest), 1);

  // An unknown word answers Success but closes nobody, so the answer alone does not prove a kick;
  // the slots have to be looked at.
  EXPECT_EQ(Curl("/auth/linklist.set?NOTHING", dg).body, "<HTML><BODY>\r\n<p>Success</p>\r\n</BODY></HTML>\r\n\r\n");
  EXPECT_EQ(Slot(guest), 1);
  EXPECT_NE(Curl("/auth/linklist.set?KICKOUT_USER", dg).body.find("<p>Success</p>"), std::string::npos);
  EXPECT_EQ(Slot(guest), kRmtNoSlot);
  // KICKOUT_USER spares the administrator, whom KICKOUT_ALL closes below.
  EXPECT_EQ(Slot(admin), 0);
  EXPECT_EQ(Slot(Id(Login("guest", "GPW"))), 1);  // users may come back

  EXPECT_NE(Curl("/auth/linklist.set?KICKOUT_ALL", dg).body.find("<p>Success</p>"), std::string::npos);
  EXPECT_EQ(Slot(admin), kRmtNoSlot);
  EXPECT_EQ(Curl("/auth/linklist.get", dg).body, "<HTML><BODY>\r\n<p>No users online</p>\r\n</BODY></HTML>\r\n\r\n");

  // One administrator at a time: another one online refuses the page.
  gRMT.bMultiAdmin = 0;
  // KICKOUT_ALL emptied the slots, so the other administrator must log in again for the refusal to
  // have a cause.
  Id(Login("admin", "PW"));
  EXPECT_NE(Curl("/auth/linklist.set?KICKOUT_ALL", dg).body.find("There is another administrator online"),
            std::string::npos);
}

TEST_F(session_pages, PowerOnPage) {
  memset(&g_info, 0, sizeof g_info);
  // 36059 seconds print as 00010H: whole hours, with the 59 seconds dropped.
  g_info.lapse = 10 * 3600 + 59;
  g_info.disk[0].inUse = 1;
  g_info.disk[0].lapse = 7200;
  // Entry 5 prints as NAS Device2 with its id in brackets, while entry 0 is Internal Disk1.
  g_info.disk[5].inUse = 1;
  strcpy(g_info.disk[5].id, "nas1");
  g_info.disk[5].lapse = 3 * 3600;
  // Copies six letters and nine zero bytes, so nothing of an earlier name stays behind in these 15
  // bytes.
  memcpy(pCfg->raw + kCfgUnitName, "UNIT-A\0\0\0\0\0\0\0\0\0", 15);
  const std::string used = Curl("/SystemLog.get?USEDTIME").body;
  EXPECT_EQ(used, "USEDTIME=[Uptime(UNIT-A)_00010H,Internal Disk1    _00002H,NAS Device2(nas1)   _00003H,]</p>\r\n")
      << used;
  g_info.disk[5].inUse = 0;
  // Two internal disks: three entries.
  g_info.disk[1].inUse = 1;
  const std::string two = Curl("/SystemLog.get?USEDTIME").body;
  // A comma ends each entry, so commas count entries: the uptime and two disks. Disk 1 has a lapse
  // of 0 from the memset and is listed all the same, because inUse decides.
  EXPECT_EQ(std::count(two.begin(), two.end(), ','), 3) << two;

  memset(&g_hist, 0, sizeof g_hist);
  // Three of the four filled pairs are within the count. Pair 1 has time 0 and is skipped, which
  // leaves the entries ending in _2 and _5 and so two commas.
  g_hist.boot_count = 3;
  g_hist.pair[0] = {1700000000, 2};
  g_hist.pair[1] = {0, 0};
  g_hist.pair[2] = {1700000500, 5};
  g_hist.pair[3] = {1700000900, 1};  // beyond the count
  const std::string down = Curl("/SystemLog.get?POWERDOWNTIME").body;
  EXPECT_EQ(down.rfind("POWERDOWNTIME=[", 0), 0u) << down;
  EXPECT_NE(down.find("_2,"), std::string::npos) << down;
  EXPECT_NE(down.find("_5,"), std::string::npos) << down;
  EXPECT_EQ(down.find("_1,"), std::string::npos) << down;
  EXPECT_EQ(std::count(down.begin(), down.end(), ','), 2) << down;
  // Neither keyword was given, so the body is empty rather than an error page.
  EXPECT_EQ(Curl("/SystemLog.get?OTHER").body, "");
}

}  // namespace session_pages_test
