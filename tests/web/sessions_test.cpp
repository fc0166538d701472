// Web sessions on a real server on loopback: the Digest key page, the HMAC
// login with issued keys, the slot rules, the life count-down and the
// Digest users file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "web/rmt_entry.h"
#include "web_session_fixture.h"

namespace {

using namespace webtest;

// Logs in to a live server in two ways and checks the ID, slot and limits that come out. Login
// uses Digest and returns the key page; MLogin needs a key from Key() and the HMAC made from that
// key and the password. Tests that need a server call Serve themselves, so settings in pCfg can be
// written before it starts, and they read the result straight from gRMT. The browser check and the
// users file run without a server.
class sessions : public SessionServer {};

TEST_F(sessions, DigestLoginGivesTheKeyPageInOrder) {
  port_ = Serve();
  ASSERT_GT(port_, 0);
  EXPECT_EQ(Login("admin", "wrong").code, 401);
  const SessReply r = Login("admin", "PW");
  ASSERT_EQ(r.code, 200) << r.body;
  const std::string id = Between(r.body, "<p>ID=[", "]</p>");
  EXPECT_TRUE(IsSessionId(id)) << id;
  EXPECT_EQ(Slot(id), 0);
  // HA1 is the MD5 of user, realm and password joined by colons, here "admin:DVR:PW".
  EXPECT_EQ(Between(r.body, "<p>HA1=[", "]</p>"), Md5("admin:DVR:PW"));
  // A hex digest holds no letter P or W, so a hit would be the plain password.
  EXPECT_EQ(r.body.find("PW"), std::string::npos);
  // Moves forward with each line found, so a line that is present but out of order fails.
  size_t at = 0;
  for (const char* line : {"<HTML><TITLE>Login</TITLE><BODY>\r\n<p>ID=[", "<p>MODEL_ID=[0]</p>\r\n",
                           "<p>BRAND_ID=[0]</p>\r\n", "<p>CHANNELS=[4]</p>\r\n", "<p>TOTAL_IPCAM_NUM=[",
                           "<p>VIDEO_TYPE=[NTSC]</p>\r\n<p>DOME_PROTOCOL=[", "<p>CAMERA_TITLE=[",
                           "]</p>\r\n<p>TOTAL_PPS=[120]</p>\r\n<p>Date Display Mode=[", "<p>Time Display Mode=[",
                           "<p>Date/Time Order=[", "<p>MJPEG=[", "<p>TRANSCODER=[", "<p>AUDIOSTATE=[",
                           "<p>TEXTSTATE=[1]</p>\r\n", "<p>Username=[admin]</p>\r\n<p>HA1=[",
                           "</BODY></HTML>\r\n\r\n"}) {
    const size_t next = r.body.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << "\n" << r.body;
    at = next;
  }
  // Two sessions of one user get their own IDs.
  const SessReply again = Login("guest", "GPW");
  EXPECT_NE(Between(again.body, "<p>ID=[", "]</p>"), id);
}

TEST_F(sessions, HtmlLoginTakesAnIssuedKeyOnce) {
  // Puts 1 into the two-bit field under 0xC0000 and leaves the other record mode bits alone. With
  // the field at 0 this unit turns the HTML login away, as HtmlViewingNeedsASecondStream shows.
  wr_be32(pCfg->raw, kCfgRecMode, (rd_be32(pCfg->raw, kCfgRecMode) & ~0xC0000u) | 0x40000u);
  port_ = Serve();
  ASSERT_GT(port_, 0);
  const std::string key = Key();
  const SessReply ok = MLogin("guest", HmacMd5(key, "GPW"), key);
  const std::string id = Between(ok.body, "&id=", "&all=");
  EXPECT_TRUE(IsSessionId(id)) << ok.body;
  EXPECT_NE(ok.body.find("location.href=\"liveview.html?model=0&brand=0&id=" + id + "&all=4&sel=1&pal=0\""),
            std::string::npos);
  EXPECT_EQ(Slot(id), 1);

  const std::string never = std::string(64, 'A');
  // This key goes out cut to 63 characters first and must still pass in full afterwards, so a
  // refused piece of it does not use it up.
  const std::string fresh = Key();
  // The answers are computed correctly for the key sent with them, which leaves the key as the
  // sole reason for refusing.
  struct Case {
    const char* what;
    std::string key, answer;
  } refused[] = {
      {"reused key", key, HmacMd5(key, "GPW")},
      {"63 characters", fresh.substr(0, 63), HmacMd5(fresh.substr(0, 63), "GPW")},
      {"never issued", never, HmacMd5(never, "GPW")},
  };
  for (const Case& c : refused) {
    const SessReply r = MLogin("guest", c.answer, c.key);
    EXPECT_NE(r.body.find("Authentication Error. Access Denied"), std::string::npos) << c.what;
  }
  // The fresh key passes once, and the count of refusals starts again.
  EXPECT_TRUE(IsSessionId(Between(MLogin("guest", HmacMd5(fresh, "GPW"), fresh).body, "&id=", "&all=")));
  // The first three wrong answers must come back in under 10 seconds and the fourth takes at least
  // that long. The good login before the loop matters: the three refusals above it would otherwise
  // count too and bring the delay forward.
  for (int n = 1; n <= 4; ++n) {
    const std::string k = Key();
    // Taken after Key(), so fetching the key is not part of the measured time.
    const int64_t before = CLK_MonoMs();
    const SessReply r = MLogin("guest", HmacMd5(k, "nope"), k);
    EXPECT_NE(r.body.find("Authentication Error"), std::string::npos);
    if (n < 4)
      EXPECT_LT(CLK_MonoMs() - before, 10000) << n;
    else
      EXPECT_GE(CLK_MonoMs() - before, 10000);
  }
}

// The server's calls into playback during a login: one per login handled.
std::atomic<int> g_worker_calls{0};
// Counts and then passes the call on to SessionWorker, so the login goes on as it would without
// the counter.
int CountingWorker(int cmd, int timeout_ms, int32_t a, uint32_t b, const ent_list_row* r, int32_t* o) {
  ++g_worker_calls;
  return SessionWorker(cmd, timeout_ms, a, b, r, o);
}

// A client that sends its login and leaves before the answer: nobody can use
// that session, and the administrator's slot is free again at once.
TEST_F(sessions, ALoginWhoseClientLeftFreesItsSlot) {
  wr_be32(pCfg->raw, kCfgRecMode, (rd_be32(pCfg->raw, kCfgRecMode) & ~0xC0000u) | 0x40000u);
  RMT_PbOps()->WebPlayback_IssueCommand = CountingWorker;
  g_worker_calls = 0;
  port_ = Serve();
  ASSERT_GT(port_, 0);
  const std::string key = Key();
  const std::string request = "GET /mlogin.get?account=admin&passwd=" + HmacMd5(key, "PW") + "&key=" + key +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // A bare socket, because the client has to close without reading the answer.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port_));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // The whole request must be out before the close, or there would be no login to handle.
  // MSG_NOSIGNAL turns a broken connection into an error return instead of a signal that ends the
  // test.
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  close(fd);
  // Without this wait the login below could get in first and find slot 0 free for the wrong
  // reason.
  ASSERT_TRUE(WaitUntil([&] { return g_worker_calls.load() > 0; })) << "the login was handled";
  EXPECT_TRUE(WaitUntil(
      [&] {
        // A key passes once, so each try needs its own. While the abandoned session still holds
        // its place, the second administrator is refused and the wait tries again.
        const std::string k = Key();
        return MLogin("admin", HmacMd5(k, "PW"), k).body.find("&id=") != std::string::npos;
      },
      10000));
}

TEST_F(sessions, HtmlViewingNeedsASecondStream) {
  wr_be32(pCfg->raw, kCfgRecMode, rd_be32(pCfg->raw, kCfgRecMode) & ~0xC0000u);
  port_ = Serve();
  ASSERT_GT(port_, 0);
  const std::string key = Key();
  const SessReply r = MLogin("guest", HmacMd5(key, "GPW"), key);
  EXPECT_NE(r.body.find("<H2>Dual streaming is required for HTML viewing</H2>"), std::string::npos) << r.body;
  // The password and key were right, so the refusal has to come without leaving a session behind.
  EXPECT_EQ(gRMT.sessions, 0);
}

// With the record mode field at 0 the model decides: 8 and 128 may view with one chip but not with
// two, 96 may not even with one, and 120 may with dual_stream set.
TEST_F(sessions, HtmlViewingWithoutDualStreamingDependsOnTheModel) {
  wr_be32(pCfg->raw, kCfgRecMode, rd_be32(pCfg->raw, kCfgRecMode) & ~0xC0000u);
  port_ = Serve();
  ASSERT_GT(port_, 0);
  struct {
    uint32_t model;
    uint8_t chips, dual;
    bool viewing;
  } cases[] = {{8, 1, 0, true}, {8, 2, 0, false}, {128, 1, 0, true}, {128, 2, 0, false}, {96, 1, 0, false},
               {120, 2, 1, true}};
  for (const auto& c : cases) {
    RMT_ForgetLoginKeys();
    // Changed while the server runs; the next login must go by the new values.
    sd_->model_id = c.model;
    sd_->TotalChips = c.chips;
    sd_->dual_stream = c.dual;
    const std::string key = Key();
    const SessReply r = MLogin("guest", HmacMd5(key, "GPW"), key);
    EXPECT_EQ(r.body.find("Dual streaming is required") == std::string::npos, c.viewing)
        << "model " << c.model << " chips " << int{c.chips} << "\n" << r.body;
    const std::string id = Between(r.body, "&id=", "&all=");
    // Refused rows have no session to close. For the others, the close gives the slot back before
    // the next row logs in.
    if (!id.empty()) {
      const int slot = Slot(id);
      ASSERT_LT(slot, kRmtMaxSlots);
      // The order is gRMT.lock first, then the slot's mutex, and force_close_connect is called
      // with both held. RMT_FinishClose comes after both are released.
      pthread_mutex_lock(&gRMT.lock);
      pthread_mutex_lock(&gRMT.state[slot].mutex);
      EXPECT_EQ(gRMT.state[slot].streamType, 1) << "the second stream for the HTML viewer";
      force_close_connect(slot, id.c_str());
      pthread_mutex_unlock(&gRMT.state[slot].mutex);
      pthread_mutex_unlock(&gRMT.lock);
      RMT_FinishClose(slot);
    }
  }
}

TEST_F(sessions, IndexHandsOutTheKeyTheHtmlLoginTakes) {
  wr_be32(pCfg->raw, kCfgRecMode, (rd_be32(pCfg->raw, kCfgRecMode) & ~0xC0000u) | 0x40000u);
  port_ = Serve();
  ASSERT_GT(port_, 0);
  const std::vector<std::string> firefox = {"-A", "Mozilla/5.0 (Windows NT 10.0; rv:120.0) Gecko Firefox/120.0"};
  const std::string key = Between(Curl("/index", firefox).body, "location.href=\"login.html?key=", "\"");
  ASSERT_EQ(key.size(), 64u);
  // Asking again gives a different key but does not cancel the first, which still logs in below.
  EXPECT_NE(Between(Curl("/index", firefox).body, "login.html?key=", "\""), key);
  EXPECT_TRUE(IsSessionId(Between(MLogin("guest", HmacMd5(key, "GPW"), key).body, "&id=", "&all=")));
}

// MSIE together with Windows is not enough: Windows CE, a Macintosh agent and one that also names
// Firefox are refused, and so is the short string without the Mozilla prefix.
TEST(sessions_browser, OnlyInternetExplorerOnDesktopWindowsGetsTheControl) {
  struct {
    const char* agent;
    bool activex;
  } cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)", true},
      {"Mozilla/4.0 (compatible; MSIE 7.0; Windows 98)", true},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36", false},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows CE; IEMobile 7.11)", false},
      {"Mozilla/4.0 (compatible; Firefox; MSIE 8.0; Windows NT 6.1)", false},
      {"Mozilla/4.0 (Macintosh; MSIE 5.2; Mac_PowerPC; Windows NT)", false},
      {"MSIE 8.0; Windows", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RMT_IsActiveXBrowser(c.agent), c.activex) << c.agent;
}

