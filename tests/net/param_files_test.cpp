// The parameter files under "/mtd1", the PPPoE scripts' configuration and
// the secrets files pppd reads, and the PPPoE start and stop through the
// stand-in board's answers.
#include "net/net_setting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "net/ddns.h"
#include "net/dial.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

// Tests change the running configuration in place through pCfg->raw, which outlives each of them.
// The whole block is saved before and put back after, so no field leaks into the next test.
class param_files : public ::testing::Test {
 protected:
  void SetUp() override { memcpy(saved_, pCfg->raw, sizeof saved_); }
  void TearDown() override { memcpy(pCfg->raw, saved_, sizeof saved_); }
  std::string Read(const std::string& board_path) { return testutil::ReadFile(root_.path() + board_path); }
  // Permission bits without the file type. A missing file gives 0, so a comparison with 0600 also
  // proves that the file exists. Links are followed.
  mode_t Mode(const std::string& board_path) {
    struct stat st {};
    return stat((root_.path() + board_path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Appends to the settings already there, then reloads them so that the new line takes effect on
  // the board.
  void Setting(const std::string& line) {
    ASSERT_TRUE(testutil::WriteFile(root_.path() + "/board/settings", Read("/board/settings") + line + "\n"));
    SIM_ReloadSettings();
  }
  // Counts whole-line matches over the entire journal, not just those since the last call.
  int Journaled(const std::string& line) {
    const std::vector<std::string> j = SIM_JournalLines();
    return static_cast<int>(std::count(j.begin(), j.end(), line));
  }
  // Fills a fixed-width field: cleared first so no tail of an older value stays, then at most cap
  // bytes. A value as long as the field leaves no NUL at its end.
  void Text(size_t off, size_t cap, const char* value) {
    memset(pCfg->raw + off, 0, cap);
    memcpy(pCfg->raw + off, value, strnlen(value, cap));
  }
  testutil::TempRoot root_;
  uint8_t saved_[kDVRConfigSize];
};

// The password is a marker that the configuration test searches for, to show that it stays out of
// pppoe.conf.
tPppoeParms Account(const char* user, int idle) {
  tPppoeParms p{};
  snprintf(p.username, sizeof p.username, "%s", user);
  snprintf(p.password, sizeof p.password, "%s", "never-written");
  p.max_pppoe_idletime = idle;
  return p;
}

TEST_F(param_files, DdnsRecordBytesAndShortFiles) {
  tDdnsParms rec{};
  snprintf(rec.host, sizeof rec.host, "%s", "unit7");
  // Copies no NUL; the zeroed record supplies it.
  memcpy(rec.host + kDdnsLoginAt, "login", 5);
  // 8080 is 0x1F90 and must appear in the file as 1f 90, high byte first whatever the host's
  // order. The state -1 becomes the single byte ff.
  rec.port = 8080;
  rec.activate = 1;
  rec.reg_state = -1;
  rec.update_time = 0x01020304;
  ASSERT_EQ(save_ddns_parms(&rec), 0);
  EXPECT_EQ(Mode("/mtd1/ddns_parms"), 0600u);
  EXPECT_EQ(testutil::Hex(Read("/mtd1/ddns_parms").data(), 56),
            "756e6974370000000000000000000000"  // "unit7"
            "6c6f67696e000000000000000000000000000000000000000000000000000000"  // the login name at 16
            "1f9001ff01020304");  // port, activate, state, time
  tDdnsParms back;
  ASSERT_EQ(get_ddns_parms(&back), 0);
  EXPECT_EQ(memcmp(&back, &rec, sizeof rec), 0);
  EXPECT_EQ(load_ddns_status(), 0);

  // The two names take 48 bytes and the port two, so a cut at 50 keeps those and loses activate,
  // state and time.
  ASSERT_EQ(truncate((root_.path() + "/mtd1/ddns_parms").c_str(), 50), 0);
  // Filled with a non-zero pattern so that zeros found afterwards must come from get_ddns_parms
  // itself.
  memset(&back, 0xAA, sizeof back);
  EXPECT_EQ(get_ddns_parms(&back), -1);
  EXPECT_EQ(memcmp(&back, &rec, 50), 0) << "the bytes read";
  EXPECT_EQ(back.update_time, 0) << "the rest cleared";

  // With no file at all the caller's record is still cleared, and the status load fails too.
  ASSERT_EQ(unlink((root_.path() + "/mtd1/ddns_parms").c_str()), 0);
  memset(&back, 0xAA, sizeof back);
  EXPECT_EQ(get_ddns_parms(&back), -1);
  EXPECT_EQ(back.port, 0);
  EXPECT_EQ(load_ddns_status(), -1);
}

TEST_F(param_files, PppoeConfigurationIsALinkToFlash) {
  ASSERT_TRUE(testutil::WriteFile(root_.path() + "/etc/ppp/pppoe.conf", "stale\n"));
  EXPECT_EQ(save_pppoe_parms(nullptr), -1);
  const tPppoeParms p = Account("home@isp.example", 0);
  ASSERT_EQ(save_pppoe_parms(&p), 0);
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report the regular file in flash.
  ASSERT_EQ(lstat((root_.path() + "/etc/ppp/pppoe.conf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a regular file is replaced by the link";
  const std::string golden =
      "ETH=eth0\nUSER=home@isp.example\nDEMAND=no\nDNSTYPE=SERVER\nPEERDNS=yes\nDNS1=\nDNS2=\n"
      "DEFAULTROUTE=yes\nCONNECT_TIMEOUT=30\nCONNECT_POLL=2\nACNAME=\nSERVICENAME=\nPING=\".\"\n"
      "CF_BASE=`basename $CONFIG`\nPIDFILE=\"/var/run/$CF_BASE-adsl.pid\"\nSYNCHRONOUS=no\nCLAMPMSS=1412\n"
      "LCP_INTERVAL=20\nLCP_FAILURE=3\nPPPOE_TIMEOUT=80\nFIREWALL=NONE\nLINUX_PLUGIN=\nPPPOE_EXTRA=\n"
      "PPPD_EXTRA=\nIDLE_TIME=0";
  // The text ends without a newline after IDLE_TIME, whose 0 is the idle time given to Account().
  EXPECT_EQ(Read("/mtd1/pppoe.conf"), golden);
  EXPECT_EQ(Read("/etc/ppp/pppoe.conf"), golden);
  EXPECT_EQ(Mode("/mtd1/pppoe.conf"), 0600u);
  EXPECT_EQ(Read("/mtd1/pppoe.conf").find("never-written"), std::string::npos);
}

// Plain names are written bare and others in single quotes, where a quote inside becomes '\'' so
// the shell still reads one word. The cases depend on their order: the name with a line end is
// refused, and the file must still hold the name from the case before it.
TEST_F(param_files, PppoeUserNamesStayOneWordOfText) {
  struct Case {
    const char* user;
    int rc;
    const char* line;  // the USER line, or what stays
  } cases[] = {
      {"a.b-c+d_e@f9", 0, "USER=a.b-c+d_e@f9\n"},
      {"a'b", 0, "USER='a'\\''b'\n"},
      {"x $(reboot)", 0, "USER='x $(reboot)'\n"},
      {"evil\nDEMAND=yes", -1, "USER='x $(reboot)'\n"},
  };
  for (const Case& c : cases) {
    const tPppoeParms p = Account(c.user, 5);
    EXPECT_EQ(save_pppoe_parms(&p), c.rc) << c.user;
    EXPECT_NE(Read("/mtd1/pppoe.conf").find(c.line), std::string::npos) << c.user;
    // Holds for all the cases, though each has an idle time of 5: neither that nor an injected
    // line may turn demand dialing on.
    EXPECT_EQ(Read("/mtd1/pppoe.conf").find("DEMAND=yes"), std::string::npos);
  }
}

TEST_F(param_files, SecretsFilesFromTheRunningConfiguration) {
  Text(kCfgDialInUser, 32, "in");
  // The field holds p'q\r with a real backslash. In the secrets files both the quote and the
  // backslash gain a backslash in front.
  Text(kCfgDialInPassword, 16, "p'q\\r");
  Text(kCfgDialOutUser, 32, "out");
  Text(kCfgDialOutPassword, 16, "pw2");
  Text(kCfgPppoeUser, 32, "home@isp");
  // Sixteen characters fill the field, so the writer must stop at the field's width; reading on to
  // a NUL would run into the next field.
  Text(kCfgPppoePassword, 16, "0123456789abcdef");  // the whole field, no NUL
  // An empty mobile user does not drop its line: the expected text has 'foo' in its place.
  Text(kCfgMobileUser, 32, "");
  ASSERT_EQ(DIAL_SortPasswdFile(2), 0);
  const std::string golden =
      "'in'     DialIn     'p\\'q\\\\r'      *\n"
      "'out'     DialOut     'pw2'      *\n"
      "'home@isp'     PPPoE     '0123456789abcdef'      *\n"
      "'foo'    MobileInternet     ''      *\n";
  for (const char* f : {"/etc/ppp/pap-secrets", "/etc/ppp/chap-secrets"}) {
    EXPECT_EQ(Read(f), golden) << f;
    EXPECT_EQ(Mode(f), 0600u) << f;
  }
  Text(kCfgMobileUser, 32, "apn");
  // A line end inside a password would split the entry in two, so the call fails before the old
  // file is touched.
  Text(kCfgMobilePassword, 16, "x\ny");
  EXPECT_EQ(DIAL_SortPasswdFile(0), -1);
  EXPECT_EQ(Read("/etc/ppp/pap-secrets"), golden) << "a line end leaves the files";

  // The dial-in file uses the same escaping, but with * where the shared files name the
  // connection.
  tDialInParms in{};
  snprintf(in.username, sizeof in.username, "%s", "u'1");
  snprintf(in.password, sizeof in.password, "%s", "s\\2");
  ASSERT_EQ(save_dialin_parms(&in), 0);
  EXPECT_EQ(Read("/mtd1/pwd_dialin"), "'u\\'1'     *     's\\\\2'      *\n");
  EXPECT_EQ(Mode("/mtd1/pwd_dialin"), 0600u);
  EXPECT_EQ(Mode("/mtd1/dial_in_parms"), 0600u);
  EXPECT_EQ(Read("/mtd1/dial_in_parms").size(), 64u);
}

// A missing dial-out file makes show_parms fail, so that file is saved before the output is
// examined.
TEST_F(param_files, ShowParmsNeverPrintsAPassword) {
  tDialOutParms out{};
  snprintf(out.username, sizeof out.username, "%s", "dialer");
  snprintf(out.password, sizeof out.password, "%s", "hunter2");
  testing::internal::CaptureStdout();
  EXPECT_EQ(show_parms(), -1) << "no dial-out file";
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(save_dialout_parms(&out), 0);
  tPppoeParms p = Account("home", 3);
  snprintf(p.password, sizeof p.password, "%s", "hunter3");
  // The record is written directly, as the first 52 bytes of the struct, because show_parms reads
  // this file and not pppoe.conf.
  ASSERT_TRUE(testutil::WriteFile(root_.path() + "/mtd1/pppoe_parms", std::string(reinterpret_cast<char*>(&p), 52)));
  testing::internal::CaptureStdout();
  EXPECT_EQ(show_parms(), 0);
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("username=dialer  password=***"), std::string::npos) << shown;
  EXPECT_NE(shown.find("username=home  password=***  max_pppoe_idletime=3"), std::string::npos) << shown;
  // The common start of both passwords, so one search covers the dial-out and the PPPoE account.
  EXPECT_EQ(shown.find("hunter"), std::string::npos) << shown;
}

TEST_F(param_files, PppoeStartAndStopThroughTheBoard) {
  EXPECT_EQ(pppoe_start(), 0) << "the board answers exit 0";
  EXPECT_EQ(Journaled("run /usr/sbin/adsl-start"), 1);
  // Nothing in this test wrote the secrets, so pppoe_start must have done it.
  EXPECT_EQ(Mode("/etc/ppp/pap-secrets"), 0600u) << "the secrets come first";
  Setting("answer.adsl-start = 127");
  // The result is the raw wait status, not the exit code: 127 * 256 = 32512.
  EXPECT_EQ(pppoe_start(), 32512);
  EXPECT_EQ(pppoe_stop(), 0);
  // The count covers the whole test, both starts included, and not just the stop above.
  EXPECT_EQ(Journaled("run /usr/sbin/adsl-stop"), 2);
}

}  // namespace
