// The status pages through curl on a real server: the disk list, the
// "/info.get" keys with their edge cases and access, the playback range
// with a pinned zone, the statistics callbacks and the units on the LAN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/local_time.h"
#include "disk/nas_ops.h"
#include "disk/nas_peer.h"
#include "net/net_install.h"
#include "netns_util.h"
#include "core/alarm_out.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "common/net_info.h"
#include "web/rmt_config.h"
#include "web/rmt_form_ops.h"
#include "web/rmt_forms.h"
#include "web/rmt_handler.h"
#include "web/rmt_status_pages.h"
#include "web_session_fixture.h"

namespace status_pages_test {

using namespace webtest;

// Fetches the read-only status pages with curl and compares their text with answers built from
// known state. The file-scope variables feed the callbacks: g_first and g_last give the playback
// range, g_type_asked records the device type asked for, and g_nas holds the units of the NAS
// page. A test first writes the config bytes, the shared unit data or the gRMT fields, then sends
// a request that reads them. Two fixtures install the callbacks, and the NAS one also needs a
// network namespace with a second interface.
int32_t g_first = 0, g_last = 0;
int TimeRange(int32_t* first, int32_t* last) {
  // A zero g_first means no recordings: the outputs stay untouched and the call fails. SetUp
  // zeroes it before each test, so a test that wants a range has to set both ends itself.
  if (!g_first) return -1;
  *first = g_first;
  *last = g_last;
  return 0;
}

// Kept so that a test can see which filter reached the callback. A null type is stored as "(all)",
// which keeps it apart from an empty string.
std::string g_type_asked;
// Gives back two units in a heap array that is not kept here, so it belongs to the caller. calloc
// leaves the unset fields as empty strings, such as the first unit's second column and the second
// unit's model and address.
int TwoUnits(const char*, UnitInfo** units, const char* type, uint32_t) {
  g_type_asked = type ? type : "(all)";
  *units = static_cast<UnitInfo*>(calloc(2, sizeof(UnitInfo)));
  strcpy((*units)[0].model, "M1");
  // Both names carry HTML special characters, so the device page has to escape them before they
  // reach a table cell.
  strcpy((*units)[0].name, "<b>x");
  strcpy((*units)[0].ip, "10.0.0.9");
  strcpy((*units)[1].name, "a&b\"");
  return 2;
}

// The text is a heap copy handed over through the pointer; nothing here keeps or frees it.
void RecStatics(void*, char** text) { *text = strdup("rec 7 frames"); }
void DecStatics(void*, char** text) { *text = strdup("dec"); }
// The names are in mixed case on purpose: the requests use "recstatics" and "DECSTATICS" to show
// that case does not matter.
const tRmtStatEntry kStats[2] = {{"RecStatics", RecStatics}, {"DecStatics", DecStatics}};

// Installs the two callbacks before the server starts, so that no request can meet the real ones,
// and resets the table of callbacks after the base class has finished its own teardown.
class status_pages : public SessionServer {
 protected:
  void SetUp() override {
    SessionServer::SetUp();
    g_first = g_last = 0;
    RMT_FormOps()->playback_get_time_range = TimeRange;
    RMT_FormOps()->DM_GetAllUnit = TwoUnits;
    port_ = Serve();
    maDefineEgiForm("/HDDList.get", getHDDList);
  }
  void TearDown() override {
    // Cleared here as well as in the test, so that a purge state cannot outlast the test that set
    // it.
    gRMT.bPurge = 0;
    SessionServer::TearDown();
    RMT_ResetFormOps();
  }
};

// Each row is one query with its exact code and body. A key has to match in full: "CHANNELSX" and
// "CHANNELS&x=1" give an empty page, and so does an unknown key, still with code 200. A channel
// number that is out of range, negative or absent gives -2. The account pages tell two refusals
// apart: no session gets the error text with code 200, a guest session gets 403.
TEST_F(status_pages, InfoKeysAndTheirEdges) {
  gRMT.channels = 16;
  const std::string admin = Between(Login("admin", "PW").body, "ID=[", "]");
  const std::string guest = Between(Login("guest", "GPW").body, "ID=[", "]");
  // The rows with a session depend on a real login; a session id has 64 characters.
  ASSERT_EQ(admin.size(), 64u);
  struct {
    std::string query;
    int code;
    std::string answer;
  } cases[] = {
      {"CHANNELS", 200, "CHANNELS=[16]\n"},
      {"CHANNELS&x=1", 200, ""},
      {"CHANNELSX", 200, ""},
      {"CFGSIZE", 200, "CFGSIZE=[14936]\n"},
      {"SETMOTION_99=", 200, "SETMOTION=[-2,]"},
      {"SETMOTION_=", 200, "SETMOTION=[-2,]"},
      {"SETPRIVACYMASK_-1=", 200, "SETPRIVACYMASK=[-2,]"},
      {"RelayOutStatus", 200, "TotalRelayOut=[" + std::to_string(DVR_GetRelayOutCnt()) +
                                  "]\nRelayOutA=[0]\nRelayOutB=[0]\nRelayOutC=[0]\n"},
      {"NoSuchKey", 200, ""},
      {"CAMERA_TITLE", 200, "CAMERA_TITLE=[CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,CH11,CH12,CH13,CH14,CH15,CH16,]"},
      {"CAMERA_COVERT", 200, "CAMERA_COVERT=[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,]"},
      {"ACCOUNTSETUP", 200, std::string(kRmtAuthError) + "</BODY></HTML>\r\n\r\n"},
      {"ACCOUNTSETUP&THREAD_ID=" + guest, 403, ""},
      {"AUTHORITYSETUP&THREAD_ID=" + guest, 403, ""},
  };
  for (const auto& c : cases) {
    const SessReply r = Curl("/info.get?" + c.query);
    EXPECT_EQ(r.code, c.code) << c.query;
    EXPECT_EQ(r.body, c.answer) << c.query;
  }
  const std::string accounts = Curl("/info.get?ACCOUNTSETUP&THREAD_ID=" + admin).body;
  // The table has eight places, each followed by a comma, so three accounts leave five empty
  // names. The authority list runs in the same order: admin 8, boss 8, guest 4, then five zeros.
  // The level labels in between are compared in the next test.
  EXPECT_TRUE(accounts.starts_with("ACCOUNTNAME=[admin,boss,guest,,,,,,]\r\n")) << accounts;
  EXPECT_TRUE(accounts.ends_with("AUTHORITY=[8,8,4,0,0,0,0,0,]")) << accounts;
}

// The account read-outs give the labels as the menu stores them for the
// read-out language: the levels with their lead blanks, the authority items
// in use with trailing blanks. Greek is another script group; it has no
// labels of its own and keeps the English ones.
TEST_F(status_pages, AccountAndAuthorityLabels) {
  // The privilege table lies inside the raw config block, so writes through this pointer are what
  // the next request reads.
  auto* privs = reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs);
  tPrivEntry saved[16];
  memcpy(saved, privs, sizeof saved);
  memset(privs, 0, sizeof saved);
  // The third value of an entry is what AUTHORITY prints: entries 0, 2 and 5 give [3,5,8,]. The
  // zeroed entries between them are left out without a gap, in the labels as well as in the
  // levels. First values 1 and 0x11 both count as in use.
  privs[0] = {1, 0, 3, 0};
  privs[2] = {1, 0, 5, 0};
  privs[5] = {0x11, 0, 8, 2};
  const std::string admin = Between(Login("admin", "PW").body, "ID=[", "]");
  const std::string levels =
      "USERPRIV=[   Disable,   Level 1,   Level 2,   Level 3,   Level 4,   Level 5,   Level 6,   Level 7,"
      "   Level 8,]\r\n";
  // The expected text is the same for both languages, so a language without labels must neither
  // empty the lists nor change the padding.
  for (int lang : {0, 19}) {
    ASSERT_EQ(RMT_SetLanguage(lang), 0);
    EXPECT_EQ(Curl("/info.get?AUTHORITYSETUP&THREAD_ID=" + admin).body,
              "PRIVILEGE=[Playback/Search     ,Live Operation      ,Menu Access         ,]\r\n" + levels +
                  "AUTHORITY=[3,5,8,]")
        << lang;
    EXPECT_EQ(Curl("/info.get?ACCOUNTSETUP&THREAD_ID=" + admin).body,
              "ACCOUNTNAME=[admin,boss,guest,,,,,,]\r\n" + levels + "AUTHORITY=[8,8,4,0,0,0,0,0,]")
        << lang;
  }
  RMT_SetLanguage(0);
  memcpy(privs, saved, sizeof saved);
}

