// Writes by item name over a small tree: the list of pairs with its edge
// cases, the alert addresses, the command words and the one-item forms;
// and the value parsers on their own.
#include <gtest/gtest.h>

#include "board/main_board.h"
#include "board/output_tap.h"
#include "common/state/core_words.h"
#include "common/system_log.h"
#include "config_fixture.h"
#include "core/config_accessors.h"
#include "core/prog_exit.h"
#include "net/ddns.h"
#include "web/rmt_handler.h"

namespace {

using cfgfix::ConfigWeb;
using cfgfix::rec;

// Set by the exit hook while a request is being served and read by the test afterwards, hence
// atomic.
std::atomic<int> g_exits{0};
std::atomic<uint32_t> g_exit_type{0};
// Takes the place of the program exit, so a confirmed reboot leaves only a type and a count and
// the test runs on. The type is stored before the count goes up, so whoever sees the new count
// also sees its type.
void CountExit(uint32_t type, int) {
  g_exit_type = type;
  ++g_exits;
}

class config_set : public ConfigWeb {
 protected:
  // Only the count starts again at zero; the recorded type keeps its last value. A test must see a
  // count of 1 before it reads g_exit_type.
  void SetUp() override {
    ConfigWeb::SetUp();
    g_exits = 0;
    PEX_CallOps()->ProgExitRoutine = CountExit;
  }
  void TearDown() override {
    PEX_ResetCallOps();
    ConfigWeb::TearDown();
  }
  // Puts the session id last and adds the joining ampersand only when there is a query. The digest
  // login is the administrator's whatever id is passed, so a refusal for a guest's id comes from
  // the session and not from the HTTP login.
  std::string Set(const std::string& id, const std::string& query) {
    return Curl("/auth/config.set?" + query + (query.empty() ? "" : "&") + "THREAD_ID=" + id,
                {"--digest", "-u", "admin:PW"})
        .body;
  }
};

// Reads the live configuration in place, so a change made by a request shows up at the next call.
// The tests here use k from 0 to 2.
const tCustomDest& Dest(int k) { return reinterpret_cast<const tCustomConfig*>(pCfg->raw + kCfgCustom)->Destination[k]; }

TEST_F(config_set, ListOfPairs) {
  Serve();
  const std::string id = Login("admin", "PW");
  ASSERT_FALSE(id.empty());
  // One request mixes good and bad pairs to show that a bad one does not stop those after it. The
  // title is escaped twice: %2520 decodes to %20, and the title decoder then drops the %20, which
  // leaves AB.
  const std::string b =
      Set(id, "Record_Resolution=2&THREAD_ID=" + id + "&Password=abc&No_Such=1&ABR_(KByte)=&Camera_Title[1]=A%2520B");
  // Answers come in the order of the pairs. The extra THREAD_ID and the Password pair get no line,
  // not even an error.
  EXPECT_EQ(b, "<HTML><BODY><p>Record_Resolution=[2] Success</p>\r\n<p>The No_Such is not exist</p>\r\n"
               "<p>The ABR_(KByte) Value error</p>\r\n<p>Camera_Title[1]=[AB] Success</p>\r\n</BODY></HTML>\r\n\r\n");
  EXPECT_EQ(rec(258)->v.arg_vec[0], 2);
  EXPECT_EQ(rec(161)->v.arg_vec[0], 0) << "an empty value never takes the previous pair's";
  // Titles lie 16 bytes apart in the item's text, so title 1 starts at byte 16.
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
    // Clears the three destinations before each case, so a zero byte in the result comes from this
    // request and not from the case before.
    memset(pCfg->raw + kCfgCustom + offsetof(tCustomConfig, Destination), 0, 3 * sizeof(tCustomDest));
    EXPECT_NE(Set(id, c.query).find(c.answer), std::string::npos) << c.query;
    EXPECT_EQ(memcmp(Dest(c.dest).addr, c.addr, 4), 0) << c.query;
  }
}