TEST_F(sessions, SlotRulesOnAFourSlotUnit) {
  port_ = Serve();
  ASSERT_GT(port_, 0);
  // The limited slots are the last ones: with 4 slots and a limited_count of 2 these are slots 2
  // and 3.
  ASSERT_EQ(gRMT.limited_count, 2);
  // Guests take slots 1-3; the second and third are limited.
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(Slot(Between(Login("guest", "GPW").body, "ID=[", "]")), n);
  EXPECT_EQ(gRMT.state[1].bLimited, 0);
  EXPECT_EQ(gRMT.state[2].bLimited, 1);
  EXPECT_EQ(gRMT.state[3].bLimited, 1);
  EXPECT_EQ(gRMT.state[3].bAllowP, 0);
  // Slot 0 is still free at this point, yet a guest is told the unit is full.
  EXPECT_NE(Login("guest", "GPW").body.find("<p>connecting full</p>"), std::string::npos);
  EXPECT_TRUE(RMT_IsSlotFree(0));
  // Slot 0 is the administrator's; a second one is refused but on brand 14.
  EXPECT_EQ(Slot(Between(Login("admin", "PW").body, "ID=[", "]")), 0);
  EXPECT_EQ(gRMT.nAdminSlot, 0);
  EXPECT_EQ(gRMT.state[0].bLimited, 0);
  pthread_mutex_lock(&gRMT.lock);
  pthread_mutex_lock(&gRMT.state[1].mutex);
  char id[68];
  // Both closes below must pass the same ID, so it is copied out before the first one can touch
  // the stored one.
  memcpy(id, gRMT.state[1].sessionId, sizeof id);
  EXPECT_EQ(force_close_connect(1, id), 0);
  // The session is already closed, so a second close with the old ID does nothing and reports -1.
  EXPECT_EQ(force_close_connect(1, id), -1);
  pthread_mutex_unlock(&gRMT.state[1].mutex);
  pthread_mutex_unlock(&gRMT.lock);
  RMT_FinishClose(1);
  // Slot 1 has just been freed, so the refusal comes from the one-administrator rule and not from
  // a lack of slots.
  EXPECT_NE(Login("boss", "PW").body.find("<p>There is another administrator online</p>"), std::string::npos);
  gRMT.bMultiAdmin = 1;
  EXPECT_EQ(Slot(Between(Login("boss", "PW").body, "ID=[", "]")), 1);
  // The slots now hold admin, boss and two guests, and both guests sit in the limited slots 2 and
  // 3.
  EXPECT_EQ(gRMT.sessions, 4);
  EXPECT_EQ(gRMT.non_admin, 2);
  EXPECT_EQ(gRMT.limited_sessions, 2);
}

