// The password page: second passwords, records sharing a name, the disk
// job's rank, and the log line.
#include <gtest/gtest.h>

#include <string>

#include "live_fixture.h"

namespace {

using livetest::LiveFixture;

// Opens each test on the password page as user bob, with access control on and nobody logged in,
// so tests skip the name entry.
class login_state : public LiveFixture {
 protected:
  void SetUp() override {
    LiveFixture::SetUp();
    pCfg->raw[kCfgPassword] = 1;
    // Blank names in all 16 records leave bob unknown until a test writes his record.
    for (int i = 0; i < 16; ++i) User(i, "", "", 0);
    MonDesc& m = sd_->mon[0];
    m.login = 0, m.auth_level = 0;
    OnPasswordPage("bob");
  }
  // Called again for each table case, because the case before has left the page for another state.
  void OnPasswordPage(const char* name) {
    MonDesc& m = sd_->mon[0];
    strcpy(m.user_name, name);
    m.prev_state = &StateFunc_Live;
    m.cur_state = &StateFunc_PasswdVerify;
    m.cur_node = FindOptByName("Password Verification");
  }
};

TEST_F(login_state, SecondPasswordIsAskedAndChecked) {
  const struct {
    const char* second;
    int want_state, want_login;
  } cases[] = {{"34", kStateMenuIdx, 99}, {"35", kStateAnyKeyReturnIdx, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    User(0, "bob", "12", 8, 1, "34");
    OnPasswordPage("bob");
    // The case before took this to 2; each case has to begin with the first password again.
    sd_->mon[0].passwd.active = 0;
    EXPECT_EQ(TypePassword("12"), 99);
    EXPECT_EQ(sd_->mon[0].passwd.active, 2);
    EXPECT_EQ(StateId(), kStatePasswdVerifyIdx);
    TypePassword(c.second);
    EXPECT_EQ(StateId(), c.want_state);
    EXPECT_EQ(sd_->mon[0].login, c.want_login);
  }
}

// The one typed password has to match both records named bob. When it does, the login gets rank
// 50, from the record of level 4, not the 99 that level 8 gives.
TEST_F(login_state, TwoRecordsWithOneNameNeedBothPasswords) {
  const struct {
    const char* second_pw;
    int want_state, want_login;
  } cases[] = {{"34", kStateAnyKeyReturnIdx, 0}, {"12", kStateMenuIdx, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second_pw);
    User(0, "bob", "12", 8);
    User(1, "bob", c.second_pw, 4);
    OnPasswordPage("bob");
    TypePassword("12");
    EXPECT_EQ(StateId(), c.want_state);
    EXPECT_EQ(sd_->mon[0].login, c.want_login);
  }
}

// The unit here has no "Internal Disks" item: the job then needs the top rank.
TEST_F(login_state, DiskJobBelowTheDiskRankIsRefusedAndLoggedOut) {
  // A pending disk job 6 becomes 7 on refusal, which also logs the user out, and 5 on acceptance.
  // Either way the page returns 1, goes to live view and replays no key.
  const struct {
    int level, want_disk, want_login;
  } cases[] = {{1, 7, 0}, {8, 5, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    User(0, "bob", "12", c.level);
    OnPasswordPage("bob");
    sd_->proc_disk = 6;
    EXPECT_EQ(TypePassword("12"), 1);
    EXPECT_EQ(sd_->proc_disk.load(), c.want_disk);
    EXPECT_EQ(sd_->mon[0].login, c.want_login);
    EXPECT_EQ(StateId(), kStateLiveIdx);
    EXPECT_TRUE(ring.empty());
  }
}

TEST_F(login_state, AnyKeyAfterMismatchReturnsToLive) {
  User(0, "bob", "12", 8);
  TypePassword("21");
  ASSERT_EQ(StateId(), kStateAnyKeyReturnIdx);
  EXPECT_EQ(Key(RELEASE_KEYMAP), 0) << "a released map is no key";
  EXPECT_EQ(Key(Down(kKeyPb)), 1);
  EXPECT_EQ(StateId(), kStateLiveIdx);
}

// The line shows rank 99 and level 8 in the clear but stars for the password.
TEST_F(login_state, LoginLogLineHidesThePassword) {
  User(0, "bob", "1234", 8);
  testing::internal::CaptureStdout();
  TypePassword("1234");
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("(bob, ***, 99/8, 0)"), std::string::npos) << out;
  EXPECT_EQ(out.find("1234"), std::string::npos);
}

}  // namespace
