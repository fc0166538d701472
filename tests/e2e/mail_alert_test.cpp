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
#include "mail_setup.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

using e2e::g_mail_clip;
using e2e::g_smtp_port;
using e2e::kMailPeer;
using e2e::StoreMailConfig;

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
  ASSERT_TRUE(e2e::AlarmMailArrives(rec, inbox.path())) << rec.Log();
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
