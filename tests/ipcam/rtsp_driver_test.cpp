// The camera drivers and the model lookup: the table of paths,
// authentication, markers, getters, hooks and tables by model code,
// variant and method, and the firmware probes against a camera's web
// interface reached by name.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "camera_web.h"
#include "common/http_client.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_drivers.h"
#include "ipcam/rtsp_getters.h"
#include "ipcam/rtsp_model.h"
#include "ipcam/rtsp_vendor.h"

namespace {

// The tests compare these four by address only: a hook or getter still pointing here was left
// alone by the lookup.
int KeptPrepare(RTSP_ClientContext*) { return 7; }
int KeptApply(RTSP_ClientContext*, int) { return 7; }
int KeptPtz(RTSP_ClientContext*, int) { return 7; }
int KeptGetter(RTSP_ClientContext*, RTSP_StreamRecord*, const uint8_t*, int) { return 7; }

class Drivers : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = web_.Start();
    // GTEST_SKIP returns from SetUp at once, yet TearDown still runs, so ctx_ has to be
    // value-initialised for RTSP_ClientInit to find a null path.
    if (!why.empty()) GTEST_SKIP() << why;
    RTSP_InitConfigRecord(&rec_);
    ctx_.ch = 3;
    ctx_.cfg = &rec_;
    RTSP_ClientInit(&ctx_);
    // Allocated after RTSP_ClientInit, which frees the path it finds, and from the heap for the
    // same reason.
    ctx_.path = static_cast<char*>(calloc(1, kRtspPathSize));
  }
  void TearDown() override {
    RTSP_ClientInit(&ctx_);  // frees path and slots
  }
  // A channel of this model, variant and method on host, everything the
  // drivers may keep set to a mark.
  void Channel(int code, int v, int m, bool user, const char* host = "cam.test") {
    // Code 3, variant 2, method 1 gives 0x03180000 before kIpCamFlagOn is added. Assigning the
    // whole word also drops the flags an earlier case set.
    rec_.flags = static_cast<uint32_t>(code) << 24 | static_cast<uint32_t>(m) << 20 | static_cast<uint32_t>(v) << 18 |
                 kIpCamFlagOn;
    snprintf(rec_.host, sizeof rec_.host, "%s", host);
    // The names are copied without a terminator, so the fields are zeroed first; that also removes
    // the user of the case before.
    memset(rec_.user, 0, sizeof rec_.user);
    if (user) memcpy(rec_.user, "admin", 5);
    memset(rec_.password, 0, sizeof rec_.password);
    // A password is stored even without a user, so an expected auth of 0 comes from the missing
    // user.
    memcpy(rec_.password, "secret", 6);
    rec_.http_port = static_cast<uint16_t>(web_.port());
    rec_.rtsp_port = 554;
    strcpy(ctx_.path, "kept");
    ctx_.prepare_hook = KeptPrepare;
    ctx_.apply_hook = KeptApply;
    ctx_.ptz.op[0] = ctx_.ptz_auto.op[0] = KeptPtz;
    ctx_.stream[0].data_getter = KeptGetter;
    ctx_.stream[0].use_marker = 9;
    ctx_.cam_addr = 0;
  }
  int Lookup() {
    testing::internal::CaptureStdout();
    const int rc = RTSP_GetInfoViaModel(&ctx_);
    log_ = testing::internal::GetCapturedStdout();
    return rc;
  }

  testutil::CameraWeb web_;
  tRTSPClientConfig rec_;
  RTSP_ClientContext ctx_{};
  std::string log_;
};

// Getter marks: R RTP over UDP, I interleaved, H HTTP, D native frames, K kept.
RTSP_DataGetter GetterOf(char g) {
  switch (g) {
    case 'R': return RTSP_SubGetRTPData;
    case 'I': return RTSP_SubGetInterleavedData;
    case 'H': return RTSP_SubGetHttpData;
    case 'D': return RTSP_SubGetDrvData;
    default: return KeptGetter;
  }
}

