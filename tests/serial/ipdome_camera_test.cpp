// Dome commands for IP cameras as the camera's web interface sees them:
// the bridge reaches the channel's PTZ operations and the forwarding of
// dome frames only through the core's link rows, filled by the serial and
// the camera layers' installs as the program fills them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/ip_ptz_link.h"
#include "ipcam/camera_web.h"
#include "ipcam/ipcam_install.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_model.h"
#include "ipcam/rtsp_settings.h"
#include "serial/dome_repeat.h"
#include "serial/ipdome.h"
#include "serial/serial_install.h"

namespace ipdome_camera_cases {

using Paths = std::vector<std::string>;

// Camera models as the drivers know them (code, variant).
constexpr int kKJ = 7, kAxis = 3, kActi = 6;

class ipdome_camera : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = web_.Start();
    if (!why.empty()) GTEST_SKIP() << why;
    web_.Routes("cgi\tOK\n");
    SERIAL_InstallOps();
    IPCAM_InstallOps();
    ASSERT_EQ(Dome_CMD_Repeat_Create(4, 0), 0);
  }
  void TearDown() override {
    for (auto& [ch, rec] : recs_) {
      RTSP_ClientContext& c = RTSP_GetClientBlock()[ch];
      RTSP_ClearSettingSlots(&c);
      RTSP_ClientInit(&c);
      c.cfg = nullptr;
    }
    Dome_CMD_Repeat_Destroy();
    Dome_SetUnitId(0);
    CORE_ResetIpPtzLinkOps();
  }
  // Channel ch becomes a camera of the given model on the fixture.
  RTSP_ClientContext& Channel(int ch, int code, int variant = 0, const char* user = "admin") {
    tRTSPClientConfig& rec = recs_[ch];
    RTSP_InitConfigRecord(&rec);
    rec.flags = static_cast<uint32_t>(code) << 24 | static_cast<uint32_t>(variant) << 18 | kIpCamFlagOn;
    strcpy(rec.host, "cam.test");
    snprintf(rec.user, sizeof rec.user, "%s", user);
    strcpy(rec.password, "pw");
    rec.http_port = static_cast<uint16_t>(web_.port());
    RTSP_ClientContext& c = RTSP_GetClientBlock()[ch];
    c.ch = static_cast<uint32_t>(ch);
    c.cfg = &rec;
    RTSP_ClientInit(&c);
    c.path = static_cast<char*>(calloc(1, kRtspPathSize));
    testing::internal::CaptureStdout();
    EXPECT_EQ(RTSP_GetInfoViaModel(&c), 0);
    testing::internal::GetCapturedStdout();
    // The fixture sends no Digest challenge: the requests go with Basic.
    if (c.auth.type == HTTP_AUTH_DIGEST) c.auth.type = HTTP_AUTH_BASIC;
    web_.Clear();
    return c;
  }
  // A dome command for channel ch as the menus and the web layer make it.
  tDome_Interface Rec(int ch, uint32_t func, int type, int x = 0, int y = 0, int zoom = 0, int iris = 0,
                      int focus = 0, int point = -1) {
    tDomeParam p{};
    p.type = type;
    p.id = 5;
    p.x = x, p.y = y, p.multiple = zoom, p.iris = iris, p.focus = focus;
    p.speed = -1;
    p.set_point = point;
    tDome_Interface rec{};
    rec.ip_cam = &recs_.at(ch);
    Dome_Setup_tDome_Interface(&rec, 1, static_cast<uint32_t>(ch), func, &p, 2, 0, 3);
    return rec;
  }
  // Runs f with the debug prints captured into log_.
  template <typename F>
  auto Logged(F f) {
    testing::internal::CaptureStdout();
    auto r = f();
    log_ = testing::internal::GetCapturedStdout();
    return r;
  }

  testutil::CameraWeb web_;
  std::map<int, tRTSPClientConfig> recs_;
  std::string log_;
};

