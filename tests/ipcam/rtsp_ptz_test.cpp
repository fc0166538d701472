// The PTZ operations the camera drivers install, against a camera web
// fixture: one row per vendor table with the requests each sends, the
// forwarding of dome frames to video servers, and the core's link table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera_web.h"
#include "core/ip_ptz_link.h"
#include "ipcam/ipcam_install.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_model.h"
#include "ipcam/rtsp_ptz.h"
#include "ipcam/rtsp_settings.h"

namespace {

using PtzPaths = std::vector<std::string>;

std::string g_ptz_text;
int PtzTestText(char* text, int mode) {
  if (mode != 1 || g_ptz_text.empty()) return -1;
  snprintf(text, kIpPtzTextBytes, "%s", g_ptz_text.c_str());
  g_ptz_text.clear();
  return 0;
}

class PtzOps : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = web_.Start();
    if (!why.empty()) GTEST_SKIP() << why;
    web_.Routes("ptz.htm\tOK\n");
    RTSP_InitConfigRecord(&rec_);
    ctx_.ch = 7;
    ctx_.cfg = &rec_;
    RTSP_ClientInit(&ctx_);
    ctx_.path = static_cast<char*>(calloc(1, kRtspPathSize));
    CORE_IpPtzLinkOps()->Dome_IpDomeCmdText = PtzTestText;
  }
  void TearDown() override {
    CORE_ResetIpPtzLinkOps();
    RTSP_ClearSettingSlots(&ctx_);
    RTSP_ClientInit(&ctx_);
  }
  void Channel(int code, int variant, int dome_protocol = 0) {
    rec_.flags = static_cast<uint32_t>(code) << 24 | static_cast<uint32_t>(variant) << 18 | kIpCamFlagOn;
    strcpy(rec_.host, "cam.test");
    strcpy(rec_.user, "admin");
    strcpy(rec_.password, "a&b#c");
    rec_.http_port = static_cast<uint16_t>(web_.port());
    ctx_.dome_protocol = static_cast<uint8_t>(dome_protocol);
    testing::internal::CaptureStdout();
    ASSERT_EQ(RTSP_GetInfoViaModel(&ctx_), 0);
    testing::internal::GetCapturedStdout();
    // The fixture sends no Digest challenge: the requests go with Basic.
    if (ctx_.auth.type == HTTP_AUTH_DIGEST) ctx_.auth.type = HTTP_AUTH_BASIC;
    web_.Clear();
  }
  int Call(int slot, int preset) {
    const RTSP_PtzOp op = ctx_.ptz.op[slot];
    if (!op) return kIpPtzNoSlot;
    testing::internal::CaptureStdout();
    const int rc = op(&ctx_, preset);
    log_ += testing::internal::GetCapturedStdout();
    return rc;
  }

  testutil::CameraWeb web_;
  tRTSPClientConfig rec_;
  RTSP_ClientContext ctx_{};
  std::string log_;
};

