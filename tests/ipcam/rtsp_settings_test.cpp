// Camera settings: the option-list form, bounded values, and the read and
// apply passes of the parameter-list cameras (Axis, KJ, Quelor) against a
// camera's web interface reached by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "camera_web.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_drivers.h"
#include "ipcam/rtsp_lookup.h"
#include "ipcam/rtsp_model.h"
#include "ipcam/rtsp_settings.h"

namespace {

// Runs the camera settings code against a small web server that holds canned replies and records
// requests. The text tests call the parsers directly. The fixture tests look a model up, read its
// slots, change a value and apply it, then compare the returned mask, the slots and the request
// lines. Bit n of a mask stands for slot n, and the lookup empties the slots, so values are set
// after it. This helper returns the whole option block, (width + 1) * (max + 1) bytes, because a C
// string would end at the first entry's NUL.
std::string Entries(const RTSP_CamSetting& s) {
  return std::string(s.options, static_cast<size_t>((s.width + 1) * (s.max + 1)));
}

// Empty items are dropped, the longest item sets the width, and shorter ones are padded on the
// left. "a,bb,ccc" gives width 3 and last index 2, so 4 * 3 = 12 bytes. A list with no item left
// fails with -1.
TEST(CamSettingText, OptionListsAreRightAlignedEntriesOfWidthPlusOne) {
  struct Row {
    const char* text;
    int rc;
    int width, max;
    std::string entries;
  } rows[] = {
      {"a,bb,ccc", 0, 3, 2, std::string("  a\0 bb\0ccc\0", 12)},
      {",,CIF,1280x720", 0, 8, 1, std::string("     CIF\0" "1280x720\0", 18)},
      {"single", 0, 6, 0, std::string("single\0", 7)},
      {",,,", -1, 0, 0, ""},
      {"", -1, 0, 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    RTSP_CamSetting s{};
    // A value set beforehand shows that the converter fills the range and the text but leaves the
    // current index to its caller.
    s.value = 5;
    ASSERT_EQ(RTSP_SubConvertOptListToStrVec(r.text, &s), r.rc);
    if (r.rc == 0) {
      EXPECT_EQ(s.width, r.width);
      EXPECT_EQ(s.min, 0);
      EXPECT_EQ(s.max, r.max);
      EXPECT_EQ(Entries(s), r.entries);
      EXPECT_EQ(s.value, 5) << "current is found apart";
    }
    free(s.options);
  }
}

// The key is matched after the "root." prefix. Of the 300 characters, 127 fit beside the NUL.
TEST(CamSettingText, LongValuesAreCutAtTheBufferWithTheirNul) {
  const std::string reply = "root.Brand.ProdShortName=" + std::string(300, 'n') + "\r\nnext=1\n";
  char out[kRtspValueSize];
  // The filler leaves no NUL in the buffer, so strlen is right only if the parser wrote the
  // terminator itself.
  memset(out, 'x', sizeof out);
  ASSERT_EQ(RTSP_ParamValue(reply.c_str(), "Brand.ProdShortName", out, sizeof out), 0);
  EXPECT_EQ(strlen(out), 127u);
  EXPECT_EQ(RTSP_ParamValue(reply.c_str(), "Brand.Prod", out, sizeof out), -1) << "a key is whole up to '='";
  EXPECT_EQ(RTSP_ParamValue(reply.c_str(), "missing", out, sizeof out), -1);
  // The Axis resolution list reads up to 195 characters.
  std::string list;
  while (list.size() < 250) list += "1280x720,";
  RTSP_CamSetting s{};
  ASSERT_EQ(RTSP_SubParseResolution(("Properties.Image.Resolution=" + list + "\n").c_str(), &s, kRtspAxisValueSize,
                                    nullptr),
            0);
  // Each "1280x720," takes 9 characters, so 195 / 9 = 21 is the last index, which makes 22
  // entries. The last one holds the 6 characters left after 21 * 9 = 189.
  EXPECT_EQ(s.max, 195 / 9) << "22 whole options and a cut one";
  free(s.options);
}

// Both are shared by the fixture tests and reset in SetUp. The -1 differs from the 0 the hook is
// expected to get, so a hook that never ran can be told from one that did.
int g_hook_calls = 0;
int g_hook_arg = -1;
int CountingHook(RTSP_ClientContext*, int arg) {
  ++g_hook_calls;
  g_hook_arg = arg;
  return 0;
}

// The doubled backslashes keep each line break as two characters, so the whole list stays on one
// route line, which ends at the real newline added by the tests. There is no brightness line,
// which leaves slot 4 unread.
const char kAxisParams[] =
    "root.Brand.ProdShortName=AXIS 211\\n"
    "root.Image.I0.Appearance.Resolution=640x480\\n"
    "root.Properties.Image.Resolution=320x240,640x480\\n"
    "root.Image.I0.Stream.FPS=25\\n"
    "root.Image.I0.Appearance.Compression=30\\n"
    "root.ImageSource.I0.Sensor.Sharpness=50\\n";

// Holds one channel, number 4, with its config record and the web server. Tests go through
// Channel, Read and Apply, which also collect what the client prints, so a failed mask can be
// shown with its log.
class CamSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = web_.Start();
    // A skip here leaves the test body out, but TearDown still runs, on a context that is zeroed
    // by its initializer.
    if (!why.empty()) GTEST_SKIP() << why;
    RTSP_InitConfigRecord(&rec_);
    ctx_.ch = 4;
    ctx_.cfg = &rec_;
    RTSP_ClientInit(&ctx_);
    ctx_.path = static_cast<char*>(calloc(1, kRtspPathSize));
    g_hook_calls = 0;
    g_hook_arg = -1;
  }
  void TearDown() override { RTSP_ClientInit(&ctx_); }
  // A switched-on channel of the model, looked up once; the requests of the
  // lookup are forgotten.
  void Channel(int code, int v, const std::string& routes) {
    web_.Routes(routes);
    // The model code sits from bit 24 up and the variant from bit 18 up. Code 3 with variant 2
    // gives 0x03080000 before the on flag is added.
    rec_.flags = static_cast<uint32_t>(code) << 24 | static_cast<uint32_t>(v) << 18 | kIpCamFlagOn;
    strcpy(rec_.host, "cam.test");
    rec_.http_port = static_cast<uint16_t>(web_.port());
    // googletest allows one stdout capture at a time, so each one must be ended before the next
    // begins.
    testing::internal::CaptureStdout();
    // ASSERT leaves only this helper when it fails; the calling test goes on.
    ASSERT_EQ(RTSP_GetInfoViaModel(&ctx_), 0);
    testing::internal::GetCapturedStdout();
    // Tests count requests from zero after this, so the lookup's own must not remain.
    web_.Clear();
  }
  int Read() {
    testing::internal::CaptureStdout();
    const int mask = RTSP_ReadCamSettings(&ctx_);
    log_ = testing::internal::GetCapturedStdout();
    return mask;
  }
  int Apply(uint32_t mask) {
    // Set right before the pass, after any lookup, so the save step lands in the counting hook.
    ctx_.apply_hook = CountingHook;
    testing::internal::CaptureStdout();
    const int got = RTSP_ApplyCamSettings(&ctx_, mask);
    log_ = testing::internal::GetCapturedStdout();
    return got;
  }

