// Live view's checks before any key and its main keys, on the stand-in
// board with playback, the configuration save and the key ring recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "live_fixture.h"
#include "ui/state_ops.h"

namespace {

using livetest::LiveFixture;

class live_state : public LiveFixture {
 protected:
  void PinClock() { CLK_FakeEnable(timespec{1600000000, 0}); }
  std::string Screen() { return SIM_ScreenText(0, false); }
};

// Access control off: a 5-s ESC hold locks the keys (symbol, one save);
// another unlocks them.
TEST_F(live_state, EscHeldFiveSecondsTogglesTheKeyLock) {
  PinClock();
  pCfg->raw[kCfgPassword] = 0;
  pCfg->raw[kCfgPassword + 1] = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Keymap esc = Down(kKeyEsc);
    EXPECT_EQ(Key(esc), 0);
    CLK_FakeAdvance(3'000'000'000);
    Key(esc, esc);
    EXPECT_EQ(saves, round) << "not yet after 3 s";
    CLK_FakeAdvance(2'000'000'000);
    Key(esc, esc);
    Key(esc, esc);  // still held: no second toggle
    EXPECT_EQ(saves, round + 1);
    EXPECT_EQ(pCfg->raw[kCfgPassword + 1] & 1, round == 0 ? 1 : 0);
    Key(RELEASE_KEYMAP, esc);
  }
  EXPECT_EQ(sd_->mon[0].login, 99) << "ESC gives the fixed level without access control";
}

TEST_F(live_state, LockedKeysWithoutPasswordRefuseMenu) {
  pCfg->raw[kCfgPassword] = 0;
  pCfg->raw[kCfgPassword + 1] = 1;
  testing::internal::CaptureStdout();
  const int32_t r = Key(Down(kKeyMenu));
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, 0);
  EXPECT_NE(out.find("Key Locked!! Unlock Key via hold ESC first."), std::string::npos);
  EXPECT_EQ(StateId(), kStateLiveIdx);
  EXPECT_EQ(sd_->live_request, 0);
}

// A user of rank 0 with the login on: MENU starts the login, and a good
// password opens the menu through the replay map, with no second MENU.
TEST_F(live_state, MenuAfterLoginOpensWithoutSecondPress) {
  pCfg->raw[kCfgPassword] = 1;
  pCfg->raw[kCfgPassword + 1] = 0;
  pCfg->raw[kCfgPrivs + 4 * 5 + 2] = 4;  // MENU needs level 4
  User(0, "bob", "12", 8);
  MonDesc& m = sd_->mon[0];
  m.login = 0, m.auth_level = 0;
  EXPECT_EQ(Key(Down(kKeyMenu)), 99);
  ASSERT_EQ(StateId(), kStateVirtKbIdx);
  strcpy(m.user_name, "bob");
  m.cur_state = m.passwd.next;  // the keyboard's OK
  m.passwd.done(0, sd_);
  ASSERT_EQ(StateId(), kStatePasswdVerifyIdx);
  EXPECT_EQ(TypePassword("12"), 0);
  EXPECT_EQ(StateId(), kStateLiveIdx);
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].w1 & kKm1Fake, 0u) << "the replay carries the fake flag";
  Key(ring[0]);
  EXPECT_EQ(StateId(), kStateMenuIdx);
  EXPECT_EQ(m.cur_node, FindOptByName("Main Menu"));
  EXPECT_EQ(sd_->live_request, 0);
}

