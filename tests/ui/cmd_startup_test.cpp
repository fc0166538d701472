// The command thread's start-up: the store's size limit by brand, the
// signing key by model and with real gpg, the network start by connection
// type, the disk notices and the burn-in without a usable disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd_fixture.h"
#include "common/byte_order.h"
#include "hal/root_path.h"

namespace {

using cmdtest::CmdFixture;
namespace fs = std::filesystem;

// Runs the start-up steps of the command thread one by one, each called directly with its outside
// effects replaced through UI_CmdThreadOps. The replacements log to static members, which the
// tests then compare with the return value, the text on screen or the files written under the test
// root. The network steps are chosen by bits in the kCfgNet1 word, the key and store steps by
// model and brand. Two tests leave the key check to the real gpg, and one of these also lets a
// real script run.
class cmd_startup : public CmdFixture {
 protected:
  static inline std::vector<int> limits;
  static inline std::vector<std::string> ran;
  static inline int mac_reads = 0;
  static inline int ppp_queries = 0;
  void SetUp() override {
    CmdFixture::SetUp();
    limits.clear();
    ran.clear();
    mac_reads = 0;
    ppp_queries = 0;
    saved_model_id_ = sd_->model_id;
    // These come after the base SetUp, which resets the whole table and would wipe them.
    UI_CmdThreadOps()->system_boot = [](int) { return 0; };
    UI_CmdThreadOps()->get_system_cfg = [] { return 0; };
    UI_CmdThreadOps()->record_init = [](int limit) { return limits.push_back(limit), 0; };
    // The bytes spell 0A1B2C3D4E5F, the user name under which the real gpg test creates its key.
    UI_CmdThreadOps()->eth0_mac = [](uint8_t mac[6]) {
      static const uint8_t kMac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
      memcpy(mac, kMac, 6);
      return ++mac_reads, 0;
    };
    // Never reports a connection, so a mobile start has to run through all its queries.
    UI_CmdThreadOps()->DIAL_GetDialPPPInfo = [](UnitInfo*) { return ++ppp_queries, -1; };
  }
  void TearDown() override {
    sd_->model_id = saved_model_id_;
    sd_->burn_in = -1;
    sd_->disk_cnt = 0;
    // The connection type lives in the global configuration block and would otherwise steer the
    // next test.
    wr_be32(pCfg->raw, kCfgNet1, 0);
    CLK_FakeAutoAdvance(false);
    CmdFixture::TearDown();
  }
  void ScriptRuns() {
    // Records only the program path and reports success without starting anything.
    UI_CmdThreadOps()->run = [](const char* const* argv) { return ran.push_back(argv[0]), 0; };
  }
  // Each row ends in a line feed, so a search finds only text that stands within one row.
  std::string Screen() {
    std::string s;
    for (const std::string& r : Rows(0)) s += r + "\n";
    return s;
  }
  uint32_t saved_model_id_ = 0;
};

TEST_F(cmd_startup, RecordSizeLimitByBrand) {
  const struct {
    uint32_t brand;
    int limit;
  } cases[] = {{4, 5242880}, {5, -1}};
  for (const auto& c : cases) {
    limits.clear();
    sd_->brand_id = c.brand;
    CMD_BootStore(sd_);
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0], c.limit) << "brand " << c.brand;
  }
}

TEST_F(cmd_startup, InitMessageIsShownOnTheMainMonitor) {
  CMD_ShowInitMessage(sd_);
  EXPECT_NE(Screen().find("Initialize Database"), std::string::npos) << Screen();
}

TEST_F(cmd_startup, KeyCheckByModel) {
  ScriptRuns();
  sd_->model_id = 5;
  EXPECT_EQ(CMD_AutoGenKey(sd_), 0);
  EXPECT_EQ(mac_reads, 0) << "model 5 skips the key check";
  const struct {
    uint32_t model;
    const char* script;
  } cases[] = {{6, "/bin/gen-key.sh"}, {7, "/usr/bin/gen-key.sh"}};
  for (const auto& c : cases) {
    ran.clear();
    sd_->model_id = c.model;
    CMD_AutoGenKey(sd_);
    ASSERT_FALSE(ran.empty());
    // Only the last program is compared, so others run before the script do not matter.
    EXPECT_EQ(ran.back(), c.script);
  }
  // gpg leaves an agent running for its home folder; it would outlive the test and hold on to that
  // folder.
  testutil::Run({"/usr/bin/env", "gpgconf", "--kill", "all"}, {"GNUPGHOME=" + ROOT_Path("/mtd1/.gnupg")});
}

