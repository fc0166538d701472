// ctest-labels: core
// The web server's users file: the records from the accounts, a fresh
// regular file of mode 0600 that replaces a planted link, the web server's
// link to it, and no password in the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/web_users.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Checks how user accounts in the raw configuration block become the web server's users file.
// SetUp points the state descriptor at the configuration and writes three account records. The
// tests then call DVR_BuildWebUsers for records in memory, or DVR_ExportWebUsers for the file and
// its link under the temporary root. The ops table outlives a single test, so it is reset before
// and after each one; a replaced function would otherwise stay in force for the next test.
class web_users : public ::testing::Test {
 protected:
  void SetUp() override {
    sd = DVR_GetStateDesc();
    sd->pCfg = pCfg;
    sd->brand_id = 0;
    // Slots that no test fills must read as level 0 with empty text; RecordsFromTheAccounts counts
    // on this when it expects slot 5 to be disabled.
    memset(pCfg->raw + kCfgUsers, 0, sizeof(tUserRecord) * kCfgUserCount);
    User(0, 8, "admin", "s3cret-admin");
    User(1, 4, "guard", "night-shift");
    User(2, 0, "former", "old-pass-123");
    CORE_ResetWebUsersOps();
  }
  void TearDown() override { CORE_ResetWebUsersOps(); }
  void User(int i, uint8_t level, const char* name, const char* pw) {
    // The record is built whole and copied in as bytes, because the configuration is addressed by
    // byte offset. strncpy zero-fills short text but adds no terminator when the text fills its
    // field. The index is not checked, so it must stay below kCfgUserCount.
    tUserRecord u{};
    u.level = level;
    strncpy(u.name, name, sizeof u.name);
    strncpy(u.password, pw, sizeof u.password);
    memcpy(pCfg->raw + kCfgUsers + sizeof(tUserRecord) * static_cast<size_t>(i), &u, sizeof u);
  }
  std::string File() const { return root_.path() + "/mtd1/conf/users.db"; }
  testutil::TempRoot root_{false};
  StateDesc* sd = nullptr;
};

TEST_F(web_users, RecordsFromTheAccounts) {
  struct Case {
    uint32_t brand;
    const char* tag;
  } cases[] = {{0, "DVR"}, {243, "NVR"}};
  for (const Case& c : cases) {
    sd->brand_id = c.brand;
    tWebUser u[kWebUsers];
    DVR_BuildWebUsers(sd, u);
    EXPECT_EQ(static_cast<uint32_t>(u[0].enabled), 1u);
    EXPECT_STREQ(u[0].tag, c.tag);
    EXPECT_STREQ(u[0].name, "admin");
    EXPECT_STREQ(u[0].password, "s3cret-admin");
    // A disabled account still carries its name and password into the record; only the enabled
    // flag tells it from the others.
    EXPECT_EQ(static_cast<uint32_t>(u[2].enabled), 0u) << "level 0 is exported disabled";
    EXPECT_STREQ(u[2].name, "former");
    EXPECT_STREQ(u[2].password, "old-pass-123");
    EXPECT_EQ(static_cast<uint32_t>(u[5].enabled), 0u);
    for (uint8_t b : u[1].zero) EXPECT_EQ(b, 0);
  }
  // A 15-character name without its end stays 15 characters.
  User(3, 4, "fifteen-chars-x", "p");
  tUserRecord raw_user{};
  // The stored record is read back, patched and written whole, so the level and password set by
  // User() survive while exactly 15 name bytes go in without a terminator.
  memcpy(&raw_user, pCfg->raw + kCfgUsers + 3 * sizeof(tUserRecord), sizeof raw_user);
  memcpy(raw_user.name, "fifteen-chars-x", 15);
  memcpy(pCfg->raw + kCfgUsers + 3 * sizeof(tUserRecord), &raw_user, sizeof raw_user);
  tWebUser u[kWebUsers];
  DVR_BuildWebUsers(sd, u);
  EXPECT_STREQ(u[3].name, "fifteen-chars-x");
}

TEST_F(web_users, FileIsPrivateRegularAndLinked) {
  // Only the export runs between capture and release, so the text searched below is what the
  // export itself printed.
  testing::internal::CaptureStdout();
  EXPECT_EQ(DVR_ExportWebUsers(sd, 1), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  struct stat st {};
  // lstat does not follow links, so a link left at this path would fail the regular-file check
  // instead of passing on the strength of its target.
  ASSERT_EQ(lstat(File().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kWebUsers * sizeof(tWebUser)));
  const std::string link = root_.path() + "/etc/appWeb/users.db";
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(fs::equivalent(link, File())) << "the link reaches the file";
  const std::string bytes = testutil::ReadFile(link);
  tWebUser first;
  memcpy(&first, bytes.data(), sizeof first);
  EXPECT_STREQ(first.name, "admin");
  // The list includes the password of the disabled account, which is exported to the file as well
  // and must stay out of the log just the same.
  for (const char* pw : {"s3cret-admin", "night-shift", "old-pass-123"})
    EXPECT_EQ(log.find(pw), std::string::npos) << log;
  EXPECT_NE(log.find("[1] (enable, id) =(1, guard)"), std::string::npos) << log;
  for (const auto& e : fs::directory_iterator(root_.path() + "/mtd1/conf"))
    EXPECT_EQ(e.path().filename(), "users.db") << "no temporary file is left";
}

TEST_F(web_users, PlantedLinkIsReplacedAndItsTargetKept) {
  testutil::TempDir outside;
  const std::string target = outside.path() + "/passwd";
  testutil::WriteFile(target, "root:x:0:0\n");
  // The export has not run yet, so the parent directory has to be made here before a link can be
  // planted in it.
  fs::create_directories(root_.path() + "/mtd1/conf");
  fs::create_symlink(target, File());
  // The old name of the web server's link may be a link too.
  fs::create_directories(root_.path() + "/etc/appWeb");
  fs::create_symlink(target, root_.path() + "/etc/appWeb/users.db");
  EXPECT_EQ(DVR_ExportWebUsers(sd, 1), 0);
  // Had the export opened the existing name for writing, the link would have led it to this file
  // and changed its content.
  EXPECT_EQ(testutil::ReadFile(target), "root:x:0:0\n");
  struct stat st {};
  ASSERT_EQ(lstat(File().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(fs::equivalent(root_.path() + "/etc/appWeb/users.db", File()));
}

TEST_F(web_users, ReloadUnlessAskedNotTo) {
  // A lambda without captures can stand in for a plain function pointer, so the counter must be
  // static rather than a local. It is zeroed separately because a static keeps its value between
  // runs of the test.
  static int reloads;
  reloads = 0;
  // The comma expression counts the call and returns 7, a value that shows the export passes on
  // the result of the reload instead of a fixed 0.
  CORE_WebUsersOps()->RMT_ReloadConfig = [] { return ++reloads, 7; };
  EXPECT_EQ(DVR_ExportWebUsers(sd, 1), 0);
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(DVR_ExportWebUsers(sd, 0), 7);
  EXPECT_EQ(reloads, 1);
  // With the reload switched off by the 1, the -1 can only come from this step, which shows that
  // its failure reaches the caller.
  CORE_WebUsersOps()->RMT_ChangePassword = [](const tWebUser*, int) { return -1; };
  EXPECT_EQ(DVR_ExportWebUsers(sd, 1), -1);
}

}  // namespace