  testutil::CameraWeb web_;
  tRTSPClientConfig rec_;
  RTSP_ClientContext ctx_{};
  std::string log_;
};

TEST_F(CamSettings, AxisResolutionOfTwoSevenCharacterOptionsIsReadAndWritten) {
  Channel(3, 2, std::string("action=update\tOK\nVersion\t\naction=list\t") + kAxisParams + "\n");
  // Model name, resolution, rate, compression, sharpness; no brightness line.
  EXPECT_EQ(Read(), 0x2F) << log_;
  const RTSP_CamSetting& res = ctx_.setting[1];
  EXPECT_EQ(res.width, 7);
  EXPECT_EQ(res.min, 0);
  EXPECT_EQ(res.max, 1);
  // The current value, 640x480, is the second of the two options, hence index 1.
  EXPECT_EQ(res.value, 1);
  EXPECT_STREQ(ctx_.setting[0].options, "AXIS 211");
  EXPECT_EQ(ctx_.setting[0].width, 8);
  EXPECT_EQ(ctx_.setting[2].value, 25);
  EXPECT_EQ(ctx_.setting[2].max, 30) << "the descriptor's range stays";
  // The reply text belongs to the read pass alone; only the options and numbers stay in the slot.
  for (const RTSP_CamSetting& s : ctx_.setting) EXPECT_EQ(s.reply, nullptr) << "replies end with the pass";
  web_.Clear();
  ctx_.setting[1].value = 0;
  ctx_.setting[3].value = 70;
  // Slot 0 has no setter and slot 4 no descriptor: neither is written.
  EXPECT_EQ(Apply(0x1B), 0x0A) << log_;
  // Two slots were written but the save step ran once: it belongs to the pass, not to the slot.
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(g_hook_arg, 0);
  const std::vector<std::string> reqs = web_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], "/axis-cgi/admin/param.cgi?action=update&Image.I0.Appearance.Resolution=320x240");
  EXPECT_EQ(reqs[1], "/axis-cgi/admin/param.cgi?action=update&Image.I0.Appearance.Compression=70");
  EXPECT_NE(log_.find("cmd = [axis-cgi/admin/param.cgi?action=update&Image.I0.Appearance.Resolution=320x240]"),
            std::string::npos)
      << log_;
}