TEST_F(sessions, AllLimitedUnitsLimitTheAdministratorToo) {
  port_ = Serve();
  ASSERT_GT(port_, 0);
  gRMT.limited_count = gRMT.slot_count;
  EXPECT_EQ(Slot(Between(Login("admin", "PW").body, "ID=[", "]")), 0);
  EXPECT_EQ(gRMT.state[0].bLimited, 1);
  // The administrator is limited here but is left out of the count of limited sessions.
  EXPECT_EQ(gRMT.limited_sessions, 0);
}

TEST_F(sessions, ParallelLoginsNeverShareASlot) {
  port_ = Serve();
  ASSERT_GT(port_, 0);
  // Sized before the threads start, so each one writes its own element without a lock and nothing
  // moves.
  std::vector<std::string> bodies(32);
  std::vector<std::thread> threads;
  // Numbers 0, 8, 16 and 24 log in as admin and the other 28 as guest. One admin gets slot 0 and
  // three guests get slots 1 to 3, hence the 4 expected at the end.
  for (size_t i = 0; i < bodies.size(); ++i)
    threads.emplace_back([&, i] { bodies[i] = Login(i % 8 == 0 ? "admin" : "guest", i % 8 == 0 ? "PW" : "GPW").body; });
  for (auto& t : threads) t.join();
  std::set<int> slots;
  int logged = 0;
  for (const std::string& b : bodies) {
    const std::string id = Between(b, "ID=[", "]");
    if (id.empty()) continue;
    ++logged;
    slots.insert(Slot(id));
  }
  EXPECT_EQ(logged, static_cast<int>(slots.size()));
  // An ID whose slot had been handed to someone else would no longer be found.
  EXPECT_EQ(slots.count(kRmtNoSlot), 0u);
  EXPECT_EQ(gRMT.sessions, logged);
  EXPECT_EQ(gRMT.non_admin, logged - (slots.count(0) ? 1 : 0));
  EXPECT_EQ(logged, 4);
}

