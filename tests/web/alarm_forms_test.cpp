// The alarm forms through curl on a real server: the alert destinations and
// codes in the custom section, the channel filters and activation bytes in
// the saved block, the relays as driven, and who may call them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config_store.h"
#include "core/alarm_ops.h"
#include "core/alarm_out.h"
#include "web/rmt_alarm_forms.h"
#include "web/rmt_forms.h"
#include "web/rmt_handler.h"
#include "web_session_fixture.h"

namespace alarm_forms_test {

using namespace webtest;

// Drives the alarm request forms of a live server and checks the HTML they answer together with
// what they leave behind: the configuration block in memory, the files saved from it and the relay
// calls. The fixture brings the configuration to a known state, registers the forms and logs the
// administrator in; Page() then adds that session to a request. Requests within a test build on
// one another, so their order matters. The relay calls land in this vector, at namespace scope
// because the recording lambda captures nothing.
std::vector<std::string> g_relay_writes;

class alarm_forms : public SessionServer {
 protected:
  void SetUp() override {
    SessionServer::SetUp();
    // The vector outlives a test, so calls recorded by an earlier one have to go before this one
    // counts its own.
    g_relay_writes.clear();
    ALARM_ResetOutputs();
    // Stands in for the relay hardware and joins the three arguments as text: a call with 1, 0, 0
    // is recorded as "100".
    CORE_AlarmDevOps()->fpga_set_relay = [](int a, int b, int c) {
      g_relay_writes.push_back(std::to_string(a) + std::to_string(b) + std::to_string(c));
    };
    tCustomConfig& c = Custom();
    // Zeroes the whole section first, so that just the codes and destinations set below are
    // present.
    c = tCustomConfig{};
    // Twelve bytes are copied and no terminator, so a stored code must be read with an explicit
    // length.
    memcpy(c.AuthCode[0], "AAAAAAAAAAAA", 12);
    memcpy(c.AuthCode[1], "BBBBBBBBBBBB", 12);
    for (int i = 0; i < 3; ++i) c.Destination[i] = tCustomDest{{10, 0, 0, uint8_t(i + 1)}, uint16_t(8000 + i), {1, 120}};
    memset(pCfg->raw + kCfgAlertFilter, 0, kCfgAlertFilterSize + 6);
    // "Menu Access" needs level 5: the guest (level 4) is refused it.
    auto* privs = reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs);
    privs[5].level = 5;
    // Four channels are what "ch=all" lists and how many rows the filter table shows.
    sd_->total_chnr = 4;
    port_ = Serve();
    for (const tRmtForm& f : kRmtForms)
      if (f.cond == kFormBrand4) maDefineEgiForm(f.url, f.handler);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a broken
    // session id.
    admin_ = Between(Login("admin", "PW").body, "ID=[", "]");
    ASSERT_EQ(admin_.size(), 64u);
  }
  // The recording hook is installed process-wide; left in place it would go on collecting calls
  // from later tests.
  void TearDown() override {
    SessionServer::TearDown();
    CORE_ResetAlarmDevOps();
    ALARM_ResetOutputs();
  }
  // A view into the live block, not a copy: a test sees what a handler wrote, and a handler sees
  // what a test sets.
  static tCustomConfig& Custom() { return *reinterpret_cast<tCustomConfig*>(pCfg->raw + kCfgCustom); }
  // Sends the request under the administrator's session unless another id is given. The "-g" keeps
  // curl from reading the brackets in "RELAYOUT[1]" as a range pattern.
  std::string Page(const std::string& form, const std::string& query, const std::string& id = "") {
    return Curl(form + "?" + query + "&THREAD_ID=" + (id.empty() ? admin_ : id), {"-g"}).body;
  }
  std::string admin_;
};

const std::string kBare = "<HTML><BODY>";
const std::string kEnd = "</BODY></HTML>\r\n\r\n";
const std::string kTable = "<table border=\"1\" >\r\n";