TEST_F(config_set, CommandWords) {
  Serve();
  const std::string admin = Login("admin", "PW"), guest = Login("guest", "GPW");
  // The value 30 is answered as language 0 under the fixture's brand; with brand 14 the same value
  // gives 22, as a later test shows.
  EXPECT_NE(Set(admin, "PCLanguage=30").find("Language=[0] Success"), std::string::npos);
  EXPECT_EQ(Set(admin, "RECMODE_UPDATE_MAXPPS"), "<HTML><BODY></BODY></HTML>\r\n\r\n");
  // The registered name only after a registration succeeded.
  RMT_CfgOps()->get_ddns_parms = [](tDdnsParms* p) {
    *p = tDdnsParms{};
    // Copies five letters without a terminator; the zeroed struct supplies the one that ends the
    // name.
    memcpy(p->host, "lobby", 5);
    return 0;
  };
  EXPECT_EQ(Set(admin, "DDNS_DOMAINNAME"), "<HTML><BODY></BODY></HTML>\r\n\r\n");
  // A result of 0 counts as registered. The same word gave an empty page just before, with the
  // host name already available, so the result alone decides.
  sd_->ddns_result = 0;
  EXPECT_EQ(Set(admin, "DDNS_DOMAINNAME"),
            "<HTML><BODY>DDNS_DOMAINNAME=[lobby." + DDNS_ServiceDomain(0) + "]\r\n</BODY></HTML>\r\n\r\n");
  sd_->ddns_result = 1;
  const std::string refused = "<HTML><BODY><p>Privilege not enough</p>\r\n</BODY></HTML>\r\n\r\n";
  // The guest's session is refused for command words and plain items alike, and the exit count of
  // 0 below shows that neither word was carried out.
  EXPECT_EQ(Set(guest, "CONFIRM_CHGRECMODE"), refused);
  EXPECT_EQ(Set(guest, "REBOOT"), refused);
  EXPECT_EQ(Set(guest, "Record_Resolution=1"), refused);
  EXPECT_EQ(g_exits.load(), 0);
  // The page stops after its opening tags. The count is read without waiting, so the exit hook has
  // to run before curl sees the end of the answer.
  EXPECT_EQ(Set(admin, "CONFIRM_CHGRECMODE"), "<HTML><BODY>");
  EXPECT_EQ(g_exits.load(), 1);
  // Each channel ends with a comma and the list ends with an ampersand. The numbers are stored as
  // typed, not turned into zero-based indexes: the third entry holds 3.
  EXPECT_EQ(Set(admin, "SETSEQMAIN1=1,2,3,&"), "<HTML><BODY><p>Set sequence Success</p>\r\n</BODY></HTML>\r\n\r\n");
  EXPECT_EQ(pCfg->raw[kCfgSeqOutputs[0].count], 3);
  EXPECT_EQ(pCfg->raw[kCfgSeqOutputs[0].pos_lo + 2], 3);
  // A list that names a channel twice is refused on this model; models 96 and 104 accept it, see
  // SequenceRepeatsOnlyOnTwoModels.
  EXPECT_NE(Set(admin, "SETSEQMAIN1=1,1,&").find("Select channel repeatly"), std::string::npos);
  EXPECT_NE(Set(admin, "SETSEQMAIN1=9,&").find("The value 9 is out of range"), std::string::npos);
  // The digest login alone is not enough: without a THREAD_ID even the administrator's write is
  // refused.
  EXPECT_EQ(Curl("/auth/config.set?Record_Resolution=1", {"--digest", "-u", "admin:PW"}).body,
            "<HTML><BODY><H2>Authentication Error:Access Denied, authentication error</H2>\r\n</BODY></HTML>\r\n\r\n");
}

