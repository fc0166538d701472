// Talk and deterrent clips through curl on a real server: the talk switch,
// the pause of a running talk when its session closes, the upload page and
// the install of an uploaded clip under its number, the clip list, and the
// download links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/state/state_ids.h"
#include "core/playback.h"
#include "net/twoway_audio.h"
#include "web/rmt_deterrent.h"
#include "web/rmt_talk.h"
#include "web_session_fixture.h"

namespace talk_dd_test {

using namespace webtest;

// A local playback in a chosen state; the commands and the peer as asked.
int g_state = 0;
int g_refuse = 0;  // the command refused, or 0
// Calls in the order they came in; the tests compare the whole list, so a missing, extra or
// swapped call fails.
std::vector<std::string> g_log;
// A query returns g_state and is not logged, so the log holds just the commands that try to change
// something. A command is logged before it may be refused, and a refusal leaves g_state as it was.
int FakePlayback(const char*, int cmd, int, int, const int*, int) {
  if (cmd == kPbCmdQuery) return g_state;
  g_log.push_back("cmd " + std::to_string(cmd));
  if (cmd == g_refuse) return -1;
  // An accepted command moves the state, so a second request meets the state that the first one
  // left.
  if (cmd == kPbCmdTwoWay) g_state = kPbTwoWay;
  if (cmd == kPbCmdTwoWayOff) g_state = kPbStop;
  return 0;
}
int FakePeer(const char* addr) {
  g_log.push_back(std::string("peer ") + (addr ? addr : ""));
  return 0;
}
int FakePort() { return 5555; }
int FakeMode(int on) {
  g_log.push_back("mode " + std::to_string(on));
  return 0;
}
int FakeClip(int ch, int mode, int clip) {
  g_log.push_back("clip " + std::to_string(ch) + "," + std::to_string(mode) + "," + std::to_string(clip));
  return 0;
}
void FakeRoute(StateDesc*, int route, int) { g_log.push_back("route " + std::to_string(route)); }
void FakeByLayout(StateDesc*, int mon, bool) { g_log.push_back("layout " + std::to_string(mon)); }
// The two states differ just in their index, which is what makes one of them the live view;
// neither has a routine to run.
const StateRoutine kLive = {kStateLiveIdx, nullptr};
const StateRoutine kMenu = {kStateLiveIdx + 1, nullptr};

// Puts logging fakes in place of the calls into playback, audio and deterrent clips, so that the
// tests can check which calls a form makes and in what order. Files live under the fixture's own
// root directory.
class talk_dd : public SessionServer {
 protected:
  void SetUp() override {
    SessionServer::SetUp();
    port_ = Serve();
    for (auto [url, form] : std::initializer_list<std::pair<const char*, MaEgiForm>>{{"/deterrent.get", getDD}, {"/DDUploadFile.set", setDDUploadFile},
                             {"/DDUpgrade.set", DDremoteUpgrade}, {"/DDDownloadFile.set", setDDDownloadFile}})
      maDefineEgiForm(url, form);
    // Starts from a number that the upload page refuses, so a clip number of 7 in a test can only
    // come from an accepted request.
    RMT_SetClipNumber(65535);
    RMT_TalkOps()->Playback_IssueCommand = FakePlayback;
    RMT_TalkOps()->SetTwoWayAudioPeer = FakePeer;
    RMT_TalkOps()->GetTwoWayAudioPort = FakePort;
    RMT_TalkOps()->DVR_SetDeterrentMode = FakeMode;
    RMT_TalkOps()->DVR_PlayDeterrentClip = FakeClip;
    RMT_TalkOps()->UI_SetAudioRoute = FakeRoute;
    RMT_TalkOps()->UI_AudioByLayout = FakeByLayout;
    // Saved because the deterrent test points the monitor at states defined in this file; TearDown
    // puts the pointer and the channel count back.
    saved_state_ = sd_->mon[0].cur_state.load();
    saved_chnr_ = sd_->total_chnr;
    maDefineEgiForm("/deterrent.set", setDD);
    g_state = g_refuse = 0;
    g_log.clear();
    std::filesystem::create_directories(root_.path() + "/work");
  }
  void TearDown() override {
    SessionServer::TearDown();
    RMT_ResetTalkOps();
    sd_->mon[0].cur_state = saved_state_;
    sd_->total_chnr = saved_chnr_;
  }
  std::string Id(const std::string& user, const std::string& pw) {
    return Between(Login(user, pw).body, "ID=[", "]");
  }
  const StateRoutine* saved_state_ = nullptr;
  int8_t saved_chnr_ = 0;
  // The number is padded to two digits, so clip 7 is deterrent_07.adpcm; the download links use
  // the same names.
  std::string Clip(int n) {
    char p[64];
    snprintf(p, sizeof p, "/mtd0/digital_deterrent/deterrent_%02d.adpcm", n);
    return root_.path() + p;
  }
};

TEST_F(talk_dd, UploadAndInstallAClip) {
  const std::string admin = Id("admin", "PW"), guest = Id("guest", "GPW");
  struct {
    std::string index;
    bool ok;
  } pages[] = {{"65535", false}, {"0", false}, {"51", false}, {"7x", false}, {"", false}, {"7", true}};
  // The accepted index comes last on purpose. The refused rows expect that the number is not 7,
  // which would fail if 7 had been stored before them; 0, 51, trailing letters and a missing index
  // are all refused.
  for (const auto& p : pages) {
    SCOPED_TRACE(p.index);
    const SessReply r = Curl("/DDUploadFile.set?THREAD_ID=" + admin + (p.index.empty() ? "" : "&FileIndex=" + p.index));
    EXPECT_EQ(r.body.find("Upload Sound_07") != std::string::npos, p.ok) << r.body;
    EXPECT_EQ(RMT_ClipNumber() == 7, p.ok);
  }
  // The refused guest request must also leave the stored number alone, because the upload below
  // installs under it.
  EXPECT_EQ(Curl("/DDUploadFile.set?FileIndex=3&THREAD_ID=" + guest).code, 403);
  EXPECT_EQ(RMT_ClipNumber(), 7);

  testutil::WriteFile(root_.path() + "/work/clip", "ADPCM bytes");
  // The guest's upload is refused, so the clip that the next request installs comes from admin.
  EXPECT_EQ(Curl("/DDUpgrade.set?THREAD_ID=" + guest, {"-F", "SEARCH=@" + root_.path() + "/work/clip"}).code, 403);
  const SessReply r =
      Curl("/DDUpgrade.set?THREAD_ID=" + admin, {"-F", "SEARCH=@" + root_.path() + "/work/clip"});
  EXPECT_EQ(r.body, "<HTML><BODY>\r\n\r\n<p>Copy Sound_07 - Finish</p>\r\n</BODY></HTML>\r\n\r\n");
  EXPECT_EQ(ReadFile(Clip(7)), "ADPCM bytes");
  // Installing uses up the uploaded file: the upload directory is empty afterwards, and a second
  // call without a file finds nothing to copy.
  EXPECT_TRUE(std::filesystem::is_empty(root_.path() + "/upgrade/net"));
  EXPECT_NE(Curl("/DDUpgrade.set?THREAD_ID=" + admin).body.find("Cannot find uploaded file"), std::string::npos);
}

TEST_F(talk_dd, ClipListAndDownloadLinks) {
  // The clip directory does not exist yet; the list answers with a single 0 instead of an error.
  EXPECT_EQ(Curl("/deterrent.get").body,
            "<HTML><TITLE>Digital Deterrent Status</TITLE><BODY>\r\nEXIST_SOUND_FILE=[0]<br></BODY></HTML>\r\n\r\n");
  std::filesystem::create_directories(root_.path() + "/mtd0/digital_deterrent");
  for (int n : {3, 7}) testutil::WriteFile(Clip(n), "c");
  EXPECT_NE(Curl("/deterrent.get").body.find("EXIST_SOUND_FILE=[3,7]<br>"), std::string::npos);

  EXPECT_NE(Curl("/DDDownloadFile.set?OPEN").body.find("<p>DD DOWNLOAD FILE READY.</p>"), std::string::npos);
  const std::string dd = root_.path() + "/var/www/cgi-video/dd";
  for (int n = 0; n <= 50; ++n) {
    char name[32];
    snprintf(name, sizeof name, "/deterrent_%02d.adpcm", n);
    // Links are expected for the two clips and also for number 0, although no such clip was
    // written here. is_symlink looks at the link itself, so a link whose target is missing still
    // counts.
    EXPECT_EQ(std::filesystem::is_symlink(dd + name), n == 0 || n == 3 || n == 7) << n;
  }
  EXPECT_EQ(std::filesystem::read_symlink(dd + "/deterrent_07.adpcm"), Clip(7));
  // The command has to match as a whole word; "OPENX" gives an empty page and no message.
  EXPECT_EQ(Curl("/DDDownloadFile.set?OPENX").body, "<HTML><BODY>\r\n\r\n</BODY></HTML>\r\n\r\n");
  EXPECT_NE(Curl("/DDDownloadFile.set?CLOSE").body.find("<p>DD DOWNLOAD FILE CLOSE.</p>"), std::string::npos);
  // Closing removes the directory of links but not what they point to, so the clip itself must
  // still be there.
  EXPECT_FALSE(std::filesystem::exists(dd));
  EXPECT_TRUE(std::filesystem::exists(Clip(7)));
}

// The rows build on each other through gRMT.nTalkSlot. The guest's ON takes slot 1, the admin's ON
// is refused and leaves the owner as it is, and the admin's OFF then frees a talk that another
// session started. The peer address is logged before command 16, even when that command is
// refused, and an OFF reports success even when command 17 fails.
TEST_F(talk_dd, TalkCases) {
  const std::string admin = Id("admin", "PW"), guest = Id("guest", "GPW");
  const std::string on_ok = "<p>TwoWayAudioPort=[5555]</p><p>SetTalkON=[Success]</p>";
  const std::string audio_na = "<H2>Server site: Audio mode is Not available !.</H2>";
  struct {
    const char* name;
    int state, refuse;
    std::string id, query, answer;
    int owner;  // slot after the request
    std::vector<std::string> log;
  } cases[] = {
      {"on while idle", kPbStop, 0, guest, "ON", on_ok, 1, {"peer 127.0.0.1", "cmd 16"}},
      {"second on", kPbTwoWay, 0, admin, "ON", "<H2>Server site: This function is running.</H2>", 1, {}},
      {"off from another session", kPbTwoWay, 0, admin, "OFF", "<p>SetTalkOFF=[Success]</p>", kRmtNoSlot,
       {"cmd 17"}},
      {"on during playback", kPbPlay, 0, admin, "ON", audio_na, kRmtNoSlot, {}},
      {"on in live state", kPbLive, 0, admin, "ON", "<H2>Server site: TwoWayAudio not available in NVR!</H2>",
       kRmtNoSlot, {}},
      {"on refused", kPbStop, kPbCmdTwoWay, admin, "ON",
       "<H2>Server site: Not available! Please check state of DVR</H2>", kRmtNoSlot, {"peer 127.0.0.1", "cmd 16"}},
      {"off during playback", kPbPlay, 0, admin, "OFF", audio_na, kRmtNoSlot, {}},
      {"off refused still answers", kPbStop, kPbCmdTwoWayOff, admin, "OFF", "<p>SetTalkOFF=[Success]</p>",
       kRmtNoSlot, {"cmd 17"}},
      {"other command", kPbStop, 0, admin, "MAYBE", "<H2>Server site: Not an available command!</H2>", kRmtNoSlot,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // State, refusal and log are set anew for each row, while the talk's owner carries over from
    // the row before.
    g_state = c.state;
    g_refuse = c.refuse;
    g_log.clear();
    const SessReply r = Curl("/Talk.set?" + c.query + "&THREAD_ID=" + c.id);
    EXPECT_EQ(r.body, "<HTML><BODY>\r\n" + c.answer + "</BODY></HTML>\r\n\r\n");
    EXPECT_EQ(gRMT.nTalkSlot, c.owner);
    EXPECT_EQ(g_log, c.log);
  }
  // An id that belongs to no session gets the error text instead of reaching the talk switch.
  EXPECT_NE(Curl("/Talk.set?ON&THREAD_ID=nobody").body.find("Authertication Error"), std::string::npos);
}

// The talk's session closing pauses two-way audio only while it runs; a
// module that is paused or was never started is not asked to change.
TEST_F(talk_dd, ClosingTheTalkSessionPausesOnlyARunningTalk) {
  // The module needs a port before its thread can be created; the port is set back to 0 at the
  // end.
  ASSERT_EQ(SetTwoWayAudioPort(testutil::FreePort()), 0);
  // The first pass never creates the thread, the second creates it and leaves it paused, and the
  // third also sets it running.
  for (int module : {TWOWAY_AUDIO_STS_CLOSED, TWOWAY_AUDIO_STS_PAUSE, TWOWAY_AUDIO_STS_RUN}) {
    SCOPED_TRACE(module);
    if (module != TWOWAY_AUDIO_STS_CLOSED) {
      ASSERT_EQ(CreateTwoWayThread(), 0);
    }
    if (module == TWOWAY_AUDIO_STS_RUN) {
      ASSERT_EQ(SetTwoWayThreadState(TWOWAY_AUDIO_STS_RUN), 0);
    }
    // The ON of the previous pass left this at kPbTwoWay, and a new ON would then be answered as
    // already running.
    g_state = kPbStop;
    // Each pass closes its session, so the next one has to log in again and look up its slot.
    const std::string id = Id("guest", "GPW");
    const int slot = Slot(id);
    ASSERT_NE(Curl("/Talk.set?ON&THREAD_ID=" + id).body.find("SetTalkON=[Success]"), std::string::npos);
    ASSERT_EQ(gRMT.nTalkSlot, slot);
    testing::internal::CaptureStdout();
    // The table lock is taken before the slot's mutex and released after it; the call that
    // finishes the close comes after both are free.
    pthread_mutex_lock(&gRMT.lock);
    pthread_mutex_lock(&gRMT.state[slot].mutex);
    EXPECT_EQ(force_close_connect(slot, id.c_str()), 0);
    pthread_mutex_unlock(&gRMT.state[slot].mutex);
    pthread_mutex_unlock(&gRMT.lock);
    RMT_FinishClose(slot);
    const std::string log = testing::internal::GetCapturedStdout();
    // The module's state alone cannot show whether a pause was asked for, since a paused module
    // ends up paused either way; the captured output tells the two cases apart.
    EXPECT_EQ(log.find("two-way audio paused") != std::string::npos, module == TWOWAY_AUDIO_STS_RUN) << log;
    EXPECT_EQ(log.find("Please initialize TwoWayThread first"), std::string::npos) << log;
    // A module that was never started stays closed, and a running one ends up paused, not
    // destroyed.
    EXPECT_EQ(GetTwoWayThreadState(), module == TWOWAY_AUDIO_STS_CLOSED ? module : TWOWAY_AUDIO_STS_PAUSE);
    EXPECT_EQ(gRMT.nTalkSlot, kRmtNoSlot);
    // Destroyed so that the next pass can create the thread afresh.
    if (module != TWOWAY_AUDIO_STS_CLOSED) {
      EXPECT_EQ(DestroyTwoWayThread(), 0);
    }
  }
  SetTwoWayAudioPort(0);
}

TEST_F(talk_dd, DeterrentOnlyInLiveView) {
  const std::string admin = Id("admin", "PW");
  // With three channels, CH=16 plays the clip on channels 0, 1 and 2, and OFF passes 3, one past
  // the last channel.
  sd_->total_chnr = 3;
  const std::string ok = "<HTML><BODY>\r\n\r\n<p>OK</p>\r\n</BODY></HTML>\r\n\r\n";
  // In live view the clips start before the mode and the audio route are switched. CH without TYPE
  // passes clip -1. Outside live view ON and CH do nothing but warn, while OFF still stops the
  // clip and the mode, leaves the audio layout alone and answers with an empty body.
  struct {
    const char* name;
    bool live;
    std::string query;
    std::string answer;
    std::vector<std::string> log;
  } cases[] = {
      {"on", true, "ON", ok, {"mode 1", "route 5"}},
      {"off", true, "OFF", ok, {"clip 3,0,0", "layout 0", "mode 0"}},
      {"every channel", true, "CH=16&TYPE=3", ok, {"clip 0,2,3", "clip 1,2,3", "clip 2,2,3", "mode 1", "route 5"}},
      {"one channel, no clip", true, "CH=1", ok, {"clip 1,2,-1", "mode 1", "route 5"}},
      {"on outside live", false, "ON",
       "<HTML><BODY>\r\n\r\n<p>Warning: DVR not on Live mode</p>\r\n</BODY></HTML>\r\n\r\n", {}},
      {"off outside live", false, "OFF", "", {"clip 3,0,0", "mode 0"}},
      {"play outside live", false, "CH=1&TYPE=2",
       "<HTML><BODY>\r\n\r\n<p>Warring: DVR not Live mode</p>\r\n</BODY></HTML>\r\n\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The forms read the first monitor's state, so swapping this pointer is enough to enter or
    // leave live view.
    sd_->mon[0].cur_state = c.live ? &kLive : &kMenu;
    g_log.clear();
    EXPECT_EQ(Curl("/deterrent.set?" + c.query + "&THREAD_ID=" + admin).body, c.answer);
    EXPECT_EQ(g_log, c.log);
  }
  // A session with authority item 5 only.
  g_log.clear();
  EXPECT_NE(Curl("/deterrent.set?ON").body.find("Authentication Error"), std::string::npos);
  // Raises the level that entry 5 asks for to 8, which is more than the guest account has, so the
  // guest gets 403.
  reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs)[5].level = 8;
  EXPECT_EQ(Curl("/deterrent.set?ON&THREAD_ID=" + Id("guest", "GPW")).code, 403);
  // Neither refused request may have reached a clip, the mode or the audio route.
  EXPECT_TRUE(g_log.empty());
}

}  // namespace talk_dd_test