TEST_F(PtzOps, EachVendorTableSendsItsRequests) {
  struct Row {
    const char* what;
    int code, variant, slot, preset;
    const char* session;
    PtzPaths sent;
  } rows[] = {
      {"M3864 tilt down", 1, 0, 0, 0, "S1x", {"/DomeControl.set?DOWN&THREAD_ID=S1x"}},
      {"M3864 go to preset", 1, 0, 16, 5, "S1x", {"/DomeControl.set?GO_PRESET=5&THREAD_ID=S1x"}},
      {"KJ pan right", 7, 0, 3, 0, "", {"/cgi-bin/com/ptz.cgi?continuouspantiltmove=10,0"}},
      {"KJ stop ends four motions", 7, 0, 19, 0, "",
       {"/cgi-bin/com/ptz.cgi?continuouspantiltmove=0,0", "/cgi-bin/com/ptz.cgi?continuouszoommove=0",
        "/cgi-bin/com/ptz.cgi?continuousirismove=0", "/cgi-bin/com/ptz.cgi?continuousfocusmove=0"}},
      {"Vivotek tilt down", 2, 0, 0, 0, "", {"/cgi-bin/camctrl.cgi?move=down"}},
      {"Toshiba recall", 24, 0, 16, 3, "", {"/cgi-bin/viewer/recall.cgi?recall=3"}},
      {"Axis set preset", 3, 1, 17, 2, "", {"/axis-cgi/com/ptzconfig.cgi?camera=1&setserverpresetno=2"}},
      {"Axis zoom in", 3, 1, 9, 0, "", {"/axis-cgi/com/ptz.cgi?camera=1&rzoom=2500"}},
      {"Sony zoom in", 4, 0, 9, 0, "", {"/command/ptzf.cgi?Relative=1101"}},
      {"Hunt preset 40 is capped at 32", 9, 0, 16, 40, "", {"/SetPTZ.cgi?Dir=Point32"}},
      {"Sanyo pan left", 10, 0, 2, 0, "",
       {"/cgi-bin/opecmd.cgi?ope=3", "/cgi-bin/opecmd.cgi?ope=51&cmd=4", "/cgi-bin/opecmd.cgi?ope=51&cmd=12"}},
      {"ICANTEK auto focus asks the bare host", 12, 0, 10, 0, "", {"/"}},
      {"ICANTEK auto iris", 12, 0, 13, 0, "", {"/ptz.cgi?cmd=autoiris&setvalue=1"}},
      {"ICANTEK stop is sent twice", 12, 0, 19, 0, "",
       {"/ptz.cgi?cmd=movecont&dir=0,0&cmd=focuscont&dir=0&cmd=iriscont&dir=0&cmd=zoomcont&dir=0",
        "/ptz.cgi?cmd=movecont&dir=0,0&cmd=focuscont&dir=0&cmd=iriscont&dir=0&cmd=zoomcont&dir=0"}},
      {"Quelor preset 1 is index 0", 15, 0, 16, 1, "", {"/com/ptzconfig.cgi?gotoserverpresetIndex=0"}},
      {"Quelor family 3 tilt down asks up", 16, 0, 0, 0, "", {"/cgi-bin/operator/ptzset?move=up"}},
      {"Quelor set preset names it", 15, 0, 17, 4, "", {"/com/ptzconfig.cgi?setserverpresetname=preset_4&presetNo=3"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Channel(r.code, r.variant);
    RTSP_SessionSet(&ctx_, r.session, strlen(r.session));
    EXPECT_EQ(Call(r.slot, r.preset), 0) << log_;
    EXPECT_EQ(web_.Requests(), r.sent);
    if (r.session[0]) {
      const auto full = web_.Full();
      ASSERT_FALSE(full.empty());
      EXPECT_EQ(full[0].cookie, r.session) << "the session goes as the cookie too";
    }
    web_.Clear();
  }
}

TEST_F(PtzOps, TablesHoldOnlyTheirVendorsSlots) {
  struct Row {
    int code;
    std::vector<int> empty;
  } rows[] = {
      {1, {13, 18}}, {7, {13, 18}}, {2, {18, 19}}, {4, {10, 13, 14, 15, 18, 19}}, {9, {4, 5, 6, 7, 18, 19}},
      {10, {13, 18, 19}}, {12, {18}}, {15, {10, 11, 12, 13, 14, 15, 18, 19}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    Channel(r.code, 1);
    for (int s = 0; s < kRtspPtzSlots; ++s) {
      const bool empty = std::find(r.empty.begin(), r.empty.end(), s) != r.empty.end();
      EXPECT_EQ(ctx_.ptz.op[s] == nullptr, empty) << "slot " << s;
    }
  }
  // The Sony driver copies no auto table: an earlier driver's stays.
  Channel(2, 0);
  Channel(4, 0);
  EXPECT_NE(ctx_.ptz_auto.op[13], nullptr);
}

TEST_F(PtzOps, LongRequestsAreRefusedAndUnansweredOnesAddUp) {
  Channel(1, 0);
  const std::string long_session(120, 'a');
  RTSP_SessionSet(&ctx_, long_session.c_str(), long_session.size());
  EXPECT_EQ(Call(4, 0), -1);
  EXPECT_TRUE(web_.Requests().empty()) << "a request that does not fit is not cut and sent";
  // The camera answers the first of the three requests of a Sanyo pan, then
  // goes away.
  Channel(10, 0);
  web_.AcceptOnly(1);
  EXPECT_EQ(Call(2, 0), -2) << log_;
  EXPECT_EQ(web_.Requests(), PtzPaths{"/cgi-bin/opecmd.cgi?ope=3"});
}

// A KJ stop reports its last request, not the sum.
TEST_F(PtzOps, KJStopGivesTheResultOfItsLastRequest) {
  Channel(7, 0);
  web_.AcceptOnly(1);
  EXPECT_EQ(Call(19, 0), -1) << log_;
  EXPECT_EQ(web_.Requests(), PtzPaths{"/cgi-bin/com/ptz.cgi?continuouspantiltmove=0,0"});
}

TEST_F(PtzOps, ActiForwardsTheDomeFrameWithEncodedCredentials) {
  Channel(6, 0);
  g_ptz_text = "ff010010001e2f";
  EXPECT_EQ(Call(2, 0), 0) << log_;
  EXPECT_EQ(web_.Requests(), PtzPaths{"/cgi-bin/mpeg4?USER=admin&PWD=a%26b%23c&SERIAL_HEX=ff010010001e2f"});
  web_.Clear();
  EXPECT_EQ(Call(16, 3), -1) << "no frame stored: nothing to forward";
  EXPECT_TRUE(web_.Requests().empty());
  EXPECT_EQ(log_.find("a&b#c"), std::string::npos);
  EXPECT_EQ(ctx_.ptz_auto.op[10], ctx_.ptz.op[10]);
}

TEST_F(PtzOps, IcantekWithADomeProtocolPostsTheFrame) {
  Channel(12, 0, 1);
  g_ptz_text = "0500a1FF";
  EXPECT_EQ(Call(0, 0), 0) << log_;
  const auto full = web_.Full();
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].method, "POST");
  EXPECT_EQ(full[0].path, "/ptz.htm");
  EXPECT_EQ(full[0].body, "Ch1 custom:0x05,0x00,0xa1,0xff");
  EXPECT_EQ(full[0].cookie, "use_tcp=true; use_http=false");
  char body[64];
  EXPECT_EQ(RTSP_IcantekBody("0g", body, sizeof body), -1);
  EXPECT_EQ(RTSP_IcantekBody("050", body, sizeof body), -1);
}

TEST_F(PtzOps, TheCoreLinkReachesTheChannelsSlot) {
  IPCAM_InstallOps();
  RTSP_ClientContext* block = RTSP_GetClientBlock();
  RTSP_ClientContext& c = block[9];
  tRTSPClientConfig* saved_cfg = c.cfg;
  const tRTSPPtzTable saved = c.ptz;
  Channel(7, 0);
  c.cfg = &rec_;
  c.ptz = ctx_.ptz;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CORE_IpPtzLinkOps()->ptz_call(9, 3, 0), 0);
  c.ptz.op[3] = nullptr;
  EXPECT_EQ(CORE_IpPtzLinkOps()->ptz_call(9, 3, 0), kIpPtzNoSlot);
  EXPECT_EQ(CORE_IpPtzLinkOps()->ptz_call(kRtspClients, 3, 0), kIpPtzNoSlot);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(web_.Requests(), PtzPaths{"/cgi-bin/com/ptz.cgi?continuouspantiltmove=10,0"});
  c.cfg = saved_cfg;
  c.ptz = saved;
}

