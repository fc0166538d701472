// Settings, logins and save steps of the Vivotek (and Toshiba), Sony,
// M3864, ACTi and Sanyo cameras against a camera web fixture per vendor:
// what each getter reads, what each setter sends, and that no password
// reaches the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera_web.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_lookup.h"
#include "ipcam/rtsp_model.h"
#include "ipcam/rtsp_vendor.h"

namespace {

using Paths = std::vector<std::string>;

// The tests drive the slots of ctx_.setting that are ready once RTSP_GetInfoViaModel knows the
// model, and compare the requests web_ recorded. Get, Set, Read and Apply add what the calls print
// to log_, so a test can search it for credentials afterwards.
class VendorSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = web_.Start();
    if (!why.empty()) GTEST_SKIP() << why;
    RTSP_InitConfigRecord(&rec_);
    ctx_.ch = 6;
    ctx_.cfg = &rec_;
    RTSP_ClientInit(&ctx_);
    ctx_.path = static_cast<char*>(calloc(1, kRtspPathSize));
  }
  void TearDown() override {
    RTSP_ClearSettingSlots(&ctx_);
    RTSP_ClientInit(&ctx_);
  }
  // A switched-on channel of the model looked up; its requests forgotten.
  void Channel(int code, int variant, int method, const std::string& routes) {
    // A route is a line with a part of the request, a tab and the reply. As a real newline ends
    // the route, one inside a reply is written as a backslash and an n.
    web_.Routes(routes);
    // The code starts at bit 24, the method at bit 20, and the variant has bits 18 and 19. Code 4,
    // variant 2, method 4 gives 0x04000000 | 0x00400000 | 0x00080000 = 0x04480000, plus the on
    // flag. A variant above 3 would run into the method.
    rec_.flags = static_cast<uint32_t>(code) << 24 | static_cast<uint32_t>(method) << 20 |
                 static_cast<uint32_t>(variant) << 18 | kIpCamFlagOn;
    strcpy(rec_.host, "cam.test");
    strcpy(rec_.user, "admin");
    strcpy(rec_.password, "a&b#c");
    rec_.http_port = static_cast<uint16_t>(web_.port());
    testing::internal::CaptureStdout();
    ASSERT_EQ(RTSP_GetInfoViaModel(&ctx_), 0);
    testing::internal::GetCapturedStdout();
    // The fixture sends no Digest challenge: the requests go with Basic.
    if (ctx_.auth.type == HTTP_AUTH_DIGEST) ctx_.auth.type = HTTP_AUTH_BASIC;
    web_.Clear();
  }
  int Get(int id) {
    RTSP_CamSetting& s = ctx_.setting[id];
    testing::internal::CaptureStdout();
    const int rc = s.getter(&s, &ctx_);
    log_ += testing::internal::GetCapturedStdout();
    RTSP_FreeSettingReplies(&ctx_);
    return rc;
  }
  int Set(int id, int value) {
    RTSP_CamSetting& s = ctx_.setting[id];
    s.value = value;
    testing::internal::CaptureStdout();
    const int rc = s.setter(&s, &ctx_);
    log_ += testing::internal::GetCapturedStdout();
    return rc;
  }
  // In the returned mask bit n stands for setting n: 0x43 is 0100 0011, settings 0, 1 and 6.
  int Read() {
    testing::internal::CaptureStdout();
    const int mask = RTSP_ReadCamSettings(&ctx_);
    log_ += testing::internal::GetCapturedStdout();
    return mask;
  }
  // changed uses the same bits, and the result has those that were written: 0x40 asks for setting
  // 6 and comes back as 0 when the camera refuses it.
  int Apply(uint32_t changed) {
    testing::internal::CaptureStdout();
    const int mask = RTSP_ApplyCamSettings(&ctx_, changed);
    log_ += testing::internal::GetCapturedStdout();
    return mask;
  }

  testutil::CameraWeb web_;
  tRTSPClientConfig rec_;
  // Zeroed from the start because gtest runs TearDown even after SetUp has skipped the test; it
  // then finds null pointers and not leftover bytes.
  RTSP_ClientContext ctx_{};
  std::string log_;
};