TEST_F(config_set, OneItemForms) {
  sd_->brand_id = 4;
  Serve();
  const std::string admin = Login("admin", "PW"), guest = Login("guest", "GPW");
  // These forms are called without a digest login, so the THREAD_ID alone decides between the
  // authentication error, the privilege error and the write. The short names reach ordinary items:
  // res is stored in record 258, like Record_Resolution, and cfg[0] in record 174.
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
  // The bytes 4E 2D are one Chinese character in big-endian UTF-16, but the answer echoes them as
  // the ASCII letters N and a hyphen.
  EXPECT_NE(Set(id, "Camera_Title[0]=%4e%2dA").find("<p>Camera_Title[0]=[N-A] Success</p>"), std::string::npos);
  const char* t = rec(205)->v.optlist;
  // Compares six bytes by length because the text holds zeros. The literal is split before the A,
  // which is a hex digit and would otherwise be read as part of the \x2d escape.
  EXPECT_EQ(std::string(t, 6), std::string("\x4e\x2d" "A\0\0\0", 6));
}

TEST_F(config_set, RecordModeChangeLogsSavesAndReboots) {
  // The event log lives in the board's EEPROM.
  ASSERT_EQ(SIM_RegisterDevices(), 0);
  // The board has to be open before the log is set up, since the log is kept on it; the end of the
  // test undoes this in the opposite order.
  ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
  system_log_reset();
  tSysLogHeader st{};
  st.version = 0xD6000000u | 4000;
  system_log_init(kSysLogSlaveId, &st, 1000, 0);
  wr_be32(pCfg->raw, kCfgRecMode, 0x01020100);  // variant 1, one step lower, resolution 0x100
  // The pending choice differs from the running mode only in resolution. The confirmation should
  // turn 0x01020100 into 0x01020200, keeping the variant in the top byte and the lower-step flag
  // 0x20000.
  rec(258)->v.arg_vec[0] = 2;                    // resolution 0x200; no "Record Format": format 0
  Serve();
  EXPECT_EQ(Set(Login("admin", "PW"), "CONFIRM_CHGRECMODE"), "<HTML><BODY>");
  ASSERT_EQ(g_exits.load(), 1);
  EXPECT_EQ(g_exit_type.load(), kExitTypeReboot);
  const std::string stored = testutil::ReadFile(root_.path() + "/mtd0/config_data");
  ASSERT_EQ(stored.size(), kDVRConfigSize);
  // Read from the stored file and not from memory, because only what was saved before the exit
  // survives a reboot.
  EXPECT_EQ(rd_be32(reinterpret_cast<const uint8_t*>(stored.data()), kCfgRecMode), 0x01020200u);
  tSysLogEntry e{};
  // Polled, as the entry may reach the log after the answer has gone out. Index 0 is expected to
  // be the new entry, since the log was reset above.
  ASSERT_TRUE(testutil::WaitUntil([&] { return system_log_get(0, &e) == 0 && uint32_t{e.code} == 0x07000001u; }));
  EXPECT_EQ(uint32_t{e.value}, 0x01020200u & 0x0FFE0300u);
  system_log_reset();
  DVR_CloseMainBoardDevice();
}

TEST_F(config_set, SequenceRepeatsOnlyOnTwoModels) {
  for (int model : {0, 96, 104}) {
    SCOPED_TRACE(model);
    // Both actions hang on the if through the comma. The server of the previous round is taken
    // down so that Serve starts one under the new model.
    if (created_) RMT_Destroy(), created_ = false;
    sd_->model_id = static_cast<uint32_t>(model);
    // Back to zero each round, so a refused list shows as 0 and not as the 3 of an earlier round.
    pCfg->raw[kCfgSeqOutputs[0].count] = 0;
    Serve();
    const std::string b = Set(Login("admin", "PW"), "SETSEQMAIN1=1,1,2,&");
    const bool allowed = model != 0;
    EXPECT_EQ(b.find("Select channel repeatly") == std::string::npos, allowed) << b;
    EXPECT_EQ(pCfg->raw[kCfgSeqOutputs[0].count], allowed ? 3 : 0);
  }
}

