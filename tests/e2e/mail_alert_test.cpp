// The whole program through the board console: with e-mail notices on and
// an SMTP server configured, an alarm input on a camera sends an alarm
// mail to an aiosmtpd server on loopback that requires AUTH LOGIN, with the
// clip exported from the recording when attachments are on.
// ctest-labels: net
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// The mail server of the tests (see the script).
const std::string kMailPeer = std::string(DVR_SOURCE_DIR) + "/tests/net/fixtures/smtp_peer.py";

constexpr uint32_t kAlarmNormallyOpen = 0x2000;
int g_smtp_port = 0;

void SetText(uint8_t* b, size_t off, size_t len, const char* text) {
  memset(b + off, 0, len);
  memcpy(b + off, text, strlen(text));
}

// The factory configuration with camera 1's alarm input on, e-mail notices
// on and the SMTP settings of the peer; the clip as g_mail_clip says.
bool g_mail_clip = false;

void StoreMailConfig(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  const size_t rec = CFG_CamRecOff(0);
  wr_be32(b, rec + kCamEvtWord, rd_be32(b, rec + kCamEvtWord) | kAlarmNormallyOpen);
  wr_be32(b, kCfgWord2104, rd_be32(b, kCfgWord2104) | kEvtFlagEmail);
  SetText(b, kCfgMailTo, kCfgMailToLen, "ops@example.com");
  SetText(b, kCfgSmtpServer, kCfgSmtpServerLen, "127.0.0.1");
  SetText(b, kCfgSmtpAccount, kCfgSmtpAccountLen, "alarm");
  SetText(b, kCfgSmtpPassword, kCfgSmtpPasswordLen, "s3cret:pw");
  wr_be16(b, kCfgSmtpPort, static_cast<uint16_t>(g_smtp_port));
  b[kCfgSmtpAuth] = 0;
  b[kCfgNoMailAttach] = g_mail_clip ? 0 : 1;
  // A clip needs recordings: the normal rate and qualities the start-up
  // gives a fresh unit's cameras (day, night and weekend blocks).
  for (int ch = 0; g_mail_clip && ch < kCfgChannels; ++ch)
    for (size_t block : {16, 24, 32}) {
      uint8_t* cam = b + CFG_CamRecOff(ch) + block;
      cam[4] = 3, cam[6] = 12, cam[7] = 20;
    }
  b[kCfgSmtpSsl] = 0;
  fs::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
}

TEST(MailAlert, AnAlarmInputSendsAnAlarmMail) {
  g_mail_clip = false;
  testutil::TempDir inbox;
  g_smtp_port = testutil::FreePort();
  ASSERT_NE(g_smtp_port, 0);
  testutil::Peer smtp({"/usr/bin/python3", kMailPeer, inbox.path(), std::to_string(g_smtp_port)}, true);
  ASSERT_EQ(smtp.line(), "ready");
  e2e::Recorder rec("", {}, StoreMailConfig);
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.LogHas("Start module [Mail_Create]")) << rec.Log();
  rec.Console({"alarm", "0", "on"});
  const bool sent = testutil::WaitUntil([&] { return access((inbox / "msg0").c_str(), F_OK) == 0; }, 120000);
  rec.Console({"alarm", "0", "off"});
  ASSERT_TRUE(sent) << rec.Log();
  const std::string msg = testutil::ReadFile(inbox / "msg0");
  EXPECT_NE(msg.find("Subject: DVR Alarm Notification"), std::string::npos) << msg;
  EXPECT_NE(msg.find("To: ops@example.com <ops@example.com>"), std::string::npos);
  EXPECT_NE(msg.find(" [Alarm in]"), std::string::npos) << msg;
  EXPECT_EQ(rec.Log().find("s3cret"), std::string::npos);
}

// Writes each attachment of a message, decoded, as att<N> beside it and
// prints its name.
const char kSaveAttachments[] = R"PY(
import email, os, sys
m = email.message_from_bytes(open(sys.argv[1], "rb").read())
n = 0
for p in m.walk():
    if p.get_filename():
        open(os.path.join(os.path.dirname(sys.argv[1]), "att%d" % n), "wb").write(p.get_payload(decode=True))
        print(p.get_filename())
        n += 1
)PY";

TEST(MailAlert, TheAlarmMailCarriesAClipOfTheRecording) {
  g_mail_clip = true;
  testutil::TempDir inbox;
  g_smtp_port = testutil::FreePort();
  ASSERT_NE(g_smtp_port, 0);
  testutil::Peer smtp({"/usr/bin/python3", kMailPeer, inbox.path(), std::to_string(g_smtp_port)}, true);
  ASSERT_EQ(smtp.line(), "ready");
  e2e::Recorder rec("enc.size = 176x120\n", {"--guioff"}, StoreMailConfig);  // small pictures start sooner
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.WaitRecording()) << rec.Console({"rec"}).out;
  rec.Console({"alarm", "0", "on"});
  const bool sent = testutil::WaitUntil([&] { return access((inbox / "msg0").c_str(), F_OK) == 0; }, 240000);
  rec.Console({"alarm", "0", "off"});
  ASSERT_TRUE(sent) << rec.Log();
  const testutil::RunResult r = testutil::Run({"/usr/bin/python3", "-c", kSaveAttachments, inbox / "msg0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The export's AVI clips of the recording decode.
  std::istringstream names(r.out);
  int n = 0, clips = 0;
  for (std::string name; std::getline(names, name); ++n) {
    SCOPED_TRACE(name);
    if (name.size() < 4 || name.substr(name.size() - 4) != ".avi") continue;
    ++clips;
    const testutil::RunResult p = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                                 "stream=nb_read_frames", "-of", "csv=p=0",
                                                 inbox / ("att" + std::to_string(n))});
    EXPECT_EQ(p.exit_code, 0) << p.err;
    EXPECT_GT(std::atoi(p.out.c_str()), 0) << p.out;
  }
  EXPECT_GT(clips, 0) << r.out;
}

}  // namespace