// Three ways of writing a list: bare texts, options without a closing tag, and values that differ
// from their texts. In the last the value is what gets sent, 30 and not 30fps.
const char kVivotekPage[] =
    "<select name=\"video_resolution\"><option>176x144</option><option>352x240</option><option>704x480</option>"
    "</select><select name=\"video_quant\"><option value=1 >1<option value=2 >2<option value=3 >3"
    "<option value=4 >4<option value=5 >5</select>"
    "<select name=\"videoin_c0_s0_mjpeg_maxframe\"><option value=\"0\">customize</option>"
    "<option value=\"1\">1fps</option><option value=\"15\">15fps</option><option value=\"30\">30fps</option>"
    "</select>";

// One setting read and written back: what the slot holds and what was sent.
TEST_F(VendorSettings, VivotekSettingsReadAndWriteBack) {
  // For a list, value is a position counted from 0 and max the last position. The custom frame
  // rate is left out, so 1, 15 and 30 become 0, 1 and 2: '15' reads as 1, and writing 2 sends 30.
  // The brightness row is shifted by five, the camera's 2 being 7 in the slot.
  struct Row {
    const char* what;
    int code, variant, id;
    const char* param;  // the getparam route's reply
    int rc, value, max;
    Paths read;
    int write;  // the value written back
    Paths sent;
  } rows[] = {
      {"code 24 brightness 2 is the eighth of eleven steps", 24, 0, 6, "image_c0_brightness='2'\\n", 0, 7, 10,
       {"/cgi-bin/admin/getparam.cgi?image_c0_brightness"}, 7,
       {"/cgi-bin/admin/setparam.cgi?image_c0_brightness=2"}},
      {"code 2 quality 3 is the third option", 2, 0, 4, "video_quant = 3\\n", 0, 2, 4,
       {"/setup/audiovideo.html", "/cgi-bin/admin/getparam.cgi?video_quant"}, 2,
       {"/cgi-bin/admin/setparam.cgi?video_quality=1&video_quant=3"}},
      {"code 2 resolution from the page's options", 2, 0, 1, "video_resolution = 352x240\\n", 0, 1, 2,
       {"/cgi-bin/admin/getparam.cgi?video_resolution", "/setup/audiovideo.html"}, 2,
       {"/cgi-bin/admin/setparam.cgi?video_resolution=704x480"}},
      {"code 24 frame rate after the custom entry", 24, 1, 2, "videoin_c0_s0_mjpeg_maxframe='15'\\n", 0, 1, 2,
       {"/setup/audiovideo.html", "/cgi-bin/admin/getparam.cgi?videoin_c0_s0_mjpeg_maxframe"}, 2,
       {"/cgi-bin/admin/setparam.cgi?videoin_c0_s0_mjpeg_maxframe=30"}},
      {"code 2 sharpness is a number", 2, 0, 5, "sharpness = 40\\n", 0, 40, 100,
       {"/cgi-bin/admin/getparam.cgi?sharpness"}, 55, {"/cgi-bin/admin/setparam.cgi?sharpness=55"}},
      {"code 24 reports no quality and asks nothing", 24, 0, 4, "", -1, 0, 0, {}, -1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    RTSP_ClearSettingSlots(&ctx_);
    // The answer to setparam.cgi repeats the path expected to be sent, so it holds the parameter's
    // name and new value. A row that sends nothing has no first path to take, hence the empty
    // check.
    Channel(r.code, r.variant, 0,
            std::string("getparam.cgi\t") + r.param + "\nsetparam.cgi\tOK " + std::string(r.sent.empty() ? "" : r.sent[0]) +
                "\naudiovideo.html\t" + kVivotekPage + "\n");
    ASSERT_EQ(Get(r.id), r.rc) << log_;
    // The order counts too: quality loads the page before the parameter, resolution the parameter
    // before the page.
    EXPECT_EQ(web_.Requests(), r.read);
    if (r.rc != 0) continue;
    EXPECT_EQ(ctx_.setting[r.id].value, r.value);
    EXPECT_EQ(ctx_.setting[r.id].max, r.max);
    web_.Clear();
    EXPECT_EQ(Set(r.id, r.write), 0) << log_;
    EXPECT_EQ(web_.Requests(), r.sent);
  }
}

// The option text comes from the camera's page and goes back as a parameter value. Sent raw, a&b=1
// would end the value at the & and add a parameter b; escaped, it stays one value.
TEST_F(VendorSettings, AnOptionTextCannotAddParametersToTheRequest) {
  Channel(2, 0, 0,
          "getparam.cgi\tvideo_resolution = a&b=1\\n\nsetparam.cgi\tvideo_resolution\naudiovideo.html\t"
          "<select name=\"video_resolution\"><option>a&b=1</option><option>x y</option></select>\n");
  ASSERT_EQ(Get(1), 0) << log_;
  EXPECT_EQ(ctx_.setting[1].value, 0);
  web_.Clear();
  EXPECT_EQ(Set(1, 0), 0);
  EXPECT_EQ(web_.Requests(), Paths{"/cgi-bin/admin/setparam.cgi?video_resolution=a%26b%3D1"});
}

const char kSonyCamera[] =
    "var JpImageSize=\"640,480\";var H264ImageSize=\"1280,720\";var M4ImageSize=\"320,240\";"
    "var Sharpness=\"3\";var Brightness=\"7\";var Contrast=\"2\";var Saturation=\"4\";";

TEST_F(VendorSettings, SonyDerivesItsPictureSettingsFromTheCameraInquiry) {
  Channel(4, 2, 4, std::string("inqjs=system\tvar ModelName=\"SNC-RZ50\";\ninqjs=camera\t") + kSonyCamera +
                       "\ncamera.cgi\t\n");
  EXPECT_EQ(Read(), 0x1E3) << log_;
  EXPECT_STREQ(ctx_.setting[0].options, "SNC-RZ50");
  EXPECT_STREQ(ctx_.setting[1].options, "1280,720") << "variant 2 reads the H.264 size";
  EXPECT_EQ(ctx_.setting[5].value, 3);
  EXPECT_EQ(ctx_.setting[6].value, 7);
  EXPECT_EQ(ctx_.setting[7].value, 2);
  EXPECT_EQ(ctx_.setting[8].value, 4);
  EXPECT_EQ(ctx_.setting[6].max, 10);
  // Two requests serve six settings: the system inquiry gives the model name, and one camera
  // inquiry is shared by the size and the four picture values.
  EXPECT_EQ(web_.Requests(), (Paths{"/command/inquiry.cgi?inqjs=system", "/command/inquiry.cgi?inqjs=camera"}));
  web_.Clear();
  ctx_.setting[6].value = 9;
  EXPECT_EQ(Apply(0x40), 0x40);
  EXPECT_EQ(web_.Requests(), Paths{"/command/camera.cgi?Brightness=9"});
  // Without the camera inquiry the derived settings have nothing to read.
  web_.Routes("inqjs=system\tvar ModelName=\"SNC-RZ50\";\n");
  web_.Clear();
  EXPECT_EQ(Read(), 0x1) << log_;
}

const char kM3864Config[] =
    "<DATA Name=\"Model\" type=\"TEXT\" value=\"M3864\"></DATA>"
    "<DATA Name=\"Resolution\" type=\"LIST\" value=\"1\"><ITEM Name=\"CIF\"/><ITEM Name=\"D1\"/></DATA>"
    "<DATA Name=\"Brightness\" type=\"INT\" min=\"0\" max=\"255\" value=\"128\"></DATA>";

TEST_F(VendorSettings, M3864LogsInReadsItsConfigurationWritesAndRestarts) {
  Channel(1, 0, 0,
          std::string("Logininfo.get\tUser=admin ID=[Ab12cD34] Level=[1]\nConfig.get\t") + kM3864Config +
              "\nImageSetup.set\tNOREBOOT=[Success] Brightness=[Success]\nReboot.set\tReboot=[Success]\n");
  EXPECT_EQ(Read(), 0x43) << log_;
  EXPECT_STREQ(ctx_.cookie, "Ab12cD34") << "the letters and digits after ID=[";
  EXPECT_STREQ(ctx_.setting[0].options, "M3864");
  EXPECT_EQ(ctx_.setting[1].max, 1);
  EXPECT_EQ(ctx_.setting[1].value, 1);
  EXPECT_EQ(ctx_.setting[6].max, 255);
  EXPECT_EQ(ctx_.setting[6].value, 128);
  const auto reqs = web_.Full();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/auth/Logininfo.get");
  EXPECT_EQ(reqs[1].path, "/auth/Config.get");
  EXPECT_EQ(reqs[1].cookie, "Ab12cD34");
  web_.Clear();
  ctx_.setting[6].value = 100;
  EXPECT_EQ(Apply(0x40), 0x40) << log_;
  // The session from the login goes into the query as THREAD_ID. The restart comes second, after
  // the write has been confirmed.
  EXPECT_EQ(web_.Requests(), (Paths{"/auth/ImageSetup.set?NOREBOOT=1&Brightness=100&THREAD_ID=Ab12cD34",
                                    "/auth/Reboot.set?ON&THREAD_ID=Ab12cD34"}));
  // Only the setting's own success counts.
  web_.Routes("ImageSetup.set\tNOREBOOT=[Success] Brightness=[Fail]\nReboot.set\tReboot=[Success]\n");
  web_.Clear();
  // The reply still has a Success for NOREBOOT, so a search for that word alone would wrongly
  // return 0x40.
  EXPECT_EQ(Apply(0x40), 0);
  EXPECT_EQ(web_.Requests().size(), 1u) << "no restart after nothing was written";
}

// RTSP_LoginToken returns the token's length, 0 when no letter or digit follows the key, and -1
// when the key is missing. The ] and the ; in the rows end the token, so 9f8e7d; path=/ gives six
// characters.
TEST_F(VendorSettings, LoginTokensKeepOnlyTheirLettersAndDigits) {
  struct Row {
    const char* reply;
    const char* key;
    int rc;
    const char* token;
  } rows[] = {
      {"ID=[Ab12]", "ID=[", 4, "Ab12"},
      {"x ID=[] y", "ID=[", 0, ""},
      {"no id here", "ID=[", -1, ""},
      {"Set-Cookie: NOBSESS=9f8e7d; path=/", "NOBSESS=", 6, "9f8e7d"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reply);
    char out[kRtspSessionSize] = "";
    EXPECT_EQ(RTSP_LoginToken(r.reply, r.key, out, sizeof out), r.rc);
    if (r.rc >= 0) {
      EXPECT_STREQ(out, r.token);
    }
  }
  // A session longer than its field is cut to fit.
  const std::string long_id = "ID=[" + std::string(300, 'a') + "]";
  char out[kRtspSessionSize];
  // One byte of the field is kept for the final NUL. The 300 letters have to outnumber the rest,
  // or nothing would be cut.
  EXPECT_EQ(RTSP_LoginToken(long_id.c_str(), "ID=[", out, sizeof out), kRtspSessionSize - 1);
}

// Without a cut at the dash the second resolution would read 352x240-N720x576, and the current
// 352x240 would match no option.
const char kActiInfo[] =
    "Production ID = ACD-2100\\nVIDEO_RESOLUTION_CAP = 720x480,352x240-N720x576\\n"
    "VIDEO_FPS_CAP = 30,15,5-x\\nVIDEO_RESOLUTION_CURRENT = '352x240'\\n";

TEST_F(VendorSettings, ActiReadsCapabilitiesAndKeepsCredentialsWholeAndUnlogged) {
  // VIDEO_FPS_NUM= stands before VIDEO_FPS_NUM, as a write request contains both and has to get
  // the OK answer.
  Channel(6, 0, 1,
          std::string("SYSTEM_INFO\t") + kActiInfo +
              "\nVIDEO_FPS_NUM=\tOK VIDEO_FPS_NUM\nVIDEO_FPS_NUM\tVIDEO_FPS_NUM='15'\\n\n"
              "VIDEO_BRIGHTNESS\tVIDEO_BRIGHTNESS='60'\\n\nSAVE_REBOOT\tSAVE_REBOOT OK\n");
  // The password's & and # go as %26 and %23, so PWD keeps the whole of it and the command after
  // it stays a separate part of the query.
  const std::string cred = "USER=admin&PWD=a%26b%23c&";
  ASSERT_EQ(Get(2), 0) << log_;
  EXPECT_EQ(web_.Requests(), (Paths{"/cgi-bin/system?" + cred + "SYSTEM_INFO", "/cgi-bin/mpeg4?" + cred + "VIDEO_FPS_NUM"}));
  EXPECT_EQ(ctx_.setting[2].max, 2) << "the options before the '-'";
  EXPECT_EQ(ctx_.setting[2].value, 1);
  ASSERT_EQ(Get(1), 0);
  EXPECT_EQ(ctx_.setting[1].max, 1);
  EXPECT_EQ(ctx_.setting[1].value, 1);
  ASSERT_EQ(Get(0), 0);
  EXPECT_STREQ(ctx_.setting[0].options, "ACD-2100");
  ASSERT_EQ(Get(6), 0);
  EXPECT_EQ(ctx_.setting[6].value, 60);
  web_.Clear();
  ctx_.setting[2].value = 0;
  EXPECT_EQ(Apply(0x4), 0x4) << log_;
  EXPECT_EQ(web_.Requests(), (Paths{"/cgi-bin/mpeg4?" + cred + "VIDEO_FPS_NUM=30", "/cgi-bin/system?" + cred + "SAVE_REBOOT"}));
  // A masked password in the log proves that requests were printed, so the absences checked next
  // mean something.
  EXPECT_NE(log_.find("PWD=***"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("a&b#c"), std::string::npos);
  EXPECT_EQ(log_.find("a%26b%23c"), std::string::npos);
  EXPECT_EQ(log_.find("YWRtaW46YSZiI2M"), std::string::npos) << "nor the Basic credential";
  for (const auto& r : web_.Full()) EXPECT_EQ(r.auth, "Basic YWRtaW46YSZiI2M=") << r.path;
}

// The result is the length of the text kept, without quotes: '30','15' gives 30,15 and 5. A dash
// or the line's end stops the text; a dash right at the start leaves it empty with 0, while a
// missing key gives -1.
TEST_F(VendorSettings, ActiOptionTextsAreCutAtTheirDash) {
  struct Row {
    const char* info;
    int rc;
    const char* out;
  } rows[] = {
      {"VIDEO_FPS_CAP = 30,15,5-x\n", 7, "30,15,5"},
      {"VIDEO_FPS_CAP = '30','15'\r\n", 5, "30,15"},
      {"VIDEO_FPS_CAP = -1\n", 0, ""},
      {"other\n", -1, ""},
  };
  for (const Row& r : rows) {
    char out[kRtspOptionTextSize] = "";
    EXPECT_EQ(RTSP_ActiOptions(r.info, "VIDEO_FPS_CAP = ", out, sizeof out), r.rc) << r.info;
    if (r.rc >= 0) {
      EXPECT_STREQ(out, r.out);
    }
  }
}

// The page mixes names with and without quotes, spaces inside sizes and a &nbsp; after a text. For
// quality no option is marked; the choice stands in the script as selected>high', whose quote has
// to go before high matches position 1.
const char kSanyoOperate[] =
    "<select name=resol><OPTION VALUE=\"0\">1280 x 720<OPTION VALUE=\"1\" selected>640 x 360</SELECT>"
    "<select name=\"quality\"><OPTION VALUE=\"0\">low<OPTION VALUE=\"1\">high<script>q='selected>high'"
    "</script></SELECT>"
    "<select name=\"bright\"><OPTION VALUE=\"0\" selected>-1&nbsp;<OPTION VALUE=\"1\">0<OPTION VALUE=\"2\">+1"
    "</SELECT>";
const char kSanyoCodec[] =
    "<select name=h264_frame_rate><OPTION VALUE=\"0\">30<OPTION VALUE=\"1\">15<OPTION VALUE=\"2\" selected>"
    "7.5</SELECT>";

TEST_F(VendorSettings, SanyoLogsInAndReadsFourSettingsFromEightPages) {
  // The session comes in a third field of the login's route, a header. codec_stream.cgi? stands
  // before the same name without the question mark, so a write gets OK and a read gets the page.
  Channel(10, 2, 4,
          std::string("lang.cgi\t<html></html>\tSet-Cookie: NOBSESS=s3ss10n; path=/\noperate.cgi\t") + kSanyoOperate +
              "\ncodec_stream.cgi?\tOK\nopecmd.cgi\tOK\ncodec_stream.cgi\t" + kSanyoCodec + "\n");
  // 0x56 is 0101 0110, settings 1, 2, 4 and 6.
  EXPECT_EQ(Read(), 0x56) << log_;
  EXPECT_STREQ(ctx_.cookie, "NOBSESS=s3ss10n");
  const auto reqs = web_.Full();
  ASSERT_EQ(reqs.size(), 9u) << "the login and two pages per setting";
  EXPECT_EQ(reqs[0].path, "/cgi-bin/lang.cgi");
  for (size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].cookie, "NOBSESS=s3ss10n") << reqs[i].path;
  EXPECT_EQ(ctx_.setting[1].max, 1);
  EXPECT_EQ(ctx_.setting[1].value, 1) << "spaces are removed before comparing";
  EXPECT_EQ(ctx_.setting[2].value, 2);
  EXPECT_EQ(ctx_.setting[4].value, 1) << "a closing quote is cut";
  EXPECT_EQ(ctx_.setting[6].max, 2);
  EXPECT_EQ(ctx_.setting[6].value, 0);
  web_.Clear();
  ctx_.setting[1].value = 0;
  ctx_.setting[6].value = 2;
  EXPECT_EQ(Apply(0x42), 0x42);
  EXPECT_EQ(web_.Requests(), (Paths{"/cgi-bin/codec_stream.cgi?h264_resol=0", "/cgi-bin/opecmd.cgi?ope=15&num=2"}));
}

}  // namespace