TEST_F(ipdome_camera, FunctionsReachTheCamerasOperations) {
  Channel(3, kKJ);
  const std::string kj = "/cgi-bin/com/ptz.cgi?";
  struct Case {
    uint32_t func;
    Paths sent;
    int result;
    const char* log;
  } cases[] = {
      {kDomeFuncAuto, {kj + "autofocus=on"}, 0, ""},  // KJ has no auto iris
      {kDomeFuncStop,
       {kj + "continuouspantiltmove=0,0", kj + "continuouszoommove=0", kj + "continuousirismove=0",
        kj + "continuousfocusmove=0"},
       0, ""},
      {kDomeFuncMove, {kj + "continuouspantiltmove=10,0"}, 0, ""},
      {kDomeFuncSetPreset, {kj + "setserverpresetno=12"}, 0, ""},
      {kDomeFuncGoPreset, {kj + "gotoserverpresetno=12"}, 0, ""},
      {kDomeFuncTour, {}, -1, ""},  // no camera fills the tour slot
      {kDomeFuncMenu, {}, -1, "action[2] not implement yet.\n"},
      {kDomeFuncListWalk, {}, -1, "action[8] not implement yet.\n"},
      {kDomeFuncPattern, {}, -1, "action[10] not implement yet.\n"},
      {kDomeFuncFlip, {}, -1, "action[11] not implement yet.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.func);
    // Through the dispatcher, as a record without a dome protocol goes.
    tDome_Interface rec = Rec(3, c.func, 0, 50, 0, 0, 0, 0, 12);
    EXPECT_EQ(Logged([&] { return Dome_Decipher(&rec); }), 0);
    EXPECT_EQ(web_.Requests(), c.sent);
    if (*c.log) {
      EXPECT_NE(log_.find(c.log), std::string::npos) << log_;
    } else {
      EXPECT_EQ(log_.find("not "), std::string::npos) << log_;
    }
    web_.Clear();
    EXPECT_EQ(Logged([&] { return Dome_IpDomeControl(&rec); }), c.result);
    EXPECT_EQ(web_.Requests(), c.sent);
    web_.Clear();
  }
}

TEST_F(ipdome_camera, MoveSlotsFromTheSigns) {
  Channel(4, kAxis, 1);
  const std::string axis = "/axis-cgi/com/ptz.cgi?camera=1&";
  struct Case {
    int x, y, zoom, iris, focus;
    Paths sent;
  } cases[] = {
      {1, 1, 0, 0, 0, {axis + "move=downright"}},
      {1, -1, 0, 0, 0, {axis + "move=upright"}},  // one slot, not right and then up
      {1, 0, 0, 0, 0, {axis + "move=right"}},
      {-1, 1, 0, 0, 0, {axis + "move=downleft"}},
      {-1, -1, 0, 0, 0, {axis + "move=upleft"}},
      {-1, 0, 0, 0, 0, {axis + "move=left"}},
      {0, 1, 0, 0, 0, {axis + "move=down"}},
      {0, -1, 0, 0, 0, {axis + "move=up"}},
      {0, 0, 1, 0, 0, {axis + "rzoom=2500"}},
      {0, 0, -1, 0, 0, {axis + "rzoom=-2500"}},
      {0, 0, 0, 1, 0, {axis + "riris=250"}},
      {0, 0, 0, -1, 0, {axis + "riris=-250"}},
      {0, 0, 0, 0, 1, {axis + "rfocus=2500"}},
      {0, 0, 0, 0, -1, {axis + "rfocus=-2500"}},
      {50, -20, -1, 1, -1, {axis + "move=upright", axis + "rzoom=-2500", axis + "riris=250", axis + "rfocus=-2500"}},
      {0, 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.zoom << "," << c.iris << "," << c.focus);
    tDome_Interface rec = Rec(4, kDomeFuncMove, 0, c.x, c.y, c.zoom, c.iris, c.focus);
    EXPECT_EQ(Logged([&] { return Dome_IpDomeMove(&rec); }), c.sent.empty() ? -1 : 0);
    EXPECT_EQ(web_.Requests(), c.sent);
    web_.Clear();
  }
}

TEST_F(ipdome_camera, AMissingSlotIsNamedAndThePanStillGoes) {
  RTSP_ClientContext& c = Channel(4, kAxis, 1);
  c.ptz.op[kPtzZoomIn] = nullptr;  // a camera without zoom in
  tDome_Interface rec = Rec(4, kDomeFuncMove, 0, 10, 0, 1);
  EXPECT_EQ(Logged([&] { return Dome_IpDomeMove(&rec); }), 0);
  EXPECT_NE(log_.find("pZoomIn not support\n"), std::string::npos) << log_;
  EXPECT_EQ(web_.Requests(), Paths{"/axis-cgi/com/ptz.cgi?camera=1&move=right"});
  // A stop on a camera without a stop slot.
  rec = Rec(4, kDomeFuncStop, 0, 1);
  EXPECT_EQ(Logged([&] { return Dome_IpDomeControl(&rec); }), -1);
  EXPECT_NE(log_.find("pStop not support\n"), std::string::npos) << log_;
  // A channel no camera driver took: nothing is called.
  recs_[20];
  rec = Rec(20, kDomeFuncMove, 0, 10);
  EXPECT_EQ(Logged([&] { return Dome_IpDomeMove(&rec); }), -1);
  EXPECT_NE(log_.find("pRight not support\n"), std::string::npos) << log_;
}

// Frames of domes wired to an ACTi video server go to it as hex text.
TEST_F(ipdome_camera, FramesReachTheVideoServerAsHexText) {
  Channel(2, kActi);
  Dome_SetUnitId(7);
  const std::string acti = "/cgi-bin/mpeg4?USER=admin&PWD=pw&SERIAL_HEX=";
  const std::string panasonic_stop =
      "02414430353b4743563a323032313336343a323032323737303a323032313232343a3030323130303403";
  ASSERT_EQ(panasonic_stop.size(), 84u);
  struct Case {
    const char* what;
    tDome_Interface rec;
    Paths sent;
  } cases[] = {
      // Our unit id 7 becomes the server's 0, and the check follows.
      {"RQSL pan right", Rec(2, kDomeFuncMove, 1, 50), {acti + "05001800071a"}},
      {"Pelco D pan right", Rec(2, kDomeFuncMove, 3, 50), {acti + "ff050002200027"}},
      {"Panasonic_C stop of all five", Rec(2, kDomeFuncStop, 8, 1, 1, 1, 1, 1),
       {acti + panasonic_stop, acti + "02414430353b524f4e3a3003"}},
      // The menu has no camera operation: its frame is not sent.
      {"RQSL menu", Rec(2, kDomeFuncMenu, 1), {}},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    Logged([&] { return Dome_Decipher(&k.rec); });
    EXPECT_EQ(web_.Requests(), k.sent) << log_;
    web_.Clear();
  }
}

// Two threads command the domes of two video servers at once: each server
// gets only its own dome's frames.
TEST_F(ipdome_camera, TwoThreadsTunnelToTwoServers) {
  Channel(1, kActi, 0, "one");
  Channel(2, kActi, 0, "two");
  constexpr int kEach = 1000;
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([this, i] {
      for (int n = 0; n < kEach; ++n) {
        tDome_Interface rec = Rec(i + 1, kDomeFuncMove, 1, 50);
        rec.param.id = i + 1;
        Dome_Decipher(&rec);
      }
    });
  }
  testing::internal::CaptureStdout();
  for (std::thread& t : threads) t.join();
  testing::internal::GetCapturedStdout();
  std::map<std::string, int> got;
  for (const std::string& p : web_.Requests()) ++got[p];
  const std::map<std::string, int> want = {
      {"/cgi-bin/mpeg4?USER=one&PWD=pw&SERIAL_HEX=01001800071e", kEach},
      {"/cgi-bin/mpeg4?USER=two&PWD=pw&SERIAL_HEX=02001800071d", kEach},
  };
  EXPECT_EQ(got, want);
}

}  // namespace ipdome_camera_cases