// A session lasts 23 passes of 10 and ends on the 24th. The refresh after the first 23 must
// restore the full life; without it the next pass would already end the session.
TEST_F(sessions, AnIdleSessionRunsOutAndAStuckWorkerDoesNotHoldTheWatchdog) {
  port_ = Serve();
  ASSERT_GT(port_, 0);
  for (bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "stuck worker" : "worker answers");
    g_hold_stop = stuck;
    const std::string id = Between(Login("guest", "GPW").body, "ID=[", "]");
    const int slot = Slot(id);
    ASSERT_EQ(slot, 1);
    EXPECT_EQ(RMT_SlotLife(slot), kRmtLife);
    for (int pass = 0; pass < 23; ++pass) RMT_WatchDog(1, 10);
    EXPECT_EQ(Slot(id), slot);
    // A refresh puts the life back.
    RMT_WatchDog(0, slot);
    for (int pass = 0; pass < 23; ++pass) RMT_WatchDog(1, 10);
    EXPECT_EQ(Slot(id), slot);
    // The pass that ends the session must return even while the worker is stuck on the stop.
    testutil::MustReturn([] { RMT_WatchDog(1, 10); }, "the watchdog pass");
    EXPECT_EQ(Slot(id), kRmtNoSlot);
    // The ID is dead as soon as the pass returns, but the slot counts as free after the pending
    // close is done, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return RMT_IsSlotFree(slot) == 1 && RMT_ClosesPending() == 0; }));
    EXPECT_EQ(gRMT.sessions, 0);
    EXPECT_EQ(gRMT.non_admin, 0);
  }
  // One stop for each of the two rounds.
  EXPECT_EQ(g_stops_seen.load(), 2);
}