// A settings page works on a copy: the command thread empties and refills
// the slots before every connection while the page still shows them, and
// the page's values go only to the slots the copy was taken from.
TEST_F(CamSettings, APageCopyOutlivesTheSlotsAndAppliesOnlyToThoseItCameFrom) {
  Channel(3, 2, std::string("action=update\tOK\nVersion\t\naction=list\t") + kAxisParams + "\n");
  tRtspCamSettingsCopy page{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(RTSP_ReadCamSettingsCopy(&ctx_, &page), 0x2F);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Entries(page.slot[1]), Entries(ctx_.setting[1]));
  // The copy must own its option text, or the next lookup would pull it away from under the page.
  EXPECT_NE(page.slot[1].options, ctx_.setting[1].options);
  EXPECT_EQ(page.slot[1].value, 1);
  EXPECT_EQ(page.slot[2].value, 25);
  testing::internal::CaptureStdout();
  // This empties the slots, so the copy no longer belongs to them, although its own text stays
  // readable below.
  ASSERT_EQ(RTSP_GetInfoViaModel(&ctx_), 0);  // the lookup before a reconnection
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(page.slot[0].options, "AXIS 211");
  EXPECT_EQ(Entries(page.slot[1]), std::string("320x240\0" "640x480\0", 16));
  web_.Clear();
  page.slot[1].value = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RTSP_ApplyCamSettingsCopy(&ctx_, &page, 2), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ch04 settings changed since they were read"),
            std::string::npos);
  EXPECT_TRUE(web_.Requests().empty()) << "nothing written from emptied slots";

  testing::internal::CaptureStdout();
  // A fresh read ties the same copy to the slots again, and the same change is now accepted.
  EXPECT_EQ(RTSP_ReadCamSettingsCopy(&ctx_, &page), 0x2F);
  web_.Clear();
  page.slot[1].value = 0;
  EXPECT_EQ(RTSP_ApplyCamSettingsCopy(&ctx_, &page, 2), 2);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(web_.Requests().size(), 1u);
  EXPECT_EQ(web_.Requests()[0], "/axis-cgi/admin/param.cgi?action=update&Image.I0.Appearance.Resolution=320x240");
  RTSP_FreeCamSettingsCopy(&page);
}

TEST_F(CamSettings, AShortOptionKeepsItsSpacesInTheSlotAndIsSentWithout) {
  Channel(7, 0,
          "action=update\tOK\naction=list\tImage.I0.Appearance.Resolution=1280x720\\n"
          "Properties.Image.Resolution=CIF,1280x720\\n\n");
  // Bit 1, value 2, is the resolution slot.
  ASSERT_TRUE(Read() & 2) << log_;
  // "CIF" is padded to the 8 characters of "1280x720". The padding serves the fixed-width slot
  // only and must be stripped before the value goes into a request.
  EXPECT_EQ(Entries(ctx_.setting[1]), std::string("     CIF\0" "1280x720\0", 18));
  EXPECT_EQ(ctx_.setting[1].value, 1);
  web_.Clear();
  ctx_.setting[1].value = 0;
  EXPECT_EQ(Apply(2), 2);
  ASSERT_EQ(web_.Requests().size(), 1u);
  EXPECT_EQ(web_.Requests()[0], "/cgi-bin/admin/param.cgi?action=update&Image.I0.Appearance.Resolution=CIF");
}

TEST_F(CamSettings, AReplyWithoutOkFailsAndTheSaveStepDoesNotRun) {
  Channel(3, 1, std::string("action=update\tError: not allowed\naction=list\t") + kAxisParams + "\n");
  // The slot has to be read first, so that the later failure can only come from the camera's
  // answer.
  ASSERT_EQ(Read() & 4, 4);
  web_.Clear();
  EXPECT_EQ(Apply(4), 0);
  // The request did go out; it is the reply without "OK" that keeps bit 2 out of the mask and the
  // hook from running.
  EXPECT_EQ(web_.Requests().size(), 1u);
  EXPECT_EQ(g_hook_calls, 0);
}