TEST_F(config_set, ReadOutLanguageOnTheSecondEnglishBrand) {
  sd_->brand_id = 14;
  Serve();
  const std::string id = Login("admin", "PW");
  // On this brand both 0 and 30 end up as 22, while an explicit 3 below is kept as it is.
  for (const char* q : {"PCLanguage=0", "PCLanguage=30"}) {
    EXPECT_NE(Set(id, q).find("Language=[22] Success"), std::string::npos) << q;
    EXPECT_EQ(RMT_GetLanguage(), 22);
  }
  EXPECT_NE(Set(id, "PCLanguage=3").find("Language=[3] Success"), std::string::npos);
}

TEST_F(config_set, QuickRecordValuesAndHostName) {
  OptValueFields& days = rec(101)->v;
  days.arg_min = 1, days.arg_max = 60, days.arg_vec[0] = 7;
  rec(102)->v.arg_vec[0] = 2;
  rec(103)->v.arg_vec[0] = 0;
  memcpy(rec(106)->v.optlist, "Lobby", 6);
  RMT_SetValidOptMask(2);  // options 1 and 2 offered
  Serve();
  const std::string id = Login("admin", "PW");
  const std::string meta = "<HTML><BODY><meta content=\"text/html; charset=UTF-8\" http-equiv=\"Content-type\"/>\r\n";
  // The first group is value, minimum and maximum. In the others the number before the underscore
  // is the position among the offered options, not the stored value: record 102 holds 2, which is
  // second in "Half, CIF" and so prints 1.
  EXPECT_EQ(Set(id, "QORECORD_OPEN"), meta + "(7,1,60,),(1_Half, CIF,),(0_Full,Half, CIF,)\r\n</BODY></HTML>\r\n\r\n");
  EXPECT_EQ(Set(id, "HOST_NAME_UPDATE"), meta + "Lobby\r\n</BODY></HTML>\r\n\r\n");
  RMT_SetValidOptMask(0);  // none offered: the value lies outside
  // With nothing offered the stored value has no position, so -1 is printed before an empty list.
  EXPECT_NE(Set(id, "QORECORD_OPEN").find(",(-1_),"), std::string::npos);
}

TEST_F(config_set, MotionAreaGroups) {
  Serve();
  const std::string id = Login("admin", "PW");
  // Channels count from 1 in the query and from 0 in the answer, so groups 1 and 3 come back as 0
  // and 2. Group 40 names no channel here and is dropped without an error.
  EXPECT_EQ(Set(id, "SETMOTION_1=1,2,3,&SETMOTION_3=5,&SETMOTION_40=9,"),
            "<HTML><BODY><p>SETMOTION=[0,2,] Success</p>\r\n</BODY></HTML>\r\n\r\n");
  // The area is kept as big-endian 32-bit words. Channel 2 was sent a single word, and the word
  // after it is expected to be zero.
  for (auto [ch, words] : {std::pair<unsigned, std::vector<uint32_t>>{0, {1, 2, 3}}, {2, {5, 0}}}) {
    const uint8_t* cam = DVR_GetCamCfg(ch);
    ASSERT_NE(cam, nullptr);
    for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(rd_be32(cam + kCamMotionArea, 4 * i), words[i]) << ch;
  }
  // More groups than the list takes: logged, and the groups read are kept.
  std::string q;
  for (int c = 1; c <= 18; ++c) q += "SETMOTION_" + std::to_string(c) + "=7,&";
  OutputTap tap;
  // Eighteen groups overflow the list, yet the request still succeeds for channels 0 to 3; the
  // overflow shows only in the log.
  EXPECT_NE(Set(id, q).find("<p>SETMOTION=[0,1,2,3,] Success</p>"), std::string::npos);
  EXPECT_EQ(tap.Count("Setmotion error,channel flow"), 1);
  EXPECT_EQ(Set(id, "SETMOTION_1=1,&SETMOTION_2=2,&").find("channel flow"), std::string::npos);
  // The tap still holds the earlier line, so a count that stays at 1 proves that two groups added
  // none.
  EXPECT_EQ(tap.Count("Setmotion error,channel flow"), 1);
}