TEST_F(status_pages, PlaybackRangeWithAPinnedZone) {
  // SetUp left g_first at zero, so the callback fails and the page has no body at all, not even
  // the HTML frame.
  EXPECT_EQ(Curl("/info.get?PBTime").body, "") << "no recordings";
  // There is still no range at this point, so this also shows that the purge message takes
  // precedence over missing recordings.
  gRMT.bPurge = 1;
  EXPECT_EQ(Curl("/info.get?PBTime").body,
            "<HTML><BODY>The DVR is purging can't playback\r\n</BODY></HTML>\r\n\r\n");
  gRMT.bPurge = 0;

  pCfg->raw[kCfgTimeZoneIndex] = 27;  // UTC+1:00
  // With the flags at zero no daylight time is added and DSTEnable reads 0, yet the page still
  // prints the rules and the periods worked out from them.
  wr_be16(pCfg->raw, kCfgDstFlags, 0);
  // The arguments are month, week, weekday, hour, minute and bias, in the order in which the
  // expected page prints them: 3, 5, 0, 2, 0 and 60 for the start.
  const uint32_t start_rule = DST_Rule(3, 5, 0, 2, 0, 60), end_rule = DST_Rule(10, 5, 0, 3, 0, 60);
  wr_be32(pCfg->raw, kCfgDstStartRule, start_rule);
  wr_be32(pCfg->raw, kCfgDstEndRule, end_rule);
  g_first = 1700000000;  // Tue, 14 Nov 2023 22:13:20 UTC
  // The range is one hour long and the zone is one hour ahead, so the local start 1700003600
  // equals the UTC end. StartTime and EndTime are local, the Real fields are UTC, and the hex
  // figure repeats the local value: 0x6553ff10 is 1700003600.
  g_last = 1700003600;
  time_t ds = 0, de = 0, ls = 0, le = 0;
  // The periods are taken at the local end time, and once more 365 days (31536000 s) earlier. The
  // expected figures come from the same function, so the comparison proves which times the page
  // uses, and the range checks at the end cover the result itself.
  GetDstPeriod(g_last + 3600, &start_rule, &end_rule, &ds, &de);
  GetDstPeriod(g_last + 3600 - 31536000, &start_rule, &end_rule, &ls, &le);
  const std::string expected =
      "<HTML><BODY>\r\n"
      "<p>StartTime=[1700003600] ,Tue, 14 Nov 2023 23:13:20.,6553ff10 </p>\n"
      "<p>EndTime=[1700007200] ,Wed, 15 Nov 2023 00:13:20.,65540d20 </p>\n"
      "<p>RealTimeSupport=[1]<p>RealStartTime=[1700000000]</p>\n<p>RealEndTime=[1700003600]</p>\n"
      "<p>TimeZoneOffset=[3600]</p>\n<p>DSTEnable=[0]</p>\n"
      "<p>DSTStartMonth=[3]</p>\n<p>DSTStartWeek=[5]</p>\n<p>DSTStartWDay=[0]</p>\n<p>DSTStartHour=[2]</p>\n"
      "<p>DSTStartMin=[0]</p>\n<p>DSTEndMonth=[10]</p>\n<p>DSTEndWeek=[5]</p>\n<p>DSTEndWDay=[0]</p>\n"
      "<p>DSTEndHour=[3]</p>\n<p>DSTEndMin=[0]</p>\n<p>DSTBias=[60]</p>\n"
      "<p>DSTStartTime=[" + std::to_string(ds) + "]</p>\n<p>DSTEndTime=[" + std::to_string(de) + "]</p>\n"
      "<p>DSTLastYearStartTime=[" + std::to_string(ls) + "]</p>\n<p>DSTLastYearEndTime=[" + std::to_string(le) +
      "]</p>\n</BODY></HTML>\r\n\r\n";
  EXPECT_EQ(Curl("/info.get?PBTime").body, expected);
  EXPECT_GT(ds, 0);
  // A rule set by week and weekday falls on another date each year, so the two ends need not be
  // exactly 365 days apart; 363 to 367 days leaves room for that.
  EXPECT_GT(de - le, 363 * 86400) << "the last year's period is a year earlier";
  EXPECT_LT(de - le, 367 * 86400);
}