TEST_F(alarm_forms, DestinationsAndCodes) {
  const std::string begin = "<HTML><BODY>\r\n";
  EXPECT_EQ(Curl("/alertIP.get?IP2").body, begin + "<p>IP2=10.0.0.2:8001</p>\r\n" + kEnd);
  // There are three destinations, so a fourth name gives an empty page and no error text.
  EXPECT_EQ(Curl("/alertIP.get?IP4").body, begin + kEnd);
  EXPECT_EQ(Curl("/alertIP.get?ALL").body, begin +
                                               "<p>IP1=10.0.0.1:8000</p>\r\n<p>IP2=10.0.0.2:8001</p>\r\n"
                                               "<p>IP3=10.0.0.3:8002</p>\r\n" +
                                               kEnd);

  // Everything cleared, then destination 1 set: it keeps the cleared port.
  const SessReply set =
      Curl("/auth/alertIP.set?CLEAR_ALL=1&IP1=192.168.5.7&EVENT_NOTIFY_ON=true", {"--digest", "-u", "admin:PW"});
  EXPECT_EQ(set.body, begin +
                          "<p>IP1=192.168.5.7:9999</p>\r\n<p>IP2=0.0.0.0:9999</p>\r\n"
                          "<p>IP3=0.0.0.0:9999</p>\r\n" +
                          begin);
  // SetUp left opt[0] at 1; it is now 5, so bit 2 has joined bit 0 in every destination, including
  // the two that were just cleared. opt[1] keeps its 120, so clearing does not reach it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Custom().Destination[i].opt[0], 0x5) << "event on, changed: " << i;
    EXPECT_EQ(Custom().Destination[i].opt[1], 120) << i;
  }
  const std::string saved = testutil::ReadFile(root_.path() + "/mtd0/custom_config_data");
  ASSERT_EQ(saved.size(), sizeof(tCustomConfig));
  EXPECT_EQ(uint8_t(saved[32 + 3]), 7);
  EXPECT_EQ(Curl("/auth/alertIP.set?CLEAR_ALL=1", {"--digest", "-u", "guest:GPW"}).code, 403);
  // The first byte would be 0 had the guest's clear been carried out.
  EXPECT_EQ(Custom().Destination[0].addr[0], 192);

  // The codes: only a session of the administrator's rank sees or sets them.
  EXPECT_EQ(Page("/authcode.set", "c1=ABCDEFGHIJK"), begin + "<p>No Authorization Codes are changed!</p>\r\n" + kEnd);
  // Twelve characters are accepted where the eleven above changed nothing. The number in the
  // answer follows from the parameter name, c2.
  EXPECT_EQ(Page("/authcode.set", "c2=0123456789AB"),
            begin + "<p>Authorization 2 is changed successfully!" + kEnd);
  EXPECT_EQ(Page("/authcode.get", "c2=1"), begin + "<p>Authorization 2 = 0123456789AB</p>\r\n" + kEnd);
  EXPECT_EQ(Curl("/authcode.set?c1=ZZZZZZZZZZZZ").body, begin + std::string(kRmtAuthError) + kEnd);
  const std::string guest = Between(Login("guest", "GPW").body, "ID=[", "]");
  EXPECT_EQ(Curl("/authcode.get?THREAD_ID=" + guest).code, 403);
  EXPECT_EQ(Curl("/authcode.set?c1=ZZZZZZZZZZZZ&THREAD_ID=" + guest).code, 403);
  // Three attempts on code 1 have failed by now: one too short, one without a session and one from
  // the guest.
  EXPECT_EQ(std::string(Custom().AuthCode[0], 12), "AAAAAAAAAAAA");
}