TEST_F(config_set, LogLinesAndMaskedSecrets) {
  Serve();
  const std::string id = Login("admin", "PW");
  OutputTap tap;
  // The caller is told Success although the address was cut short at 300; the log line is the only
  // sign of the error.
  EXPECT_NE(Set(id, "Alert_IP[1]=10.0.300.5").find("<p>Alert_IP[1]=[10] Success</p>"), std::string::npos);
  EXPECT_EQ(tap.Count("SET ALERT IP ERROR"), 1);
  EXPECT_NE(Set(id, "SMTP_Password=Zq9secret&Camera_Title[0]=Door").find("<p>Camera_Title[0]=[Door] Success</p>"),
            std::string::npos);
  // The password must not appear anywhere in the output. The two checks below look for the mask in
  // both places where it would show: the logged query and the logged value.
  EXPECT_EQ(tap.Count("Zq9secret"), 0);
  EXPECT_GE(tap.Count("SMTP_Password=********"), 1);
  EXPECT_GE(tap.Count("value=[********]"), 1);
}

TEST_F(config_set, DstValueReadAndWrittenBackIsUnchanged) {
  Serve();
  const std::string id = Login("admin", "PW");
  uint32_t x = 0x2545F491;
  // Bit patterns with and without the top bit, which makes the stored int32_t negative. The last
  // one is a fixed product that wraps modulo 2^32.
  for (uint32_t stored : {0x12345678u, 0x7u, 0xF0000000u, 0u, 0xFFFFFFFFu, x * 2654435761u}) {
    rec(29)->v.arg_vec[0] = static_cast<int32_t>(stored);
    const std::string web =
        cfgfix::Between(Admin("/auth/config.get?xml").body, "<DST_Start>\r\n    <Value>", ",</Value>");
    ASSERT_FALSE(web.empty());
    // Overwrites the record between reading and writing, so a write that reports Success but
    // stores nothing cannot pass.
    rec(29)->v.arg_vec[0] = 0x5A5A5A5A;
    EXPECT_NE(Set(id, "DST_Start=" + web).find("Success"), std::string::npos) << web;
    EXPECT_EQ(static_cast<uint32_t>(rec(29)->v.arg_vec[0]), stored) << web;
  }
}

TEST_F(config_set, VisibleOptionIndexes) {
  // A set bit hides an option. With 0x5 the visible ones are 1, 3, 4 and so on, so visible index 1
  // means option 3.
  rec(258)->brand_optmask[sd_->brand_idx] = 0x5;  // options 0 and 2 hidden
  struct {
    const char* label;
    int32_t visible, stored;
  } cases[] = {
      {"Record Resolution", 0, 1}, {"Record Resolution", 1, 3},  {"Record Resolution", 2, 4},
      {"Record Resolution", 40, 40}, {"ABR (KByte)", 1, 1}, {"No Such Item", 2, 2},
  };
  // An index past the visible options (40) and a label without an item come back unchanged. The
  // result is both returned and written through the pointer, and the two must agree.
  for (const auto& c : cases) {
    int32_t v = c.visible;
    EXPECT_EQ(RMT_VisibleToOptIdx(&v, c.label), c.stored) << c.label << " " << c.visible;
    EXPECT_EQ(v, c.stored);
  }
  // A write by name names the visible option.
  rec(258)->brand_optmask[sd_->brand_idx] = 1u << 1;
  Serve();
  EXPECT_NE(Set(Login("admin", "PW"), "Record_Resolution=1").find("Success"), std::string::npos);
  EXPECT_EQ(rec(258)->v.arg_vec[0], 2);
}