// ---- the users file

tWebUser Account(int enable, const char* name, const char* pw, const char* realm = "DVR") {
  tWebUser u{};
  // An enable of -1 turns into 0xFFFFFFFF here, which is not 0 but must still not count as
  // enabled.
  u.enabled = static_cast<uint32_t>(enable);
  // The realm takes at most four bytes and has no end mark when it fills them all.
  memcpy(u.tag, realm, strnlen(realm, 4));
  snprintf(u.name, sizeof u.name, "%s", name);
  snprintf(u.password, sizeof u.password, "%s", pw);
  return u;
}

TEST_F(sessions, UsersFileKeepsALinePerEnabledAccount) {
  const std::string file = root_.path() + kWebUsersFile;
  const std::string a = "1: admin: DVR: " + Md5("admin:DVR:PW") + "\n";
  const std::string g = "1: guest: DVR: " + Md5("guest:DVR:GPW") + "\n";
  const std::string n = "1: new: DVR: " + Md5("new:DVR:x") + "\n";
  tWebUser users[] = {Account(1, "admin", "PW"), Account(1, "guest", "GPW"), Account(0, "off", "x")};
  // The result is 3 although the file gets two lines: a disabled account is counted but not
  // written.
  EXPECT_EQ(RMT_ChangePassword(users, 3), 3);
  EXPECT_EQ(ReadFile(file), a + g);
  struct stat st;
  // lstat does not follow links, so S_ISREG shows that the name itself is a plain file.
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A colon separates the fields and a newline ends the line, so a name or realm holding one would
  // break the format. Those three accounts are dropped and not counted, which gives 3 of 6.
  tWebUser changed[] = {Account(1, "admin", "PW"), Account(-1, "guest", "GPW"), Account(1, "new", "x"),
                        Account(1, "ev:il", "x"), Account(1, "bad\n1: root", "x"), Account(1, "x", "x", "D\nR")};
  EXPECT_EQ(RMT_ChangePassword(changed, 6), 3);
  // The guest had a line after the first call; the account with -1 takes it out.
  EXPECT_EQ(ReadFile(file), a + n);
  EXPECT_EQ(RMT_ChangePassword(changed, 0), -1);

  // Through the export, the link is made whichever row writes the file.
  CORE_WebUsersOps()->RMT_ChangePassword = RMT_ChangePassword;
  EXPECT_EQ(DVR_ExportWebUsers(sd_, 1), kWebUsers);
  EXPECT_TRUE(std::filesystem::is_symlink(root_.path() + kWebUsersLink));
  // The lines of admin and new from the earlier call stay in front, and boss and guest follow
  // them.
  EXPECT_EQ(ReadFile(root_.path() + kWebUsersLink), a + n + "1: boss: DVR: " + Md5("boss:DVR:PW") + "\n" +
                                                        "1: guest: DVR: " + Md5("guest:DVR:GPW") + "\n");
}

}  // namespace
