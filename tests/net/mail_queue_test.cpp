// The mail worker: the texts of a mail built from a record, the zone in
// "Date:", the ring's limit, delivery with two clips to an aiosmtpd server
// in the test's own network namespace, retries, and the TLS settings file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/clock.h"
#include "hal/root_path.h"
#include "net/ddns.h"
#include "net/mail.h"
#include "net/mail_info.h"
#include "net/mail_up_ops.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

// The mail server of the tests (see the script).
const std::string kQueuePeer = std::string(DVR_SOURCE_DIR) + "/tests/net/fixtures/smtp_peer.py";

// Prints the headers asked for and writes each attachment's decoded bytes
// as att<N> beside the message.
const char kParseMail[] = R"PY(
import email, os, sys
m = email.message_from_bytes(open(sys.argv[1], "rb").read())
for h in ("From", "To", "Subject", "X-Model", "X-Counter", "Date"):
    print("%s=%s" % (h, m.get(h)))
n = 0
for p in m.walk():
    if p.get_filename():
        open(os.path.join(os.path.dirname(sys.argv[1]), "att%d" % n), "wb").write(p.get_payload(decode=True))
        print("file=%s" % p.get_filename())
        n += 1
    elif p.get_content_maintype() == "text":
        print("html=%d" % ("An alarm has been triggered on Unit1" in p.get_payload()))
)PY";

constexpr uint32_t kAlarmTime = 1267437600;  // Mon, 01 Mar 2010 10:00:00 UTC

// The clip rows: one hands back a folder of two AVI files, one waits to be
// let go.
std::string g_clip_src;  // host folder holding the two files
// The clip rows run on the mail worker's thread while the test reads and sets these two, so both
// are atomic.
std::atomic<int> g_clip_calls{0};
std::atomic<bool> g_clip_hold{false};
// Counts the call before it waits, so a test can see that the worker is inside and will take no
// further record until the flag is cleared. The -1 then tells the worker that there is no clip.
int held_clip(tMailClip*) {
  ++g_clip_calls;
  while (g_clip_hold.load()) usleep(1000);
  return -1;
}
// Plays the clip export: it checks that the worker asks for a span of 10 seconds, names the folder
// as the device sees it and fills the same folder under the test root. The second file lies one
// level down, so the worker has to search subfolders as well. copy_file throws when its target
// exists, so a second call works only after the folder has been removed.
int two_clips(tMailClip* clip) {
  ++g_clip_calls;
  EXPECT_EQ(clip->eTime - clip->sTime, 10);
  snprintf(clip->OutDir, sizeof clip->OutDir, "/var/EXP_clip");
  std::filesystem::create_directories(ROOT_Path("/var/EXP_clip/sub"));
  std::filesystem::copy_file(g_clip_src + "/ch01.avi", ROOT_Path("/var/EXP_clip/ch01.avi"));
  std::filesystem::copy_file(g_clip_src + "/ch02.avi", ROOT_Path("/var/EXP_clip/sub/ch02.avi"));
  return 0;
}
std::atomic<int> g_chinese{0};
int chinese() { return g_chinese.load(); }