TEST_F(cmd_startup, ConnectionTypeWirelessDoesNothingAndLogsNothing) {
  wr_be32(pCfg->raw, kCfgNet1, 0x20);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CMD_AutoNetworkConnect(sd_), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(cmd_startup, MobileInternetGivesUpAfterTheFortyFifthQuery) {
  wr_be32(pCfg->raw, kCfgNet1, 0x100);
  // The waits between queries pass on the pinned clock instead of in real time.
  CLK_FakeAutoAdvance(true);
  EXPECT_EQ(CMD_AutoNetworkConnect(sd_), -1);
  EXPECT_EQ(ppp_queries, kMobileQueries);
  EXPECT_NE(Screen().find("Fail to start mobile internet"), std::string::npos) << Screen();
}

TEST_F(cmd_startup, PppoeWithoutTheAutomaticBitSkipsTheDiskCheck) {
  wr_be32(pCfg->raw, kCfgNet1, 0x2);
  EXPECT_EQ(CMD_AutoNetworkConnect(sd_), -1);
}

TEST_F(cmd_startup, PppoeStartGivesTheScriptsTheConfiguredAccount) {
  wr_be32(pCfg->raw, kCfgNet1, 0x2 | kNet1AutoConnect);
  memset(pCfg->raw + kCfgPppoeUser, 0, 48);
  // Copied without a terminator; the zeros written just before end the name after its 16
  // characters.
  memcpy(pCfg->raw + kCfgPppoeUser, "home@isp.example", 16);
  memcpy(pCfg->raw + kCfgPppoePassword, "s3cret", 6);
  wr_be16(pCfg->raw, kCfgPppoeIdle, 0);
  CLK_FakeAutoAdvance(true);
  EXPECT_EQ(CMD_AutoNetworkConnect(sd_), 0) << "the board answers adsl-start with 0";
  const std::string conf = testutil::ReadFile(ROOT_Path("/mtd1/pppoe.conf"));
  EXPECT_EQ(conf.rfind("ETH=eth0\nUSER=home@isp.example\n", 0), 0u) << conf;
  // The last 12 characters are the line feed, "IDLE_TIME=" and the 0, so anything after the digit
  // would shift them.
  EXPECT_EQ(conf.substr(conf.size() - 12), "\nIDLE_TIME=0") << "no line feed after the last line";
  // The password belongs in chap-secrets alone, which the next check looks for.
  EXPECT_EQ(conf.find("s3cret"), std::string::npos);
  EXPECT_NE(testutil::ReadFile(ROOT_Path("/etc/ppp/chap-secrets")).find("'home@isp.example'     PPPoE     's3cret'"),
            std::string::npos);
  memset(pCfg->raw + kCfgPppoeUser, 0, 48);
}

TEST_F(cmd_startup, DiskNoticeTexts) {
  char t[512];
  sd_->brand_id = 14;
  // The counts stand in the order fatal, wrong format, failed format; the fourth one alone yields
  // no text. Brand 14 has its own capital wording.
  CMD_DiskNoticeText(sd_, {2, 0, 0, 0}, t, sizeof t);
  EXPECT_EQ(std::string(t).rfind("2 DISK(S) CANNOT BE REPAIRED DUE TO FATAL ERRORS\n", 0), 0u) << t;
  sd_->brand_id = 0;
  CMD_DiskNoticeText(sd_, {0, 1, 1, 0}, t, sizeof t);
  const std::string s = t;
  EXPECT_EQ(s.rfind("1 disk(s) with wrong data format!", 0), 0u) << s;
  EXPECT_NE(s.find("Unable to format 1 disk(s)!"), std::string::npos) << s;
  CMD_DiskNoticeText(sd_, {0, 0, 0, 1}, t, sizeof t);
  EXPECT_STREQ(t, "");
}

TEST_F(cmd_startup, DiskCheckCountsFatalWrongAndFailedFormats) {
  sd_->disk_cnt = 3;
  for (int i = 0; i < 3; ++i) {
    tDiskListRow& r = sd_->disk_list[i];
    r = tDiskListRow{};
    r.kind = 'I';
    r.mounted = 'N';
    snprintf(r.device_name, sizeof r.device_name, "/dev/sd%c", 'a' + i);
  }
  // sda fatal, sdb of a wrong format, sdc valid but neither mountable nor formattable.
  UI_CmdThreadOps()->mount_valid_check = [](const char* dev) {
    // The check is asked about the first partition, not the disk: row 0 holds /dev/sda, and the
    // question is for /dev/sda1.
    return !strcmp(dev, "/dev/sda1") ? -4 : !strcmp(dev, "/dev/sdb1") ? -1 : 0;
  };
  // Mounting fails first and formatting after it, and only the two together make sdc count as a
  // failed format.
  UI_CmdThreadOps()->add_dev_to_mt = [](const char*) { return -1; };
  UI_CmdThreadOps()->format_hd = [](tDiskListRow*) { return -1; };
  CLK_FakeAutoAdvance(true);
  tDiskCheckCounts c{};
  EXPECT_EQ(CMD_CheckDisks(sd_, &c), 1);
  EXPECT_EQ(c.fatal, 1);
  EXPECT_EQ(c.wrong_format, 1);
  EXPECT_EQ(c.format_failed, 1);
  // The fatal disk is also marked in its own row, by the top bit of status.
  EXPECT_TRUE(sd_->disk_list[0].status & static_cast<int32_t>(0x80000000u));
}

TEST_F(cmd_startup, BurnInWithoutAUsableDiskCompletes) {
  sd_->burn_in = 3;
  sd_->disk_cnt = 0;
  EXPECT_EQ(CMD_BurnInDisks(sd_, 0), -1);
}

// With real gpg: the keyring lives under the root; a key named by the MAC
// means nothing is made.
TEST_F(cmd_startup, RealGpgKeyNamedByTheMacIsKept) {
  sd_->model_id = 6;
  const std::string gnupg = ROOT_Path("/mtd1/.gnupg");
  fs::create_directories(gnupg);
  // gpg expects its home folder to be closed to other users and warns if it is not.
  fs::permissions(gnupg, fs::perms::owner_all, fs::perm_options::replace);
  const std::vector<std::string> env = {"GNUPGHOME=" + gnupg};
  // Batch mode with an empty passphrase keeps gpg from prompting, which would stall the test.
  ASSERT_EQ(testutil::Run({"/usr/bin/env", "gpg", "--batch", "--passphrase", "", "--quick-generate-key", "0A1B2C3D4E5F", "ed25519",
                           "default", "never"},
                          env)
                .exit_code,
            0);
  // Installed after the key exists, so that any attempt to make another one would show up in ran.
  ScriptRuns();
  EXPECT_EQ(CMD_AutoGenKey(sd_), 1);
  EXPECT_TRUE(ran.empty()) << "no key made";
  EXPECT_TRUE(fs::exists(gnupg));
  testutil::Run({"/usr/bin/env", "gpgconf", "--kill", "all"}, env);
}

// A missing key: the old keyring goes into a private folder and the
// stand-in script makes the key.
TEST_F(cmd_startup, RealGpgMissingKeyRunsTheScriptAndKeepsTheOldKeyringPrivately) {
  // ScriptRuns is not called here, so the run hook stays at its default and the script really
  // executes.
  sd_->model_id = 6;
  const std::string gnupg = ROOT_Path("/mtd1/.gnupg");
  fs::create_directories(gnupg);
  fs::permissions(gnupg, fs::perms::owner_all, fs::perm_options::replace);
  testutil::WriteFile(gnupg + "/old.kbx", "old keyring");
  fs::permissions(gnupg + "/old.kbx", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const std::string script = ROOT_Path("/bin/gen-key.sh");
  fs::create_directories(fs::path(script).parent_path());
  // The marker goes to $HOME, so finding it under /mtd1 proves both that the script ran and which
  // HOME it was given.
  testutil::WriteFile(script, "#!/bin/sh\necho made > \"$HOME/key.made\"\n");
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_EQ(CMD_AutoGenKey(sd_), 1);
  EXPECT_TRUE(fs::exists(ROOT_Path("/mtd1/key.made"))) << "the stand-in script ran with the board's HOME";
  EXPECT_FALSE(fs::exists(gnupg + "/old.kbx")) << "the old folder is removed";
  int kept = 0;
  for (const auto& e : fs::directory_iterator(ROOT_Path("/tmp"))) {
    if (e.path().filename().string().rfind("gnupg.", 0) != 0) continue;
    struct stat st {};
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(fs::exists(e.path() / "old.kbx"));
    ASSERT_EQ(stat((e.path() / "old.kbx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "file modes kept";
    ++kept;
  }
  // Without this count the loop would pass even if no backup folder had been made; more than one
  // would be wrong too.
  EXPECT_EQ(kept, 1);
  testutil::Run({"/usr/bin/env", "gpgconf", "--kill", "all"}, {"GNUPGHOME=" + gnupg});
}

}  // namespace