TEST_F(CamSettings, QuelorFamilyZeroReportsItsNumbersWithoutAsking) {
  Channel(13, 0, std::string("=/\t") + kQuelorKeywords[0].words[0] + "\n");
  ASSERT_EQ(RTSP_QuelorGetFamily(4), 0);
  // Set after the lookup, as that empties the slots. 0x3CC is exactly bits 2, 3, 6, 7, 8 and 9,
  // holding 42, 43 and 46 to 49.
  for (int i : {2, 3, 6, 7, 8, 9}) ctx_.setting[i].value = 40 + i;
  EXPECT_EQ(Read(), 0x3CC) << "numbers read; model name and resolution fail";
  for (int i : {2, 3, 6, 7, 8, 9}) EXPECT_EQ(ctx_.setting[i].value, 40 + i);
  EXPECT_EQ(Apply(0x3CC), 0x3CC);
  // Covers both passes, since nothing was cleared in between: neither the read nor the apply sent
  // anything.
  EXPECT_TRUE(web_.Requests().empty());
}

// Each Quelor family lists and updates through its own pages and keys.
TEST_F(CamSettings, QuelorFamiliesUseTheirPagesAndKeys) {
  struct Row {
    int code, v;
    const char* list_page;
    const char* name_key;
    const char* rate_key;
    const char* update_page;
    const char* res_key;
  } rows[] = {
      {16, 1, "/cgi-bin/view/param?action=list&group=", "General.Brand.ProdNbr", "Image.I0.MJPEG.FPS",
       "/cgi-bin/admin/param?action=update&", "Image.I0.MJPEG.Resolution"},
      {16, 0, "/cgi-bin/view/param?action=list&group=", "General.Brand.ProdNbr", "Image.I0.MPEG4.FPS",
       "/cgi-bin/admin/param?action=update&", "Image.I0.MPEG4.Resolution"},
      {15, 2, "/param.cgi?action=list&group=", "Brand.ProdShortName", "Image.I0.Stream.FPS",
       "/param.cgi?action=update&", "Image.I0.Appearance.Resolution"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.code << " v " << r.v);
    // The current resolution, VGA, is listed second, so the read must give index 1.
    const std::string params = std::string(r.name_key) + "=Q1\\n" + r.rate_key + "=12\\n" + r.res_key +
                               "=VGA\\nProperties.Image.Resolution=QVGA,VGA\\n";
    Channel(r.code, r.v, "action=update\tOK\naction=list\t" + params + "\n");
    EXPECT_EQ(Read() & 0x7, 0x7) << log_;
    EXPECT_STREQ(ctx_.setting[0].options, "Q1");
    EXPECT_EQ(ctx_.setting[1].value, 1);
    EXPECT_EQ(ctx_.setting[2].value, 12);
    const std::vector<std::string> reqs = web_.Requests();
    // The order is name, option list, current resolution, rate. Resolution takes two requests, so
    // three slots need four; later slots may add more.
    ASSERT_GE(reqs.size(), 4u);
    EXPECT_EQ(reqs[0], std::string(r.list_page) + r.name_key);
    EXPECT_EQ(reqs[1], std::string(r.list_page) + "Properties.Image.Resolution");
    EXPECT_EQ(reqs[2], std::string(r.list_page) + r.res_key);
    EXPECT_EQ(reqs[3], std::string(r.list_page) + r.rate_key);
    web_.Clear();
    ctx_.setting[1].value = 0;
    EXPECT_EQ(Apply(2), 2);
    ASSERT_EQ(web_.Requests().size(), 1u);
    EXPECT_EQ(web_.Requests()[0], std::string(r.update_page) + r.res_key + "=QVGA");
  }
}

// A switched-off channel is looked up by the read pass itself.
TEST_F(CamSettings, AChannelThatIsOffIsLookedUpFirst) {
  // Routes and record are filled by hand, because Channel would switch the channel on and do the
  // lookup itself.
  web_.Routes(std::string("Version\t\naction=list\t") + kAxisParams + "\n");
  rec_.flags = 3u << 24;
  strcpy(rec_.host, "cam.test");
  rec_.http_port = static_cast<uint16_t>(web_.port());
  EXPECT_EQ(Read(), 0x2F) << log_;
}

}  // namespace