// Holds one mail configuration whose pointers lead into the fixture's own buffers. A test changes
// a setting by writing to the buffer, and cfg_ itself stays as SetUp left it. Tests of the texts
// go through Build without a worker; the others start one with Mail_Create.
class mail_queue : public ::testing::Test {
 protected:
  void SetUp() override {
    CLK_FakeEnable({kAlarmTime, 0});
    CLK_FakeAutoAdvance(true);
    // The reset comes before the language row is set, as it would otherwise put the default row
    // back.
    MAIL_ResetUpOps();
    MAIL_UpOps()->DVR_IsLangChinese = chinese;
    g_chinese = 0;
    g_clip_calls = 0;
    g_clip_hold = false;
    strcpy(unit_, "Unit1");
    strcpy(rcpt_, "ops@example.com");
    strcpy(srv_, "127.0.0.1");
    strcpy(id_, "alarm");
    strcpy(pw_, "s3cret:pw");
    strcpy(title1_, "Front");
    strcpy(ddns_.host, "myhost");
    cfg_.pUnitName = unit_;
    cfg_.pRcpt = rcpt_;
    cfg_.pAUTH = &auth_;
    cfg_.pAUTH_SRV = srv_;
    cfg_.pAUTH_PORT = &port_;
    cfg_.pAUTH_ID = id_;
    cfg_.pAUTH_PW = pw_;
    cfg_.pAttach = &no_attach_;
    // Only the first camera gets a title; the other title pointers stay null from cfg_{}, so those
    // cameras are named by their channel.
    cfg_.pCamTitle[0] = title1_;
    cfg_.pBrandId = &brand_;
    cfg_.pSSL = &ssl_;
    cfg_.pDdnsParms = &ddns_;
  }
  // The worker has to end first, since it uses the rows, the fake clock and the buffers that are
  // given back afterwards. Mail_Destroy also runs here after tests that have already called it and
  // after tests that started no worker, so it must bear both.
  void TearDown() override {
    Mail_Destroy();
    MAIL_ResetUpOps();
    CLK_FakeDisable();
  }
  // A record with alarm input on the first camera (bit 0) and zone index 25, which prints as
  // +0000. The extra header lines carry their own line ends because they go into the mail directly
  // before "Subject:".
  static MailContent Alarm(int32_t retry = 5) {
    MailContent m{};
    m.Retry = retry;
    m.Time = kAlarmTime;
    m.TimeZone = 25;
    strcpy(m.ExtraHeader, "X-Model: T16\r\nX-SW: 1.0\r\n");
    m.u.alm.AlmIn = 1;
    return m;
  }
  // The mail Mail_Content writes for m, with the zone's file place.
  std::string Build(const MailContent& m, long* zone_pos = nullptr) {
    // Fills by hand what Mail_Content reads from the MailInfo besides the configuration. The brand
    // is set twice, here and through cfg_.pBrandId, and both come from brand_, so the two cannot
    // disagree.
    MailInfo info;
    info.cfg = cfg_;
    info.BrandId = brand_;
    strcpy(info.Product, brand_ == 243 ? "NVR" : "DVR");
    strcpy(info.LanIp, "192.168.1.10");
    info.Body = tmpfile();
    EXPECT_NE(info.Body, nullptr);
    EXPECT_EQ(Mail_Content(&info, &m), 0);
    std::string text(static_cast<size_t>(info.BodyLen), '\0');
    rewind(info.Body);
    // Reading exactly BodyLen bytes back also checks the length itself: a BodyLen beyond the end
    // of the file would make fread return less.
    EXPECT_EQ(fread(text.data(), 1, text.size(), info.Body), text.size());
    fclose(info.Body);
    if (zone_pos) *zone_pos = info.ZonePos;
    return text;
  }
  // Returns false with the reason in skip_ when the namespace cannot be entered. A server that
  // does not report "ready" records a failure first, so the skip that follows in the caller does
  // not hide it.
  bool StartSmtp() {
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) {
      skip_ = why;
      return false;
    }
    server_ = std::make_unique<testutil::Peer>(
        std::vector<std::string>{"/usr/bin/python3", kQueuePeer, dir_.path(), "2526"}, true);
    EXPECT_EQ(server_->line(), "ready") << "aiosmtpd did not start";
    return server_->line() == "ready";
  }
  // The peer's file gains one line for each refusal, so the number of line ends is the number of
  // refused sends since the server started.
  int Refusals() {
    const std::string r = testutil::ReadFile(dir_ / "refusals");
    return static_cast<int>(std::count(r.begin(), r.end(), '\n'));
  }

  testutil::TempDir dir_;
  testutil::TempRoot root_;
  // Declared after dir_ and therefore destroyed before it, so the server is gone by the time its
  // folder is.
  std::unique_ptr<testutil::Peer> server_;
  std::string skip_;
  MailCfg cfg_{};
  tDdnsParms ddns_{};
  char unit_[16] = {}, rcpt_[48] = {}, srv_[48] = {}, id_[32] = {}, pw_[16] = {}, title1_[12] = {};
  uint8_t auth_ = 0, no_attach_ = 1, ssl_ = 0;
  be16 port_ = 2526;
  uint32_t brand_ = 0;
};