TEST_F(alarm_forms, StatusTablesAndRelays) {
  // Bit n stands for channel n + 1: the alarm is on channel 1, motion on channel 2, and video loss
  // on 1 and 32, the two ends of the word.
  sd_->ch_state.alarm_mask = 0x1;
  sd_->ch_state.motion_mask = 0x2;
  sd_->ch_state.vloss_mask = 0x80000001u;
  // This mask counts a clear bit as active: ~0x4 leaves just bit 2 clear, so the sensor table
  // shows 1 for channel 3 and 0 for the others.
  sd_->ch_state.third_mask = ~0x4u;  // channel 3's sensor active
  const std::string ev = kBare + kTable + "<tr><td>Channel</td><td>Alarm in</td><td>Motion</td><td>Video loss</td></tr>\r\n";
  // The rows run in order and share state: "/relay.get" reports relay A open because the row
  // before it opened it. A channel of 0 is answered with an error, while 33 and -1 get a row of
  // zeros. Status words are case-sensitive, and relay ids stop at 2.
  struct {
    const char* form;
    const char* query;
    std::string answer;
  } cases[] = {
      {"/eventstatus.get", "ch=1&ch=0&ch=32&ch=33&ch=-1",
       ev + "<tr><td>1</td><td>1</td><td>0</td><td>1</td></tr><p>The 0 Value error</p>\r\n"
            "<tr><td>32</td><td>0</td><td>0</td><td>1</td></tr><tr><td>33</td><td>0</td><td>0</td><td>0</td></tr>"
            "<tr><td>-1</td><td>0</td><td>0</td><td>0</td></tr>" + kEnd},
      {"/sensor.get", "ch=all",
       kBare + kTable + "<tr><td>Channel</td><td>Sensor status</td></tr>\r\n<tr><td>1</td><td>0</td></tr>"
                        "<tr><td>2</td><td>0</td></tr><tr><td>3</td><td>1</td></tr><tr><td>4</td><td>0</td></tr>" + kEnd},
      {"/relay.set", "id=3&status=open", kBare + "<p>The id=3 Value error</p>\r\n" + kEnd},
      {"/relay.set", "id=0&status=OPEN", kBare + "<p>The status=OPEN Value error</p>\r\n" + kEnd},
      {"/relay.set", "status=open", kBare + "<p>No parameter [id]</p>\r\n" + kEnd},
      {"/relay.set", "id=0&status=open", kBare + "<p>Relay 0 set open Success</p>\r\n" + kEnd},
      {"/relay.get", "id=0&id=2&id=7",
       kBare + "<tr><td>relay A </td><td>open</td></tr>\r\n<tr><td>relay C </td><td>close</td></tr>\r\n"
               "<p>The 7 Value error</p>\r\n" + kEnd},
  };
  for (const auto& c : cases) EXPECT_EQ(Page(c.form, c.query), c.answer) << c.form << "?" << c.query;
  ASSERT_EQ(g_relay_writes, std::vector<std::string>{"100"}) << "only the valid set drives the relays";

  // "/RelayOut.set": relay B by index, an index past the relays fails.
  EXPECT_EQ(Page("/RelayOut.set", "RELAYOUT[1]=1"), "<HTML><BODY>\r\n<p>Success</p>\n" + kEnd);
  // The middle digit is relay B. The first is still 1, so setting one relay passes on the
  // remembered state of the others.
  EXPECT_EQ(g_relay_writes.back(), "110");
  EXPECT_EQ(Page("/RelayOut.set", "RELAYOUT[5]=1"), "<HTML><BODY>\r\n<p>Failed</p>\n" + kEnd);

  // The guest has a session but not "Menu Access"; nobody without a session.
  const std::string guest = Between(Login("guest", "GPW").body, "ID=[", "]");
  for (const char* form : {"/relay.set", "/RelayOut.set", "/eventstatus.get"}) {
    // The query carries the parameters of both relay forms, so a refusal comes from the missing
    // right and not from a missing argument.
    EXPECT_EQ(Curl(std::string(form) + "?id=1&status=open&RELAYOUT[2]=1&THREAD_ID=" + guest, {"-g"}).code, 403)
        << form;
    EXPECT_NE(Curl(std::string(form) + "?id=1&status=open&RELAYOUT[2]=1", {"-g"}).body.find(std::string(kRmtAuthError)),
              std::string::npos)
        << form;
  }
  // Still the two writes "100" and "110": neither the index 5 nor a refused caller reached the
  // hardware hook.
  EXPECT_EQ(g_relay_writes.size(), 2u);
}