TEST_F(status_pages, DisksCallbacksAndUnits) {
  EXPECT_EQ(Curl("/HDDList.get").body, "HDDList=[]\r\n");
  EXPECT_EQ(Curl("/StatusHDD.get").body,
            "<HTML><TITLE>Harddisk Status - 0 disk(s) found</TITLE><BODY>\r\n</BODY></HTML>\r\n\r\n");
  // Without the second interface the page reports no NAS device instead of looking for units.
  sd_->eth1_present = 0;
  EXPECT_EQ(Curl("/StatusHDD_RB510.get").body,
            "<HTML><TITLE>RB510 Status</TITLE><BODY>\r\n<p>NO NAS Device<</p>\n</BODY></HTML>\r\n\r\n");
  const std::vector<std::string> admin = {"--digest", "-u", "admin:PW"};
  const std::string cjk = Curl("/auth/SupportedChineseUnicode.get", admin).body;
  EXPECT_TRUE(cjk.starts_with("<HTML><BODY>\r\n\r\n")) << cjk;
  // The page lists decimal code points, so 0x4E2D is searched for as "20013, "; the comma and
  // blank keep it from matching the start of a longer number.
  EXPECT_NE(cjk.find(std::to_string(0x4E2D) + ", "), std::string::npos) << "a character the menus draw";
  EXPECT_EQ(cjk.find("65, "), std::string::npos) << "plain ASCII is not a title glyph";
  EXPECT_EQ(Curl("/auth/SupportedChineseUnicode.get", {"--digest", "-u", "guest:GPW"}).code, 403);
  EXPECT_NE(Curl("/auth/ChineseCameraTitleSupport.get", admin).body.find("<p>Chinese Camera Title is"),
            std::string::npos);
  EXPECT_EQ(Curl("/RecordStatus.get").body,
            "<HTML><TITLE>Record Status</TITLE><BODY>\r\n<p>Record Status=[Unknown]</p>\r\n</BODY></HTML>\r\n\r\n");

  const std::vector<std::string> root = {"--digest", "-u", "admin:PW"};
  // The set, the read-back and the refused guest request belong together: the guest's PPS=5 gets
  // 403, and the config byte still holds the 3 that admin stored.
  EXPECT_EQ(Curl("/auth/JpegCfg.set?PPS=3&Qly=2&RecMode=1", root).body,
            "<HTML><BODY>\r\n<p> Success</p>\r\n</BODY></HTML>\r\n\r\n");
  EXPECT_EQ(Curl("/auth/JpegCfg.get", root).body,
            "<HTML><BODY>\r\n<p>JPEGPPS=[3]</p>\r\n<p>JPEGQly=[2]</p>\r\n<p>JPEGMode=[1]</p>\r\n</BODY></HTML>\r\n\r\n");
  EXPECT_EQ(Curl("/auth/JpegCfg.set?PPS=5", {"--digest", "-u", "guest:GPW"}).code, 403);
  EXPECT_EQ(pCfg->raw[kCfgChipSlotRate], 3);

  // The callbacks are looked up by their full name: "rec" and an empty name match nothing and give
  // an empty body. Pointer and count are cleared together afterwards, so the count never goes with
  // a null table.
  gRMT.stats = kStats;
  gRMT.stat_count = 2;
  const std::vector<std::string> digest = {"--digest", "-u", "admin:PW"};
  EXPECT_EQ(Curl("/auth/debug.get?name=recstatics", digest).body, "rec 7 frames");
  EXPECT_EQ(Curl("/auth/debug.get?name=DECSTATICS", digest).body, "dec");
  EXPECT_EQ(Curl("/auth/debug.get?name=rec", digest).body, "");
  EXPECT_EQ(Curl("/auth/debug.get?name=", digest).body, "");
  gRMT.stats = nullptr;
  gRMT.stat_count = 0;

  // "ALL" reaches the callback as a null type, while another word such as "DVR" is passed on as it
  // is.
  const std::string page = Curl("/device.get?DeviceType=ALL").body;
  EXPECT_EQ(g_type_asked, "(all)");
  EXPECT_NE(page.find("<tr><td>M1</td><td></td><td>&lt;b&gt;x</td><td>10.0.0.9</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("<td>a&amp;b&quot;</td>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  Curl("/device.get?DeviceType=DVR");
  EXPECT_EQ(g_type_asked, "DVR");
}

TEST_F(status_pages, IpCameraStreamFigures) {
  const std::string total = "<br>====<br><font color=\"#ff0000\">Total_Bandwidth= 0.00 KByte/Sec</font><BR>====<BR>";
  EXPECT_EQ(Curl("/ipcam.get").body, total) << "no stream has seen frames";

  const int8_t saved_chnr = sd_->total_chnr;
  // With four channels and one camera the camera takes the last one: index 3 in the client block
  // and in the config, "ch04" on the page.
  sd_->total_chnr = 4;
  sd_->total_ipcam = 1;  // channel 4 is the camera
  RTSP_ClientContext& c = RTSP_GetClientBlock()[3];
  const RTSP_StreamRecord saved = c.stream[0];
  RTSP_StreamRecord& st = c.stream[0];
  // 30000 bytes over 10 + 20 frames give the picture size of 1000.00, and 5 lost beside 200
  // packets shows as 2%.
  st.n_key = 10, st.n_other = 20, st.n_third = 0, st.n_bytes = 30000, st.n_packets = 200, st.n_lost = 5;
  st.view.width = 640, st.view.height = 480;
  // The bandwidth depends on the clock at the moment of the request, so the check on that line
  // stops after the picture size. With last_recv at 0 the closing total is still expected to be
  // 0.00.
  st.start_time = static_cast<uint32_t>(CLK_Time(nullptr)) - 50;
  st.last_recv = 0;
  auto* cam = reinterpret_cast<tRTSPClientConfig*>(pCfg->raw + CFG_IpCamOff(3));
  // The camera's host and stream path are the camera's words: text on the page.
  strcpy(cam->host, "<b>10.1.1.9");
  char path[] = "s&t\"><script>";
  char* const saved_path = c.path;
  // The path now points at a local array, so the old pointer goes back right after the request,
  // before the checks and before the array goes out of scope.
  c.path = path;
  cam->flags = (1u << 20) | (2u << 18);
  const std::string page = Curl("/ipcam.get").body;
  c.path = saved_path;
  c.stream[0] = saved;
  sd_->total_ipcam = 0;
  sd_->total_chnr = saved_chnr;
  EXPECT_NE(page.find(std::string(" ch04 - ") + kRtspModelTable[0].label + " - [&lt;b&gt;10.1.1.9:s&amp;t&quot;&gt;&lt;script&gt;] - RTP/RTSP - H264 -"),
            std::string::npos) << page;
  EXPECT_NE(page.find(" [0]  Resolution =<font color=\"#ff0000\"> 640x480</font><br>"), std::string::npos) << page;
  EXPECT_NE(page.find("(10, 20/0, 5/200(0.00%/2%))"), std::string::npos) << page;
  EXPECT_NE(page.find("(Pic Size, Bandwidth) = (1000.00,"), std::string::npos) << page;
  EXPECT_TRUE(page.ends_with(total)) << page;
}

// The NAS page against loopback units on a second interface of a test
// network namespace.
std::vector<UnitInfo> g_nas;
// Copies g_nas into a fresh array for the caller. The extra element keeps the allocation above
// zero bytes, since calloc may return null for an empty list.
int NasUnits(const char*, UnitInfo** out, const char*, uint32_t) {
  *out = static_cast<UnitInfo*>(calloc(g_nas.size() + 1, sizeof(UnitInfo)));
  for (size_t i = 0; i < g_nas.size(); ++i) (*out)[i] = g_nas[i];
  return static_cast<int>(g_nas.size());
}

// Skips itself where the namespace or the interface pair cannot be made. GoogleTest runs TearDown
// even after a skipped SetUp, so started_ tells whether there is a server to take down.
class nas_status : public SessionServer {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    if (!testutil::Sh("ip link add eth1 type veth peer name eth1p && ip addr add 10.77.0.5/24 dev eth1 && "
                      "ip link set eth1 up"))
      GTEST_SKIP() << "no veth pair here";
    SessionServer::SetUp();
    NET_InstallOps();
    // Set after NET_InstallOps, so that the fake unit list is the one that stays in the table.
    NAS_Ops()->DM_GetAllUnit = NasUnits;
    port_ = Serve();
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    sd_->eth1_present = 0;
    NAS_ResetOps();
    SessionServer::TearDown();
  }
  bool started_ = false;
};

TEST_F(nas_status, UnitsWithTheirCapacityAndState) {
  nastest::Peer peer;
  ASSERT_TRUE(peer.ok());
  std::vector<nastest::Storage> st = nastest::Shares(4);
  // The unit's capacity is the sum of its shares: 2147483648 + 3 x 1073741824 bytes make the 5GB
  // on the page. Storage 0 is the one with free space left.
  st[0].extra = "MDCAPACITYBYTE=[2147483648]\nMDFREESPACEBYTE=[1073741824]\n";
  for (int i = 1; i < 4; ++i) st[i].extra = "MDCAPACITYBYTE=[1073741824]\nMDFREESPACEBYTE=[0]\n";
  peer.SetReply(nastest::Reply(st));
  sd_->eth1_present = 1;
  // Thirteen copies of one unit are one more than the page shows, so the last must be dropped
  // without spoiling the closing tags.
  g_nas.assign(13, peer.Unit());
  const std::string page = Curl("/StatusHDD_RB510.get").body;
  std::string rows;
  for (int i = 1; i <= 12; ++i) rows += "<p>NAS" + std::to_string(i) + "=[nas-1, 5GB, NonActive, Active]</p>\r\n";
  EXPECT_EQ(page, "<HTML><TITLE>RB510 Status</TITLE><BODY>\r\n" + rows + "</BODY></HTML>\r\n\r\n")
      << "the page has room for 12 units, and storage 0 is not mounted here";

  // A reply without any storage still lists the unit, with 0GB and two empty states.
  peer.SetReply("<HTML><BODY>\n</BODY></HTML>\n");
  g_nas.assign(1, peer.Unit("nas-2"));
  EXPECT_EQ(Curl("/StatusHDD_RB510.get").body,
            "<HTML><TITLE>RB510 Status</TITLE><BODY>\r\n<p>NAS1=[nas-2, 0GB, , ]</p>\r\n</BODY></HTML>\r\n\r\n");
}

}  // namespace status_pages_test