TEST_F(Drivers, PathAuthMarkerGetterHooksAndTablesByCodeVariantAndMethod) {
  // The web interface answers no probe here: Axis counts as older firmware,
  // Quelor code 13 as no family.
  web_.Routes("");
  // One row is one record and what the lookup must leave in the context. Code 3 with variant 2,
  // method 1 and a user gives h264/media.amp, auth 1, marker 1 and the interleaved getter; variant
  // 1 with method 4 turns the same model to mjpg/video.mjpg over HTTP. Rows without a user all
  // expect auth 0. Code 11 is the one row whose path and getter stay as marked although the lookup
  // succeeds.
  struct Row {
    int code, v, m;
    bool user;
    const char* path;
    uint32_t auth;
    int marker;
    char getter;
    char prepare;  // L M3864 login, S Sanyo login, 0 none, K kept
    char apply;    // R M3864 save, A ACTi save, K kept
    char ptz;      // C copied (the vendor's table), K kept
    char autot;
    bool per_request;  // flags bit 1
  } rows[] = {
      {1, 0, 0, true, "video.m4v", 2, 0, 'R', 'L', 'R', 'C', 'C', false},
      {1, 1, 4, true, "video.mjv", 2, 0, 'D', 'L', 'R', 'C', 'C', false},
      {1, 3, 1, false, "video.mjv", 0, 0, 'I', 'L', 'R', 'C', 'C', false},
      {2, 1, 4, true, "cgi-bin/video.jpg", 1, 1, 'H', 'K', 'K', 'C', 'C', true},
      {2, 0, 2, true, "live.sdp", 1, 1, 'I', 'K', 'K', 'C', 'C', false},
      {2, 2, 3, false, "live.sdp", 0, 1, 'R', 'K', 'K', 'C', 'C', false},
      {24, 1, 4, true, "video.mjpg", 1, 1, 'H', 'K', 'K', 'C', 'C', false},
      {3, 0, 0, false, "mpeg4/media.amp", 0, 1, 'R', 'K', 'K', 'C', 'C', false},
      {3, 2, 1, true, "h264/media.amp", 1, 1, 'I', 'K', 'K', 'C', 'C', false},
      {3, 1, 4, true, "mjpg/video.mjpg", 1, 1, 'H', 'K', 'K', 'C', 'C', false},
      {3, 1, 0, false, "axis-media/media.amp?videocodec=jpeg", 0, 1, 'R', 'K', 'K', 'C', 'C', false},
      {3, 3, 5, false, "mpeg4/media.amp", 0, 1, 'R', 'K', 'K', 'C', 'C', false},
      {4, 1, 0, true, "mjpeg?speed=30", 1, 1, 'H', 'K', 'K', 'C', 'K', false},
      {4, 2, 1, false, "h264", 0, 1, 'H', 'K', 'K', 'C', 'K', false},
      {4, 3, 4, true, "mpeg4", 1, 1, 'H', 'K', 'K', 'C', 'K', false},
      {5, 0, 0, true, "mp", 1, 0, 'R', 'K', 'K', 'K', 'K', false},
      {5, 2, 4, false, "mp", 0, 0, 'I', 'K', 'K', 'K', 'K', false},
      {6, 0, 2, true, "unicast/media1", 1, 1, 'I', 'K', 'A', 'C', 'C', false},
      {6, 0, 0, true, "", 2, 1, 'R', 'K', 'A', 'C', 'C', false},
      {8, 1, 1, true, "", 2, 1, 'I', 'K', 'A', 'C', 'C', false},
      {7, 1, 0, true, "jpeg", 1, 1, 'R', '0', 'R', 'C', 'C', false},
      {7, 0, 1, true, "mpeg4", 1, 0, 'I', '0', 'R', 'C', 'C', false},
      {7, 3, 0, false, "", 0, 0, 'R', '0', 'R', 'C', 'C', false},
      {7, 2, 2, true, "", 1, 0, 'H', '0', 'R', 'C', 'C', false},
      {9, 0, 4, true, "GetStream.cgi?Video=0", 1, 1, 'H', 'K', 'K', 'C', 'K', false},
      {9, 0, 1, false, "", 0, 1, 'I', 'K', 'K', 'C', 'K', false},
      {11, 0, 3, false, "kept", 0, 1, 'K', 'K', 'K', 'C', 'K', false},
      {10, 1, 4, true, "liveimg.cgi?nnnnnn", 1, 1, 'H', 'S', 'K', 'C', 'C', true},
      {10, 2, 0, false, "VideoInput/1/h264/1", 0, 1, 'R', '0', 'K', 'C', 'C', false},
      {10, 2, 4, true, "liveimg.cgi?stream=1", 1, 1, 'H', 'S', 'K', 'C', 'C', false},
      {10, 3, 1, true, "", 1, 1, 'I', '0', 'K', 'C', 'C', false},
      {12, 1, 0, true, "Ch1", 1, 1, 'R', '0', 'K', 'C', 'C', false},
      {12, 0, 4, false, "stream.cgi?mode=dynamic,dataonly", 0, 0, 'H', '0', 'K', 'C', 'C', false},
      {13, 0, 0, false, "mpeg4/media.amp?resolution=VGA", 0, 1, 'R', '0', 'K', 'C', 'C', false},
      {15, 2, 0, true, "h264/media.amp?resolution=VGA", 1, 1, 'R', '0', 'K', 'C', 'C', false},
      {16, 1, 1, false, "video.mjpg", 0, 1, 'I', '0', 'K', 'C', 'C', false},
      {14, 0, 0, true, "axis-media/media.amp?videocodec=mpeg4", 2, 0, 'R', '0', 'K', 'C', 'C', false},
      {14, 1, 4, true, "video.mjv", 2, 0, 'D', 'L', 'K', 'C', 'C', false},
      {14, 2, 2, false, "axis-media/media.amp?videocodec=h264", 0, 0, 'D', '0', 'K', 'C', 'C', false},
      {14, 3, 4, false, "video.mjv?START1", 0, 0, 'H', '0', 'K', 'C', 'C', false},
      {17, 0, 0, true, "", 1, 0, 'R', '0', 'K', 'C', 'C', false},
      {18, 0, 0, true, "cgi/mpeg4/mpeg4.cgi", 1, 0, 'R', '0', 'K', 'C', 'C', false},
      {18, 1, 0, false, "cgi/mjpg/mjpeg.cgi", 0, 1, 'R', '0', 'K', 'C', 'C', false},
      {18, 2, 1, false, "", 0, 0, 'I', '0', 'K', 'C', 'C', false},
      {20, 0, 4, true, "stream/av_stream.cgi", 1, 0, 'H', '0', 'K', 'C', 'C', false},
      {20, 0, 0, true, "", 1, 0, 'R', '0', 'K', 'C', 'C', false},
      {21, 2, 0, false, "cam0_1", 0, 0, 'R', '0', 'K', 'C', 'C', false},
      {21, 0, 1, false, "cam0_0", 0, 0, 'I', '0', 'K', 'C', 'C', false},
      {22, 1, 4, true, "", 1, 0, 'H', '0', 'K', 'C', 'C', false},
      {23, 0, 0, true, "mpeg4/ch01/main/av_stream", 1, 0, 'R', '0', 'K', 'C', 'C', false},
      {23, 1, 0, false, "", 0, 0, 'R', '0', 'K', 'C', 'C', false},
      {23, 3, 1, false, "h.264/ch01/main/av_stream", 0, 0, 'I', '0', 'K', 'C', 'C', false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "code " << r.code << " v " << r.v << " m " << r.m << " user " << r.user);
    Channel(r.code, r.v, r.m, r.user);
    rec_.flags = rec_.flags | kIpCamFlagPerRequest;  // the lookup clears it first
    ASSERT_EQ(Lookup(), 0) << log_;
    EXPECT_EQ(ctx_.cam_addr, htonl(INADDR_LOOPBACK));
    EXPECT_STREQ(ctx_.path, r.path);
    EXPECT_EQ(ctx_.auth_kind, r.auth);
    EXPECT_EQ(ctx_.auth.type, r.auth) << "copied for the CGI requests";
    EXPECT_STREQ(ctx_.auth.user, r.user ? "admin" : "");
    // The mark was 9, and every row expects 0 or 1, so the lookup has to set this each time.
    EXPECT_EQ(ctx_.stream[0].use_marker, r.marker);
    EXPECT_EQ(ctx_.stream[0].data_getter, GetterOf(r.getter));
    EXPECT_EQ(ctx_.stream[0].last_start_code, 0xB6);
    // The bit was set before the lookup, so a clear bit proves the clearing and a set one that the
    // driver put it back, as expected only for codes 2 and 10 with variant 1 and method 4.
    EXPECT_EQ((rec_.flags & kIpCamFlagPerRequest) != 0, r.per_request);
    // Method 0 also needs the second stream, which takes audio over RTP; for the other methods
    // this stream is not checked.
    if (r.m == 0) {
      EXPECT_EQ(ctx_.stream[1].data_getter, RTSP_SubGetAudioRTPData);
    }
    // A null hook and a kept one are different results: null means the lookup cleared it,
    // KeptPrepare that it was never touched.
    const RTSP_PrepareHook prepare = r.prepare == 'L'   ? RTSP_VelqM3864Login
                                     : r.prepare == 'S' ? RTSP_SanyoLogin
                                     : r.prepare == '0' ? nullptr
                                                        : KeptPrepare;
    EXPECT_EQ(ctx_.prepare_hook, prepare);
    const RTSP_ApplyHook apply = r.apply == 'R' ? RTSP_VelqM3864SaveReboot
                                 : r.apply == 'A' ? RTSP_ActiSaveReboot
                                                  : KeptApply;
    EXPECT_EQ(ctx_.apply_hook, apply);
    // A copied ptz table shows as op[0] no longer being the mark. The copied ptz_auto table has a
    // null op[0], so there null is the sign of a copy.
    EXPECT_EQ(ctx_.ptz.op[0] == KeptPtz, r.ptz == 'K');
    EXPECT_EQ(ctx_.ptz_auto.op[0], r.autot == 'K' ? KeptPtz : nullptr);
  }
}

