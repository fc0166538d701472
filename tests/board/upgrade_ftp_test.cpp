/*
 * Runs the network upgrade against a real FTP server on the loopback address, inside a test
 * network namespace. SetUp builds the board root with a recording wget, and StartPeer launches the
 * server and stores its address and account in the upgrade settings. The tests then let
 * search_updfile_ftp fetch a package into "/upgrade/net", and some go on to NetUpgrade, which
 * applies it. Timeouts are tested by holding the server's listing while the fake clock is moved.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>

#include "board/upgrade_pack.h"
#include "common/clock.h"
#include "output_tap.h"
#include "upgrade_fixture.h"

namespace {

// An FTP peer (Debian's python3-pyftpdlib) whose listing can be held: with a hold file named, the first
// listing writes it and waits for the go file, so a test can move the
// pinned clock while the download is under way.
const char kFtpPeer[] = R"PY(
import os, sys, time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
port, root, user, pw, held, go, ready = sys.argv[1:8]
class Held(FTPHandler):
    def hold(self):
        if held != "-" and not os.path.exists(go):
            open(held, "w").close()
            while not os.path.exists(go):
                time.sleep(0.005)
    def ftp_LIST(self, path):
        self.hold()
        return FTPHandler.ftp_LIST(self, path)
    def ftp_NLST(self, path):
        self.hold()
        return FTPHandler.ftp_NLST(self, path)
auth = DummyAuthorizer()
auth.add_user(user, pw, root, perm="elr")
Held.authorizer = auth
server = FTPServer(("127.0.0.1", int(port)), Held)
open(ready, "w").close()
server.serve_forever()
)PY";

// The 16 version characters are four groups of four: root file system 0101, kernel 0202, web files
// 0303 and application 3700, as in the component names packed below.
constexpr const char* kPkg = "hx930-0101020203033700.tgz";
// Distinctive enough that a plain text search for it in logs and arguments gives no chance hits.
constexpr const char* kPwd = "Pw-s3cret9";

class upgrade_ftp : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    // Skipping leaves root_ and peer_ empty. TearDown still runs then, and resetting an empty
    // pointer does nothing.
    if (!why.empty()) GTEST_SKIP() << why;
    root_ = std::make_unique<UpgradeRoot>();
    r_ = root_->path();
    // "fw" is the folder named in the settings and "upd_930s" the update folder looked for below
    // it.
    files_ = r_ + "/work/ftp/fw/upd_930s";
    testutil::Sh("mkdir -p " + UpgradeRoot::q(files_));
    // A wget under the root that notes its argv and the account file it is
    // handed before it runs the real one.
    testutil::Sh("mkdir -p " + UpgradeRoot::q(r_ + "/bin"));
    testutil::WriteFile(r_ + "/bin/wget",
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + r_ + "/work/wget.argv'\n"
                        "stat -c %a \"$WGETRC\" > '" + r_ + "/work/wgetrc.mode'\nexec /usr/bin/wget \"$@\"\n");
    chmod((r_ + "/bin/wget").c_str(), 0755);
    testutil::WriteFile(r_ + "/work/peer.py", kFtpPeer);
  }
  void TearDown() override {
    // The server serves files from the root and writes its flag files there, so it is stopped
    // before the root goes away.
    peer_.reset();
    root_.reset();
  }
  void StartPeer(bool hold) {
    const int port = testutil::FreeTcpPort();
    peer_ = std::make_unique<testutil::Peer>(std::vector<std::string>{
        "/usr/bin/python3", r_ + "/work/peer.py", std::to_string(port), r_ + "/work/ftp", "dvr", kPwd,
        hold ? r_ + "/work/held" : "-", r_ + "/work/go", r_ + "/work/ready"});
    // The peer writes the ready file after its listening socket is set up, so waiting for it keeps
    // the first connection from being refused.
    ASSERT_TRUE(testutil::WaitUntil([&] { return UpgradeRoot::exists(r_ + "/work/ready"); }));
    tUpgradeInfo info;
    UPG_BuildInfo(0x20, 5, &info);
    snprintf(info.ftp_server, sizeof(info.ftp_server), "127.0.0.1:%d", port);
    snprintf(info.ftp_folder, sizeof(info.ftp_folder), "fw");
    snprintf(info.ftp_user, sizeof(info.ftp_user), "dvr");
    snprintf(info.ftp_pwd, sizeof(info.ftp_pwd), "%s", kPwd);
    SetUpgradeInfo(&info);
  }
  // search_updfile_ftp while the listing is held and the clock moves by s.
  int SearchTaking(int s) {
    int rc = 99;
    char ver[kUpgVerLen];
    // With automatic advance off, the time that passes during the search is the s seconds added
    // below.
    CLK_FakeAutoAdvance(false);
    // The search blocks while the listing is held, so it needs its own thread for this one to move
    // the clock.
    std::thread t([&] { rc = search_updfile_ftp(ver, 16); });
    // Waits until the listing has begun, so that the clock step falls inside the download and not
    // before it.
    EXPECT_TRUE(testutil::WaitUntil([&] { return UpgradeRoot::exists(r_ + "/work/held"); }));
    CLK_FakeAdvance(static_cast<int64_t>(s) * 1000000000);
    testutil::WriteFile(r_ + "/work/go", "");
    // rc is written by the other thread and may be read after the join. 99 is a value that none of
    // the tests expect.
    t.join();
    CLK_FakeAutoAdvance(true);
    return rc;
  }
  std::unique_ptr<UpgradeRoot> root_;
  std::unique_ptr<testutil::Peer> peer_;
  std::string r_, files_;
};

TEST_F(upgrade_ftp, FindsThePackageAndKeepsTheAccountOffEveryLine) {
  OutputTap tap;
  root_->package(files_, kPkg,
                 {{"hx930-0101.rfs", std::string(3000, 'r')}, {"hx930-3700.ppc", "application"},
                  {"hx930-0202.ker", std::string(2000, 'k')}, {"hx930-0303.ocx", root_->web_files("ftp page")}});
  StartPeer(false);
  // One byte more than the version and zeroed, so the text ends even if the search writes just the
  // 16 characters.
  char ver[kUpgVerLen + 1] = {};
  ASSERT_EQ(search_updfile_ftp(ver, 16), 1);
  EXPECT_EQ(std::string(ver, kUpgVerLen), "0101020203033700");
  EXPECT_TRUE(UpgradeRoot::exists(r_ + "/upgrade/net/" + kPkg));
  // The password is nowhere but in the server's account.
  const std::string argv = testutil::ReadFile(r_ + "/work/wget.argv");
  EXPECT_NE(argv.find("ftp://127.0.0.1:"), std::string::npos) << argv;
  EXPECT_NE(argv.find("/fw/upd_930s/hx930-*"), std::string::npos) << argv;
  EXPECT_EQ(argv.find(kPwd), std::string::npos) << argv;
  EXPECT_EQ(argv.find("dvr@"), std::string::npos) << argv;
  // The account reaches wget in the file named by WGETRC, which its owner alone may read and
  // write. The listing of "/tmp" below checks that no such file is left behind.
  EXPECT_EQ(testutil::ReadFile(r_ + "/work/wgetrc.mode"), "600\n");
  EXPECT_EQ(root_->journal().find(kPwd), std::string::npos);
  EXPECT_EQ(tap.Text().find(kPwd), std::string::npos);
  EXPECT_EQ(testutil::Run({"/bin/sh", "-c", "ls -a " + UpgradeRoot::q(r_ + "/tmp") + " | grep upg"}).out, "");
  // And it applies.
  EXPECT_EQ(NetUpgrade(0), 0);
  EXPECT_EQ(testutil::ReadFile(r_ + "/mtd0/hx930-embed.bz2"), "application");
  EXPECT_EQ(testutil::ReadFile(r_ + "/mtd1/web/index.html"), "ftp page");
}

TEST_F(upgrade_ftp, WrongDigestIsRefused) {
  root_->package(files_, kPkg, {{"hx930-3700.ppc", "application"}});
  // Replaces the companion after packing with a well-formed digest that does not match. The search
  // returns -1, and NetUpgrade then has nothing accepted to apply.
  testutil::WriteFile(files_ + "/" + kPkg + ".md5", "0123456789abcdef0123456789abcdef  " + std::string(kPkg) + "\n");
  StartPeer(false);
  char ver[kUpgVerLen];
  EXPECT_EQ(search_updfile_ftp(ver, 16), -1);
  EXPECT_EQ(NetUpgrade(0), -1);
}

TEST_F(upgrade_ftp, SlowEmptyDownloadTimesOutSlowFoundOneDoesNot) {
  StartPeer(true);
  // The server folder holds no package yet, so 28 seconds end in the timeout result -2, and the
  // network folder must be unmounted again.
  EXPECT_EQ(SearchTaking(28), -2);
  EXPECT_EQ(testutil::ReadFile(r_ + "/proc/mounts").find("/upgrade/net"), std::string::npos);
  root_->package(files_, kPkg, {{"hx930-3700.ppc", "application"}});
  // Both flag files have to go. A leftover go file would switch the hold off, and a leftover held
  // file would let SearchTaking move the clock too early.
  unlink((r_ + "/work/go").c_str());
  unlink((r_ + "/work/held").c_str());
  // 40 seconds is longer than the wait that timed out above, yet a package that is found still
  // counts as a success.
  EXPECT_EQ(SearchTaking(40), 1);
}

}  // namespace