TEST_F(config_set, MaxPpsMask) {
  // Makes 4 the highest option, which bounds the rows for models 96 and 104: five boards clear
  // bits 3 and 4, three boards bits 2 and 3.
  rec(104)->v.arg_max = 4;  // Total PPS
  constexpr uint32_t kLower = 1u << 17;
  // A clear bit in the mask is an option that stays available. Second row: resolution 0 starts at
  // step 1, two boards on each side add 1 apiece, so s is 3 and bits 2 and 3 are clear, which
  // gives 0xFFFFFFF3.
  struct Case {
    int model, variant;
    uint32_t extra, res, fmt;
    int a, b;
    uint32_t mask;
  } cases[] = {
      {0, 0, 0, 0x100, 0, 1, 1, 0xFFFFFFFE},        // s 0: bits -1 and 0
      {0, 0, 0, 0, 0, 2, 2, 0xFFFFFFF3},            // s 1, +1 for each board count above 1
      {0, 9, 0, 0, 0, 2, 1, 0xFFFFFFF9},            // any other variant likewise
      {0, 10, 0, 0, 0, 2, 1, 0xFFFFFFFC},           // variant 10 keeps the step
      {0, 1, 0, 0x200, 0x40000, 1, 1, 0xFFFFFFE7},  // a format on one board, variant 1: bits s and s+1
      {0, 3, 0, 0x100, 0, 1, 1, 0xFFFFFFFC},        // no format, variant 3: one step up
      {0, 2, 0, 0, 0x80000, 2, 1, 0xFFFFFFF9},      // variant 2: one step up
      {0, 0, kLower, 0, 0, 1, 1, 0xFFFFFFFE},       // the lower flag: one step down
      {8, 0, 0, 0, 0, 1, 1, 0xFFFFFFFD},            // only option s
      {6, 0, 0, 0x200, 0, 1, 1, 0xFFFFFFFB},
      {128, 0, 0, 0, 0, 1, 2, 0xFFFFFFFB},
      {96, 0, 0, 0, 0, 5, 1, 0xFFFFFFE7},           // five boards: the total
      {96, 0, 0, 0, 0, 3, 1, 0xFFFFFFF3},           // three boards: the total less one
      {104, 0, 0, 0x200, 0, 2, 2, 0xFFFFFFE7},      // two boards: one up, but not past the total
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " variant " << c.variant << " res " << c.res);
    sd_->model_id = static_cast<uint32_t>(c.model);
    sd_->TotalChips = static_cast<uint8_t>(c.a);
    sd_->Chipsets = static_cast<uint8_t>(c.b);
    // The variant sits in the top byte of the mode word, next to the lower flag. Resolution and
    // format are passed as arguments and are not put in this word.
    wr_be32(sd_->pCfg->raw, kCfgRecMode, static_cast<uint32_t>(c.variant) << 24 | c.extra);
    EXPECT_EQ(RMT_GetMaxPpsMask(sd_, c.res, c.fmt), c.mask);
  }
}

TEST(config_set_parse, DecodeTitleAreasAndAddresses) {
  char buf[kRmtCfgText] = "A%20Bc%20";
  RMT_DecodeTitle("Other", buf);
  // An escaped space is removed, not turned into a blank, in the middle as well as at the end.
  EXPECT_STREQ(buf, "ABc");
  OptCfgReq* req = new OptCfgReq{};
  uint32_t mask = 0;
  const char* q = "SETMOTION_2=1,2,3,&SETMOTION_40=5,&SETMOTION_1=7,&&THREAD_ID=x";
  // Each call takes one group and returns the start of the next, so the caller loops. The second
  // call steps over group 40 without setting a bit, and the third also skips the doubled
  // ampersand.
  const char* p = RMT_ParseAreaList(q, req, &mask);
  EXPECT_STREQ(p, "SETMOTION_40=5,&SETMOTION_1=7,&&THREAD_ID=x");
  p = RMT_ParseAreaList(p, req, &mask);
  p = RMT_ParseAreaList(p, req, &mask);
  EXPECT_STREQ(p, "THREAD_ID=x");
  // Bits 0 and 1 stand for groups 1 and 2, whatever order they came in.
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
  // Only the password's value is masked; its name and the pair after it stay readable.
  EXPECT_STREQ(log, "SMTP_Password=********&Record_Resolution=1");
}

}  // namespace