// The parameter-list cameras get their setting slots; a model without a
// descriptor list has none after the lookup.
TEST_F(Drivers, SettingSlotsFollowTheDescriptorLists) {
  web_.Routes("");
  struct Row {
    int code;
    // 0x6F stands for slots 0 to 3, 5 and 6; 0xE3 for 0, 1 and 5 to 7; 0x3CF for 0 to 3 and 6 to
    // 9. Codes 5 and 22 must end with none.
    uint32_t with_getter;  // bit i: slot i has a getter
  } rows[] = {{3, 0x6F}, {7, 0xE3}, {15, 0x3CF}, {5, 0}, {22, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    // No expected mask has bit 4, so this planted getter shows up as a wrong bit if it survives.
    ctx_.setting[4].getter = [](RTSP_CamSetting*, RTSP_ClientContext*) { return 0; };  // cleared by the lookup
    Channel(r.code, 0, 0, false);
    ASSERT_EQ(Lookup(), 0);
    uint32_t got = 0;
    for (int i = 0; i < kRtspCamSettings; ++i)
      if (ctx_.setting[i].getter) got |= 1u << i;
    EXPECT_EQ(got, r.with_getter);
  }
  // Code 22 came last, so slot 2 must have lost the limit that code 3 gave it in the first row;
  // the next lookup sets it to 30 again.
  EXPECT_EQ(ctx_.setting[2].max, 0);
  Channel(3, 0, 0, false);
  ASSERT_EQ(Lookup(), 0);
  EXPECT_EQ(ctx_.setting[2].argtype, 1u);
  EXPECT_EQ(ctx_.setting[2].max, 30);
  EXPECT_EQ(ctx_.setting[1].argtype, 0x10000u);
  EXPECT_EQ(ctx_.setting[0].setter, nullptr) << "the model name is read only";
}

TEST_F(Drivers, AxisProbeChoosesPathsAndDigestForVersionThree) {
  const char* kProbe = "axis-cgi/admin/param.cgi?action=list&group=root.Properties.API.HTTP.Version";
  struct Row {
    const char* answer;
    int v;
    bool user;
    const char* path;
    uint32_t auth;
    // A lookup sends the probe twice for variants 0 and 2 with a user, but once for variant 1 or
    // without a user.
    size_t probes;
  } rows[] = {
      {"root.Properties.API.HTTP.Version=3", 0, true, "axis-media/media.amp?videocodec=mpeg4", 2, 2},
      {"root.Properties.API.HTTP.Version=3", 2, true, "axis-media/media.amp?videocodec=h264", 2, 2},
      {"root.Properties.API.HTTP.Version=3", 2, false, "axis-media/media.amp?videocodec=h264", 0, 1},
      {"root.Properties.API.HTTP.Version=3", 1, true, "axis-media/media.amp?videocodec=jpeg", 2, 1},
      {"root.Properties.API.HTTP.Version=2", 2, true, "h264/media.amp", 1, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.answer << " v " << r.v << " user " << r.user);
    // A route is a piece of the request, a tab and the answer. The doubled backslash puts a
    // backslash and an n into the answer, since a real line break ends a route.
    web_.Routes(std::string("group=root.Properties.API.HTTP.Version\t") + r.answer + "\\n");
    web_.Clear();
    Channel(3, r.v, 0, r.user);
    ASSERT_EQ(Lookup(), 0) << log_;
    EXPECT_STREQ(ctx_.path, r.path);
    EXPECT_EQ(ctx_.auth_kind, r.auth);
    const std::vector<std::string> reqs = web_.Requests();
    EXPECT_EQ(reqs.size(), r.probes);
    for (const std::string& q : reqs) EXPECT_EQ(q, std::string("/") + kProbe);
    EXPECT_NE(log_.find(strstr(r.answer, "=3") ? "NEW AXIS V3 Model!!!" : "OLD AXIS Model!!!"), std::string::npos);
  }
}

TEST_F(Drivers, QuelorProbeFindsTheFamilyWithOneOrTwoRequests) {
  // A keyword on the root page settles the family with one request; otherwise the Brand list is
  // fetched as well. With no keyword in either, code 13 falls back to family 2. Codes 15 and 16
  // stand for families 2 and 3 without asking the camera.
  struct Row {
    int code;
    const char* page;   // root page
    const char* brand;  // Brand list
    int family;
    size_t requests_per_probe;
    const char* path;  // variant 0, method 0
  } rows[] = {
      {13, kQuelorKeywords[0].words[2], "", 0, 1, "img/media.sav"},
      {13, kQuelorKeywords[1].words[0], "", 3, 1, "video.mp4"},
      {13, kQuelorKeywords[2].words[1], "", 1, 1, "ipcam.sdp"},
      {13, "<title>QUELOR IP Camera</title>", "", 5, 1, "mpeg4"},  // the KJ driver
      {13, "a camera", kQuelorKeywords[3].words[7], 4, 2, "media/media.amp?videocodec=mpeg4"},
      {13, "a camera", "Brand.Brand=unknown", 2, 2, "mpeg4/media.amp?resolution=VGA"},
      {15, "", "", 2, 0, "mpeg4/media.amp?resolution=VGA"},
      {16, "", "", 3, 0, "video.mp4"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.code << " " << r.page);
    web_.Routes(std::string("group=Brand\t") + r.brand + "\n=/\t" + r.page + "\n");
    web_.Clear();
    Channel(r.code, 0, 0, false);
    ASSERT_EQ(Lookup(), 0) << log_;
    EXPECT_EQ(RTSP_QuelorGetFamily(3), r.family);
    EXPECT_STREQ(ctx_.path, r.path);
    const std::vector<std::string> reqs = web_.Requests();
    // The lookup probes once, the Quelor driver once more; the KJ one not.
    const size_t probes = r.family == 5 ? 1 : 2;
    // For the rows that need the Brand list this makes 2 probes of 2 requests, 4 in all; the KJ
    // row has 1, and codes 15 and 16 have 2 * 0 = 0.
    ASSERT_EQ(reqs.size(), probes * r.requests_per_probe);
    if (!reqs.empty()) {
      EXPECT_EQ(reqs[0], "/");
    }
    if (r.requests_per_probe == 2) {
      EXPECT_EQ(reqs[1], "/config.cgi?action=list&group=Brand");
    }
  }
  web_.Routes("");
  Channel(13, 0, 0, false, "127.0.0.1");
  // Set after Channel, which writes the test server's port. With the web interface out of reach
  // the lookup still succeeds and the family is -1, not the fallback 2 of a camera that answered.
  rec_.http_port = 1;
  ASSERT_EQ(Lookup(), 0);
  EXPECT_EQ(RTSP_QuelorGetFamily(3), -1);
  EXPECT_NE(log_.find("Fail to get data from [127.0.0.1:1]"), std::string::npos) << log_;
}

TEST_F(Drivers, AnUnresolvableHostFailsAndChangesNothing) {
  web_.Routes("");
  // The two codes report the failure in different words, so both are tried: code 3 logs the
  // channel number, code 5 does not.
  for (int code : {5, 3}) {
    SCOPED_TRACE(code);
    Channel(code, 0, 0, true, "nohost.test");
    // Path and getter survive a failed lookup but this address must not: it ends as 0. It is
    // planted after Channel, which would zero it.
    ctx_.cam_addr = htonl(INADDR_LOOPBACK);  // the camera it had before
    EXPECT_EQ(Lookup(), -1);
    EXPECT_NE(log_.find(code == 3 ? "ch03 invalid [nohost.test]" : "Invalid [nohost.test]"), std::string::npos)
        << log_;
    EXPECT_STREQ(ctx_.path, "kept");
    EXPECT_EQ(ctx_.cam_addr, 0u);
    EXPECT_EQ(ctx_.stream[0].data_getter, KeptGetter);
  }
}

TEST_F(Drivers, ModelLookupRowsOfTheModelTable) {
  web_.Routes("");
  // Model 19: the table's port and method, then no driver.
  Channel(19, 0, 4, false);
  rec_.flags = rec_.flags | kIpCamFlagModelTable;
  rec_.rtsp_port = 8554;
  // The table is applied before a driver is looked for, so port and method are already changed in
  // the record when the lookup fails.
  EXPECT_EQ(Lookup(), -1);
  EXPECT_EQ(rec_.rtsp_port, 554);
  EXPECT_EQ(IPCAM_Method(rec_.flags), 0);
  EXPECT_STREQ(ctx_.path, "kept");
  EXPECT_EQ(ctx_.stream[0].data_getter, KeptGetter);
  // A stored port stays unless the record asks for the table.
  for (bool table : {false, true}) {
    // Code 5 succeeds either way, so the flag alone decides between 8554 and the table's 554.
    Channel(5, 0, 0, false);
    if (table) rec_.flags = rec_.flags | kIpCamFlagModelTable;
    rec_.rtsp_port = 8554;
    EXPECT_EQ(Lookup(), 0);
    EXPECT_EQ(rec_.rtsp_port, table ? 554 : 8554);
  }
  Channel(25, 0, 0, false);
  // The table flag is off here, so the failure comes from finding no driver for code 25.
  EXPECT_EQ(Lookup(), -1);
  EXPECT_NE(log_.find("ch03 unsupport Model : 25 [cam.test]"), std::string::npos) << log_;
  EXPECT_STREQ(ctx_.path, "kept");
  // Model 0 replays a file: the byte-stream getter, nothing resolved.
  Channel(0, 0, 1, false, "clip.drv");
  // The host field holds a file name here, and the HTTP getter is chosen even though the record's
  // method is 1.
  EXPECT_EQ(Lookup(), 0);
  EXPECT_EQ(ctx_.stream[0].data_getter, RTSP_SubGetHttpData);
  EXPECT_EQ(ctx_.cam_addr, 0u);
}

}  // namespace