TEST_F(mail_queue, TextsFollowTheRecordAndTheBrand) {
  // Each case starts from Alarm(), lets fill change the record, and then names texts the mail must
  // have and texts it must not have. The expected pieces include line ends, so they also fix the
  // order of neighbouring lines.
  struct Case {
    const char* what;
    uint32_t brand;
    int chinese;
    uint8_t auth;
    const char* rcpt;
    void (*fill)(MailContent*);
    std::vector<const char*> has;
    std::vector<const char*> lacks;
  };
  const Case cases[] = {
      {"disk and channel lines", 0, 0, 0, "ops@example.com",
       [](MailContent* m) {
         // Five state bits are set but four lines are expected between the two "==" marks: the
         // full normal partition leaves no line saying that it is almost full.
         m->u.alm.DBState = 0x02 | 0x04 | 0x40 | 0x10 | 0x20;
         // Bit numbers are cameras here: 1 is the first camera and 4 (bit 2) the third. Exception
         // is indexed by camera instead, so element 1 belongs to the second camera and its value
         // 0x5, bits 0 and 2, prints as exceptions 1 and 3.
         m->u.alm.Motion = 1;
         m->u.alm.VLoss = 4;
         m->u.alm.Exception[1] = 0x5;
       },
       {"Subject: DVR Alarm Notification\r\n", "From: alarm [Unit1] <alarm@127.0.0.1>\r\n",
        "To: ops@example.com <ops@example.com>\r\n", "X-Counter: 0/0\r\nX-Model: T16\r\nX-SW: 1.0\r\nSubject:",
        "An alarm has been triggered on Unit1 [ 192.168.1.10 ] at ",
        "==\r\nNormal Partition Full!!<br>\r\nEvent Partition Almost Full!!<br>\r\n"
        "DISK ERROR while last time DVR working!!<br>\r\nDISK ERROR!!<br>\r\n==\r\n",
        "<br>Camera Front : [Alarm in] [Motion Detect]<br>Camera Ch2 : [Text Exception No:1] [Text Exception No:3]"
        "<br>Camera Ch3 : [Video Loss]",
        "Please check your DVR to confirm the alarm", "</html>\r\n\r\n.\r\n"},
       {"NO DISK", "Almost Full!!<br>\r\nNormal", "MULTIPART"}},
      {"brand 243 disk full", 243, 0, 0, "ops@example.com", [](MailContent* m) { m->u.alm.DBState = 0x02; },
       {"Subject: [Unit1] Disk Full Notification\r\n", "From: myhost [Unit1] <myhost@", "[Unit1]Disk is full.<br>",
        "Please replace with a new HDD and back up data."},
       {"==\r\n", "Normal Partition Full"}},
      {"brand 243 alarm", 243, 0, 0, "ops@example.com", [](MailContent*) {},
       {"Subject: Unit1 Alarm Notification\r\n", "Please open your NVR at http://myhost."}, {"check your"}},
      {"Chinese menus name channels by number", 0, 1, 0, "ops@example.com",
       [](MailContent* m) {
         // Clears the input that Alarm() sets, so that the line shows just the two events below.
         // The camera has the title "Front", yet the expected name is "Ch1", because the language
         // row reports Chinese.
         m->u.alm.AlmIn = 0;
         m->u.alm.OverSpeed = 1;
         m->u.alm.BlockOut = 1;
       },
       {"<br>Camera Ch1 : [Over Speed] [Block Out]"}, {"Front", "[Alarm in]"}},
      {"direct delivery, no at sign", 0, 0, 1, "opsnoat", [](MailContent*) {},
       {"From: DVR [Unit1] <opsnoat>\r\n"}, {}},
      {"direct delivery", 0, 0, 1, "ops@example.com", [](MailContent*) {},
       {"From: ops [Unit1] <ops@example.com>\r\n"}, {}},
      {"text mail", 0, 0, 0, "ops@example.com",
       [](MailContent* m) {
         // Type 1 makes the mail from the given subject and body. The record keeps pointers, which
         // is fine here because string literals outlive the call to Build.
         m->u_type = 1;
         m->u.txt.subject = const_cast<char*>("Daily report");
         m->u.txt.body = const_cast<char*>("<p>all well</p>\r\n");
       },
       {"Subject: Daily report\r\n", "<p>all well</p>\r\n.\r\n"}, {"Camera", "Partition", "An alarm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Brand, language, login mode and recipient are written anew for each case, so nothing carries
    // over from the case before.
    brand_ = c.brand;
    g_chinese = c.chinese;
    auth_ = c.auth;
    strcpy(rcpt_, c.rcpt);
    MailContent m = Alarm();
    c.fill(&m);
    const std::string text = Build(m);
    for (const char* s : c.has) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    for (const char* s : c.lacks) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
  }
}

// A camera whose title is empty or blank is named by its channel.
TEST_F(mail_queue, ACameraIsNamedByItsTitleAsTextOrByItsChannel) {
  const struct {
    const char* title;
    const char* line;
  } cases[] = {{"", "<br>Camera Ch1 : [Alarm in]"},
               {"   ", "<br>Camera Ch1 : [Alarm in]"},
               {"Gate", "<br>Camera Gate : [Alarm in]"},
               // A stored title is text in the HTML body, never markup.
               {"<b>A&B", "<br>Camera &lt;b&gt;A&amp;B : [Alarm in]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    strcpy(title1_, c.title);
    const std::string text = Build(Alarm());
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
}

// The clock time moves with the zone: 10:00 UTC is 05:00 at -0500 (index 15) and 15:30 at +0530
// (index 36). Index 0 stands for no chosen zone: the header gets +0000 for the time being and
// Mail_Content reports where it stands, so that the sender can replace it.
TEST_F(mail_queue, DateFollowsTheZoneIndex) {
  struct {
    int32_t index;
    const char* date;
    const char* in_text;
    bool patch;
  } cases[] = {
      {0, "Date: Mon, 01 Mar 2010 10:00:00 +0000\r\n\r\n", "", true},
      {15, "Date: Mon, 01 Mar 2010 05:00:00 -0500\r\n\r\n", " -0500.\r\n<br>", false},
      {36, "Date: Mon, 01 Mar 2010 15:30:00 +0530\r\n\r\n", " +0530.\r\n<br>", false},
      {25, "Date: Mon, 01 Mar 2010 10:00:00 +0000\r\n\r\n", " +0000.\r\n<br>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    MailContent m = Alarm();
    m.TimeZone = c.index;
    long pos = -1;
    const std::string text = Build(m, &pos);
    EXPECT_NE(text.find(c.date), std::string::npos) << text;
    EXPECT_NE(text.find(c.in_text), std::string::npos);
    EXPECT_NE(text.find("Received: from Unit1 ([192.168.1.10]) by 192.168.1.10 with ESMTP (DVR) id "),
              std::string::npos);
    // The place must point at the sign, the first of the five zone characters. With a chosen zone
    // it is 0, which means that there is nothing to replace.
    if (c.patch)
      EXPECT_EQ(text.substr(static_cast<size_t>(pos), 5), "+0000");
    else
      EXPECT_EQ(pos, 0);
  }
}

// One record is in the worker's hands and fifteen wait; the next one is the sixteenth waiting and
// must be turned away with a log line, without blocking the caller.
TEST_F(mail_queue, SixteenthWaitingRecordIsRefused) {
  // Zero asks for clips, and this is what leads the worker into held_clip.
  no_attach_ = 0;
  port_ = 1;  // nothing listens: the mails fail at once
  // The row and the hold flag are set before Mail_Create, because the worker may call the row as
  // soon as a record is added.
  MAIL_UpOps()->EXP_GenDirect = held_clip;
  g_clip_hold = true;
  ASSERT_EQ(Mail_Create(&cfg_), 0);
  MailContent m = Alarm();
  ASSERT_EQ(Mail_AddQueue(&m), 0);
  // Without this wait the first record could still be in the ring during the loop, and one of the
  // fifteen adds would be refused.
  ASSERT_TRUE(testutil::WaitUntil([] { return g_clip_calls.load() == 1; }));  // the worker holds the first
  for (int i = 0; i < 15; ++i) EXPECT_EQ(Mail_AddQueue(&m), 0) << i;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Mail_AddQueue(&m), -1);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("ring buffer full"), std::string::npos) << log;
  // held_clip does not return until the flag falls, so it is cleared before Mail_Destroy ends the
  // worker.
  g_clip_hold = false;
  Mail_Destroy();
  EXPECT_EQ(Mail_Create(nullptr), -1);
}

TEST_F(mail_queue, AlarmMailCarriesTwoClipsAndNoSecretInTheLog) {
  if (!StartSmtp()) GTEST_SKIP() << skip_;
  testutil::TempDir clips;
  g_clip_src = clips.path();
  // Makes two real one-second MJPEG files, so that ffprobe can later tell whether an attachment
  // arrived as a readable video.
  for (const char* name : {"ch01.avi", "ch02.avi"})
    ASSERT_TRUE(testutil::Sh("ffmpeg -loglevel error -f lavfi -i testsrc=duration=1:size=64x48:rate=5 -c:v mjpeg " +
                             clips / name));
  no_attach_ = 0;
  MAIL_UpOps()->EXP_GenDirect = two_clips;
  testing::internal::CaptureStdout();
  ASSERT_EQ(Mail_Create(&cfg_), 0);
  MailContent m = Alarm();
  ASSERT_EQ(Mail_AddQueue(&m), 0);
  // The result is kept and not asserted at once: the worker has to end and the capture has to be
  // closed first, so that a failure can print the whole log.
  const bool sent = testutil::WaitUntil([&] { return access((dir_ / "msg0").c_str(), F_OK) == 0; });
  Mail_Destroy();
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(sent) << log;
  // Besides printing the headers, the script writes att0 and att1 next to msg0; the ffprobe loop
  // below needs them.
  const testutil::RunResult r = testutil::Run({"/usr/bin/python3", "-c", kParseMail, dir_ / "msg0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The counter reads 0/1 in a mail sent by the worker, whereas a mail made by Build has 0/0.
  for (const char* s : {"From=alarm [Unit1] <alarm@127.0.0.1>", "To=ops@example.com <ops@example.com>",
                        "Subject=DVR Alarm Notification", "X-Model=T16", "X-Counter=0/1",
                        "Date=Mon, 01 Mar 2010 10:00:00 +0000", "html=1", "file=ch01.avi", "file=ch02.avi"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  // A codec name read from the decoded bytes shows that the clip survived base64, the multipart
  // borders and the transfer.
  for (const char* att : {"att0", "att1"}) {
    const testutil::RunResult p = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                                 "-of", "csv=p=0", dir_ / att});
    EXPECT_EQ(p.exit_code, 0) << p.err;
    EXPECT_NE(p.out.find("mjpeg"), std::string::npos) << p.out;
  }
  // The body file and the clip folder are gone; no secret was logged.
  EXPECT_FALSE(std::filesystem::exists(ROOT_Path("/var/EXP_clip")));
  // rfind with position 0 tests the start of the name alone: it gives 0 for a name that begins
  // with "Mail_" and npos for the others.
  for (const auto& e : std::filesystem::directory_iterator(ROOT_Path("/var")))
    EXPECT_EQ(e.path().filename().string().rfind("Mail_", 0), std::string::npos) << e.path();
  EXPECT_EQ(log.find(pw_), std::string::npos);
  EXPECT_EQ(log.find("czNjcmV0OnB3"), std::string::npos);  // the password's base64
  EXPECT_EQ(log.find("YWxhcm0"), std::string::npos);       // the account's base64
}

// A retry of -2 gives the first send and two more, three in all; a positive 5 gives a single send.
// The server lives through both cases and its refusals add up, so the totals to wait for are 3 and
// then 4.
TEST_F(mail_queue, FailedMailIsSentAgainOnlyWhileRetryIsNegative) {
  if (!StartSmtp()) GTEST_SKIP() << skip_;
  strcpy(rcpt_, "refused@example.com");
  struct {
    int32_t retry;
    int sends;
  } cases[] = {{-2, 3}, {5, 1}};
  int seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry);
    ASSERT_EQ(Mail_Create(&cfg_), 0);
    MailContent m = Alarm(c.retry);
    ASSERT_EQ(Mail_AddQueue(&m), 0);
    seen += c.sends;
    ASSERT_TRUE(testutil::WaitUntil([&] { return Refusals() >= seen; }));
    Mail_Destroy();
    // The wait above ends as soon as enough refusals are there. The exact count is taken after the
    // worker has ended, so that a send too many would show.
    EXPECT_EQ(Refusals(), seen);
    // Nothing waits in the ring after the last send.
    testing::internal::CaptureStdout();
    Mail_PrintQueue();
    const std::string dump = testing::internal::GetCapturedStdout();
    int rd = -1, wr = -2;
    const size_t at = dump.find("(Read, Write) = (");
    ASSERT_NE(at, std::string::npos) << dump;
    ASSERT_EQ(sscanf(dump.c_str() + at, "(Read, Write) = (%d, %d)", &rd, &wr), 2);
    // Equal read and write positions mean an empty ring.
    EXPECT_EQ(rd, wr) << dump;
  }
}

TEST_F(mail_queue, TlsSettingsFileDefaultsToVerification) {
  MailTls tls;
  // Starts from the opposite value, so that the 1 below can only come from Mail_LoadTls.
  tls.verify = 0;
  Mail_LoadTls(&tls);
  EXPECT_EQ(tls.verify, 1);
  EXPECT_STREQ(tls.ca_file, "");
  struct stat st{};
  // After the load the settings file must be present under the test root, readable and writable by
  // its owner alone.
  ASSERT_EQ(stat(ROOT_Path(kMailTlsPath).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Loads into the same object again, so both values have to be replaced by those in the file.
  ASSERT_TRUE(testutil::WriteFile(ROOT_Path(kMailTlsPath), "verify=0\nca_file=/mtd0/etc/ca.pem\n"));
  Mail_LoadTls(&tls);
  EXPECT_EQ(tls.verify, 0);
  EXPECT_STREQ(tls.ca_file, "/mtd0/etc/ca.pem");
  // Printing the settings never shows the password.
  testing::internal::CaptureStdout();
  Mail_PrintMailConfig(&cfg_);
  const std::string dump = testing::internal::GetCapturedStdout();
  EXPECT_NE(dump.find("pAUTH_PW = ***"), std::string::npos) << dump;
  EXPECT_EQ(dump.find(pw_), std::string::npos);
}

}  // namespace