TEST_F(alarm_forms, FiltersAndActivationAreSavedWithTheBlock) {
  EXPECT_EQ(Page("/alert.set", "ch=2&ip=0&type=7"), kBare + "<p>ip=[0] ch=[2] type=[7] Success</p>\r\n" + kEnd);
  EXPECT_EQ(Page("/alert.set", "ch=40&ip=0"),
            kBare + "<p>The ch=40 Value error</p>\r\n<p>The ch, ip or type are not exist</p>\r\n" + kEnd);
  std::string saved = testutil::ReadFile(root_.path() + "/mtd0/config_data");
  // Checked fatally, because the offsets below would otherwise index past a short file.
  ASSERT_EQ(saved.size(), kDVRConfigSize);
  // Channels count from 0 in this form, so ch=2 lands in the third filter byte of destination 0.
  EXPECT_EQ(uint8_t(saved[kCfgAlertFilter + 2]), 0xF8);
  // Setting channel 2 marks the alive block on its three neighbours too, which is why the Alive
  // column below is 0 in every row.
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(saved[kCfgAlertFilter + c] & kAlertBlockAlive) << c;
  // A destination owns 32 filter bytes, so offset 32 + 2 is channel 2 of the next one.
  EXPECT_EQ(uint8_t(saved[kCfgAlertFilter + 32 + 2]), 0) << "destination 1 untouched";
  EXPECT_EQ(Page("/alert.get", "ip=0"),
            kBare + "ID_IP=0\r\n" + kTable +
                "<tr><td>Channel</td><td>Alarm</td><td>Motion</td><td>Loss</td><td>Alive</td></tr>\r\n"
                "<tr><td>0</td><td>1</td><td>1</td><td>1</td><td>0</td></tr>\r\n"
                "<tr><td>1</td><td>1</td><td>1</td><td>1</td><td>0</td></tr>\r\n"
                "<tr><td>2</td><td>1</td><td>1</td><td>1</td><td>0</td></tr>\r\n"
                "<tr><td>3</td><td>1</td><td>1</td><td>1</td><td>0</td></tr>\r\n" +
                kEnd);

  EXPECT_EQ(Page("/RS485emailActivation.set", "value=4"), kBare + "<p>value=[4] Success</p>\r\n" + kEnd);
  EXPECT_EQ(Page("/RS485emailActivation.get", ""), kBare + "4\r\n" + kEnd);
  // A refused value still saves the block: a byte changed behind it goes out too.
  pCfg->raw[kCfgAlertActivation + kAlertActEventBlocked] = 1;
  EXPECT_EQ(Page("/RS485emailActivation.set", "value=12"), kBare + "<p>The value Value error</p>\r\n" + kEnd);
  // Read again, since the earlier copy was taken before the activation requests.
  saved = testutil::ReadFile(root_.path() + "/mtd0/config_data");
  // The refused 12 left the accepted 4 in place.
  EXPECT_EQ(saved[kCfgAlertActivation + kAlertActRs485Mail], 4);
  EXPECT_EQ(saved[kCfgAlertActivation + kAlertActEventBlocked], 1);
  // The byte stores "blocked" while the form reports "enabled", so the 1 set above reads as 0.
  EXPECT_EQ(Page("/eventNotification.get", ""), kBare + "0\r\n" + kEnd);
  EXPECT_EQ(Page("/emailDelivery.get", ""), kBare + "1\r\n" + kEnd);
}

TEST(alarm_forms_bits, ChannelsOutsideTheWordShowZero) {
  // The argument is a long and has to be range-checked at full width: shifting a 32-bit word by a
  // negative count or by 32 or more is undefined, and 1L << 40 cut to 32 bits would become 0.
  for (long ch : {-5L, 0L, 33L, 64L, 1L << 40}) EXPECT_EQ(RMT_ChannelBit(0xFFFFFFFFu, ch), 0) << ch;
  EXPECT_EQ(RMT_ChannelBit(0x80000000u, 32), 1);
  EXPECT_EQ(RMT_ChannelBit(0x1u, 1), 1);
}

}  // namespace alarm_forms_test