// A wrong password and a name no record knows both end in the mismatch:
// nothing opens, nothing is replayed, and any key goes back to live view.
TEST_F(live_state, FailedOrUnknownLoginOpensNothing) {
  const struct {
    const char* name;
    const char* pw;
  } cases[] = {{"bob", "99"}, {"eve", "12"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pCfg->raw[kCfgPassword] = 1;
    pCfg->raw[kCfgPrivs + 4 * 5 + 2] = 4;
    User(0, "bob", "12", 8);
    MonDesc& m = sd_->mon[0];
    m.cur_state = m.prev_state = &StateFunc_Live;
    m.login = 0, m.auth_level = 0, m.login_fails = 0;
    ring.clear();
    EXPECT_EQ(Key(Down(kKeyMenu)), 99);
    strcpy(m.user_name, c.name);
    m.cur_state = m.passwd.next;
    m.passwd.done(0, sd_);
    EXPECT_EQ(TypePassword(c.pw), 99);
    EXPECT_EQ(StateId(), kStateAnyKeyReturnIdx);
    EXPECT_EQ(m.login_fails, 1);
    EXPECT_EQ(m.login, 0);
    EXPECT_EQ(sd_->live_request, 0);
    EXPECT_TRUE(ring.empty());
    Key(Down(kKeyUp));
    EXPECT_EQ(StateId(), kStateLiveIdx);
  }
}

// Brand 14 with covert cameras protected: PB from a user below the covert
// level asks for a login first, and the login's replay starts playback; a
// cleared user, or another brand, plays back at once.
TEST_F(live_state, Brand14AsksForTheCovertLoginBeforePlayback) {
  pCfg->raw[kCfgPassword] = 1;
  pCfg->raw[kCfgPrivs] = 0x11;     // entry 0 in use, with its covert level
  pCfg->raw[kCfgPrivs + 3] = 5;    // the covert level
  User(0, "bob", "12", 6);
  const struct {
    uint32_t brand;
    int level;
    bool login;
  } cases[] = {{14, 2, true}, {14, 6, false}, {0, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.brand << "/" << c.level);
    sd_->brand_id = c.brand;
    MonDesc& m = sd_->mon[0];
    m.cur_state = m.prev_state = &StateFunc_Live;
    m.login = 50, m.auth_level = c.level;
    ring.clear();
    if (!c.login) {
      EXPECT_EQ(Key(Down(kKeyPb)), 0);
      EXPECT_EQ(StateId(), kStatePlaybackIdx);
      continue;
    }
    EXPECT_EQ(Key(Down(kKeyPb)), 99);
    ASSERT_EQ(StateId(), kStateVirtKbIdx);
    EXPECT_EQ(sd_->live_request, 10);
    strcpy(m.user_name, "bob");
    m.cur_state = m.passwd.next;
    m.passwd.done(0, sd_);
    EXPECT_EQ(TypePassword("12"), 0);
    EXPECT_EQ(StateId(), kStateLiveIdx);
    ASSERT_EQ(ring.size(), 1u);
    Key(ring[0]);
    EXPECT_EQ(StateId(), kStatePlaybackIdx);
    EXPECT_EQ(sd_->live_request, 0);
  }
  pCfg->raw[kCfgPrivs] = pCfg->raw[kCfgPrivs + 3] = 0;
}

// Brand 14: CALL (virtual key 1 once the key loop has turned it) opens the
// choice of the call monitor's picture in live view; a channel key or SEQ
// makes it, ESC or CALL gives it up, and the keys act as ever afterwards.
TEST_F(live_state, Brand14CallOpensTheCallMonitorChoice) {
  sd_->brand_id = 14;
  const Keymap call = {0xFFFFFFFFu, (0xFFFFFFFFu & ~kKm1VirtMask) | (1u << kKm1VirtShift)};
  const struct {
    const char* what;
    Keymap pick;
    std::vector<int> call_ch, seq;
    uint8_t shown;
  } cases[] = {
      {"channel 5", Ch(5), {4}, {}, 4},
      {"SEQ", Down(kKeySeq), {}, {6}, 255},
      {"ESC gives up", Down(kKeyEsc), {}, {}, 9},
      {"CALL again gives up", call, {}, {}, 9},
  };
  MonDesc& m = sd_->mon[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pCfg->raw[kCfgCallMonCh] = 9;
    call_ch.clear(), seq.clear(), pb.clear();
    m.sp_mode_idx = 1;
    EXPECT_EQ(Key(call), 0);
    EXPECT_EQ(StateId(), kStateLiveIdx);
    EXPECT_TRUE(pb.empty()) << "CALL is no playback key here";
    EXPECT_NE(Screen().find("Press 1-16 Key To Select Channel"), std::string::npos) << Screen();
    Key(RELEASE_KEYMAP, call);
    Key(Down(kKeyMenu));  // other keys wait for the choice
    EXPECT_EQ(StateId(), kStateLiveIdx);
    EXPECT_EQ(Key(c.pick), 1);
    EXPECT_EQ(call_ch, c.call_ch);
    EXPECT_EQ(seq, c.seq);
    EXPECT_EQ(pCfg->raw[kCfgCallMonCh], c.shown);
    call_ch.clear();
    Key(Ch(3));
    EXPECT_TRUE(call_ch.empty()) << "the choice is over";
    EXPECT_EQ(m.sp_mode_idx, 0) << "channel 3 full screen on the main monitor";
  }
  // Locked keys: the choice changes nothing on the call monitor.
  pCfg->raw[kCfgPassword] = 1;
  pCfg->raw[kCfgKeyLock] = kKeyLockOn;
  pCfg->raw[kCfgCallMonCh] = 9;
  Key(call);
  Key(Ch(2));
  EXPECT_TRUE(call_ch.empty());
  EXPECT_EQ(pCfg->raw[kCfgCallMonCh], 9);
  // Another brand plays back on virtual key 1.
  m.cur_state = &StateFunc_Live;
  pCfg->raw[kCfgPassword] = 0;
  pCfg->raw[kCfgKeyLock] = 0;
  sd_->brand_id = 0;
  Key(call);
  EXPECT_EQ(StateId(), kStatePlaybackIdx);
}

TEST_F(live_state, LockoutRefusesMenuUntilTwoMinutesPassed) {
  PinClock();
  MonDesc& m = sd_->mon[0];
  m.lockout_state = 4;
  m.lockout_time = live::now_sec();
  EXPECT_EQ(Key(Down(kKeyMenu)), 99);
  EXPECT_NE(Screen().find("System Lockout"), std::string::npos);
  EXPECT_EQ(m.lockout_state, 5);
  EXPECT_EQ(StateId(), kStateLiveIdx);
  EXPECT_EQ(Key(RELEASE_KEYMAP, Down(kKeyMenu)), 1);
  EXPECT_EQ(m.lockout_state, 4);
  CLK_FakeAdvance(120'000'000'000);
  EXPECT_EQ(Key(RELEASE_KEYMAP), 1);
  EXPECT_EQ(m.lockout_state, 0);
}

TEST_F(live_state, PauseFreezesWithStateTextAndLed) {
  EXPECT_EQ(Key(Down(kKeyPause)), 1);
  EXPECT_EQ(StateId(), kStateFreezeIdx);
  EXPECT_NE(Screen().find("Freeze"), std::string::npos);
  EXPECT_TRUE(LedOn(0, 31));
}

// The service sequence needs the top rank while the login is on.
TEST_F(live_state, ServiceSequenceOnlyFromTheTopRank) {
  const uint32_t seq[8] = {kKeyUp, kKeyUp, kKeyDown, kKeyDown, kKeyLeft, kKeyRight, kKeyLeft, kKeyRight};
  const struct {
    int rank, want;
  } cases[] = {{99, 100}, {50, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rank);
    pCfg->raw[kCfgPassword] = 1;
    MonDesc& m = sd_->mon[0];
    m.login = c.rank;
    sd_->service_step = 0;
    for (uint32_t k : seq) Key(Down(k));
    EXPECT_EQ(m.login, c.want);
    EXPECT_EQ(sd_->service_step, 0);
  }
}

}  // namespace
