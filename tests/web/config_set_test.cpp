// Writes by item name over a small tree: the list of pairs with its edge
// cases, the alert addresses, the command words and the one-item forms;
// and the value parsers on their own.
#include <gtest/gtest.h>

#include "config_fixture.h"
#include "core/prog_exit.h"
#include "net/ddns.h"
#include "web/rmt_handler.h"

namespace {

using cfgfix::ConfigWeb;
using cfgfix::rec;

std::atomic<int> g_exits{0};
void CountExit(uint32_t, int) { ++g_exits; }

class config_set : public ConfigWeb {
 protected:
  void SetUp() override {
    ConfigWeb::SetUp();
    g_exits = 0;
    PEX_CallOps()->ProgExitRoutine = CountExit;
  }
  void TearDown() override {
    PEX_ResetCallOps();
    ConfigWeb::TearDown();
  }
  std::string Set(const std::string& id, const std::string& query) {
    return Curl("/auth/config.set?" + query + (query.empty() ? "" : "&") + "THREAD_ID=" + id,
                {"--digest", "-u", "admin:PW"})
        .body;
  }
};

const tCustomDest& Dest(int k) { return reinterpret_cast<const tCustomConfig*>(pCfg->raw + kCfgCustom)->Destination[k]; }

TEST_F(config_set, ListOfPairs) {
  Serve();
  const std::string id = Login("admin", "PW");
  ASSERT_FALSE(id.empty());
  const std::string b =
      Set(id, "Record_Resolution=2&THREAD_ID=" + id + "&Password=abc&No_Such=1&ABR_(KByte)=&Camera_Title[1]=A%2520B");
  EXPECT_EQ(b, "<HTML><BODY><p>Record_Resolution=[2] Success</p>\r\n<p>The No_Such is not exist</p>\r\n"
               "<p>The ABR_(KByte) Value error</p>\r\n<p>Camera_Title[1]=[AB] Success</p>\r\n</BODY></HTML>\r\n\r\n");
  EXPECT_EQ(rec(258)->v.arg_vec[0], 2);
  EXPECT_EQ(rec(161)->v.arg_vec[0], 0) << "an empty value never takes the previous pair's";
  EXPECT_STREQ(rec(205)->v.optlist + 16, "AB");
  EXPECT_EQ(testutil::ReadFile(root_.path() + "/mtd0/config_data").size(), kDVRConfigSize) << "saved once";
}

TEST_F(config_set, AlertAddresses) {
  Serve();
  const std::string id = Login("admin", "PW");
  struct Case {
    const char* query;
    const char* answer;
    uint8_t addr[4];
    int dest;
  } cases[] = {
      {"Alert_IP[2]=10.0.0.5", "<p>Alert_IP[2]=[10] Success</p>", {10, 0, 0, 5}, 2},
      {"Alert_IP[1]=10.0.300.5", "<p>Alert_IP[1]=[10] Success</p>", {10, 0, 0, 0}, 1},
      {"Alert_IP[0]=7.8", "<p>Alert_IP[0]=[7] Success</p>", {7, 8, 0, 0}, 0},
      {"Alert_IP[3]=1.2.3.4", "<p>The Alert_IP[3] Item Count error</p>", {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    memset(pCfg->raw + kCfgCustom + offsetof(tCustomConfig, Destination), 0, 3 * sizeof(tCustomDest));
    EXPECT_NE(Set(id, c.query).find(c.answer), std::string::npos) << c.query;
    EXPECT_EQ(memcmp(Dest(c.dest).addr, c.addr, 4), 0) << c.query;
  }
}

TEST_F(config_set, CommandWords) {
  Serve();
  const std::string admin = Login("admin", "PW"), guest = Login("guest", "GPW");
  EXPECT_NE(Set(admin, "PCLanguage=30").find("Language=[0] Success"), std::string::npos);
  EXPECT_EQ(Set(admin, "RECMODE_UPDATE_MAXPPS"), "<HTML><BODY></BODY></HTML>\r\n\r\n");
  // The registered name only after a registration succeeded.
  RMT_CfgOps()->get_ddns_parms = [](tDdnsParms* p) {
    *p = tDdnsParms{};
    memcpy(p->host, "lobby", 5);
    return 0;
  };
  EXPECT_EQ(Set(admin, "DDNS_DOMAINNAME"), "<HTML><BODY></BODY></HTML>\r\n\r\n");
  sd_->ddns_result = 0;
  EXPECT_EQ(Set(admin, "DDNS_DOMAINNAME"),
            "<HTML><BODY>DDNS_DOMAINNAME=[lobby." + DDNS_ServiceDomain(0) + "]\r\n</BODY></HTML>\r\n\r\n");
  sd_->ddns_result = 1;
  const std::string refused = "<HTML><BODY><p>Privilege not enough</p>\r\n</BODY></HTML>\r\n\r\n";
  EXPECT_EQ(Set(guest, "CONFIRM_CHGRECMODE"), refused);
  EXPECT_EQ(Set(guest, "REBOOT"), refused);
  EXPECT_EQ(Set(guest, "Record_Resolution=1"), refused);
  EXPECT_EQ(g_exits.load(), 0);
  EXPECT_EQ(Set(admin, "CONFIRM_CHGRECMODE"), "<HTML><BODY>");
  EXPECT_EQ(g_exits.load(), 1);
  EXPECT_EQ(Set(admin, "SETSEQMAIN1=1,2,3,&"), "<HTML><BODY><p>Set sequence Success</p>\r\n</BODY></HTML>\r\n\r\n");
  EXPECT_EQ(pCfg->raw[kCfgSeqOutputs[0].count], 3);
  EXPECT_EQ(pCfg->raw[kCfgSeqOutputs[0].pos_lo + 2], 3);
  EXPECT_NE(Set(admin, "SETSEQMAIN1=1,1,&").find("Select channel repeatly"), std::string::npos);
  EXPECT_NE(Set(admin, "SETSEQMAIN1=9,&").find("The value 9 is out of range"), std::string::npos);
  EXPECT_EQ(Curl("/auth/config.set?Record_Resolution=1", {"--digest", "-u", "admin:PW"}).body,
            "<HTML><BODY><H2>Authentication Error:Access Denied, authentication error</H2>\r\n</BODY></HTML>\r\n\r\n");
}

TEST_F(config_set, OneItemForms) {
  sd_->brand_id = 4;
  Serve();
  const std::string admin = Login("admin", "PW"), guest = Login("guest", "GPW");
  struct Case {
    std::string path;
    std::string body;
  } cases[] = {
      {"/videosize.set?res=2", "<HTML><BODY>" + std::string(kRmtAuthError) + kRmtPageEnd},
      {"/videosize.set?res=2&THREAD_ID=" + guest, "<HTML><BODY><p>Privilege not enough</p>\r\n</BODY></HTML>\r\n\r\n"},
      {"/videosize.set?res=2&THREAD_ID=" + admin, "<HTML><BODY><p>res=[2] Success</p>\r\n</BODY></HTML>\r\n\r\n"},
      {"/presetcfg.set?cfg[0]=1&x=3&THREAD_ID=" + admin,
       "<HTML><BODY><p>cfg[0]=[1] Success</p>\r\n<p>The x is not exist</p>\r\n</BODY></HTML>\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Curl(c.path).body, c.body) << c.path;
  EXPECT_EQ(rec(258)->v.arg_vec[0], 2);
  EXPECT_EQ(rec(174)->v.arg_vec[0], 1);
}

TEST_F(config_set, ChineseTitleIsUtf16) {
  pCfg->raw[kCfgLanguage] = 1;
  Serve();
  const std::string id = Login("admin", "PW");
  EXPECT_NE(Set(id, "Camera_Title[0]=%4e%2dA").find("<p>Camera_Title[0]=[N-A] Success</p>"), std::string::npos);
  const char* t = rec(205)->v.optlist;
  EXPECT_EQ(std::string(t, 6), std::string("\x4e\x2d" "A\0\0\0", 6));
}

TEST(config_set_parse, DecodeTitleAreasAndAddresses) {
  char buf[kRmtCfgText] = "A%20Bc%20";
  RMT_DecodeTitle("Other", buf);
  EXPECT_STREQ(buf, "ABc");
  OptCfgReq* req = new OptCfgReq{};
  uint32_t mask = 0;
  const char* q = "SETMOTION_2=1,2,3,&SETMOTION_40=5,&SETMOTION_1=7,&&THREAD_ID=x";
  const char* p = RMT_ParseAreaList(q, req, &mask);
  EXPECT_STREQ(p, "SETMOTION_40=5,&SETMOTION_1=7,&&THREAD_ID=x");
  p = RMT_ParseAreaList(p, req, &mask);
  p = RMT_ParseAreaList(p, req, &mask);
  EXPECT_STREQ(p, "THREAD_ID=x");
  EXPECT_EQ(mask, 3u);
  EXPECT_EQ(rd_be32(req->area[1], 8), 3u);
  EXPECT_EQ(rd_be32(req->area[0], 0), 7u);
  delete req;
  struct {
    const char* text;
    int n;
  } ips[] = {{"1.2.3.4", 4}, {"1.2.300.4", 2}, {"1.2", 2}, {"", 0}, {"-1.2.3.4", 0}};
  for (const auto& c : ips) {
    int32_t out[4] = {};
    EXPECT_EQ(RMT_ParseAlertIp(c.text, out), c.n) << c.text;
  }
  char log[256];
  RMT_MaskQueryForLog("SMTP_Password=abc&Record_Resolution=1", log, sizeof log);
  EXPECT_STREQ(log, "SMTP_Password=********&Record_Resolution=1");
}

}  // namespace