namespace {

// Option texts collected from a page stop at their buffer, never past it.
TEST(VendorPages, CollectedOptionsAreCutAt127Characters) {
  std::string vivotek = "<select name=\"video_resolution\">", sanyo = "<select name=resol>";
  // Forty names of nine characters with 39 commas make 399, far over the 127 that fit.
  for (int i = 0; i < 40; ++i) {
    vivotek += "<option>1280x1024</option>";
    sanyo += "<OPTION VALUE=\"1\">1280 x 1024";
  }
  vivotek += "</select>";
  sanyo += "</SELECT>";
  // Eight bytes beyond the size passed in, filled with z, show a write past the end.
  char out[kRtspOptionTextSize + 8];
  memset(out, 'z', sizeof out);
  EXPECT_EQ(RTSP_VivotekCollectOptions(vivotek.c_str(), 0, 2, nullptr, out, kRtspOptionTextSize), 127);
  EXPECT_EQ(strlen(out), 127u);
  EXPECT_EQ(out[kRtspOptionTextSize], 'z');
  EXPECT_EQ(RTSP_SanyoOptions(sanyo.c_str(), "resol", out, kRtspOptionTextSize), 127);
  EXPECT_EQ(std::string(out, 19), "1280x1024,1280x1024") << "spaces removed";
  EXPECT_EQ(RTSP_VivotekCollectOptions("<p>no select</p>", 0, 2, nullptr, out, kRtspOptionTextSize), -1);
  EXPECT_EQ(RTSP_SanyoOptions("<p>none</p>", "resol", out, kRtspOptionTextSize), -1);
}

}  // namespace