// PTZ operations read the session while a login on another thread
// replaces it: every read is one whole session, never a mix of two.
TEST(PtzSession, ReadersSeeWholeSessionTexts) {
  RTSP_ClientContext c{};
  RTSP_ClientInit(&c);
  const std::string a(kRtspSessionSize - 1, 'a'), b(kRtspSessionSize - 1, 'b');
  RTSP_SessionSet(&c, a.c_str(), a.size());
  std::thread login([&] {
    for (int i = 0; i < 20000; ++i) {
      const std::string& s = i % 2 ? a : b;
      RTSP_SessionSet(&c, s.c_str(), s.size());
    }
  });
  int mixed = 0;
  for (int i = 0; i < 20000; ++i) {
    char got[kRtspSessionSize];
    RTSP_SessionGet(&c, got);
    if (got != a && got != b) ++mixed;
  }
  login.join();
  EXPECT_EQ(mixed, 0);
  // A session longer than the field is cut to fit.
  const std::string longer(300, 'x');
  RTSP_SessionSet(&c, longer.c_str(), longer.size());
  char got[kRtspSessionSize];
  RTSP_SessionGet(&c, got);
  EXPECT_EQ(strlen(got), static_cast<size_t>(kRtspSessionSize - 1));
  RTSP_ClientInit(&c);
}

}  // namespace
