// Firmware uploads through curl on a real server: parts checked by md5sum
// digests and merged, a pack made with tar unpacked and checked, the stage
// page between parts, and the refusals that end an upload.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "board/upgrade_info.h"
#include "web/rmt_upgrade.h"
#include "web_session_fixture.h"

namespace upgrade_test {

using namespace webtest;

struct RunCall {
  int calls = 0, mon = -1, via_net = -1, index = -1, brand = -1;
  StateDesc* sd = nullptr;
} g_run;
int FakeRun(int mon, int via_net, int index, int brand_id, StateDesc* sd) {
  g_run = {g_run.calls + 1, mon, via_net, index, brand_id, sd};
  return 0;
}

const char kPkg[] = "hx930-0000000000003800.tgz";

class upgrade : public SessionServer {
 protected:
  void SetUp() override {
    SessionServer::SetUp();
    tUpgradeInfo info;
    UPG_BuildInfo(0x20, 5, &info);
    SetUpgradeInfo(&info);
    g_run = {};
    RMT_UpgradeOps()->RunUpgrade = FakeRun;
    port_ = Serve();
    sd_->model_id = 96;
    sd_->brand_id = 5;
    work_ = root_.path() + "/work";
    std::filesystem::create_directories(work_);
  }
  void TearDown() override {
    SessionServer::TearDown();
    RMT_ResetUpgradeOps();
    RMT_ResetUpload(nullptr);
    RMT_ClearUpgradeStages();
  }
  std::string Sh(const std::string& cmd) {
    const testutil::RunResult r = testutil::Run({"/bin/sh", "-c", "cd '" + work_ + "' && " + cmd});
    EXPECT_EQ(r.exit_code, 0) << cmd << ": " << r.err;
    return r.out;
  }
  std::string Md5Of(const std::string& file) { return Sh("md5sum " + file).substr(0, 32); }
  // A pack: the package with its digest file, plus extra files (name, bytes).
  std::string Pack(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    testutil::WriteFile(work_ + "/" + kPkg, std::string(3000, 'p'));
    Sh(std::string("md5sum ") + kPkg + " > " + kPkg + ".md5");
    std::string list = std::string(kPkg) + " " + kPkg + ".md5";
    for (const auto& [n, bytes] : extra) {
      testutil::WriteFile(work_ + "/" + n, bytes);
      list += " " + n;
    }
    Sh("tar -cf pack.tar " + list);
    return work_ + "/pack.tar";
  }
  SessReply Part(const std::string& file, const std::vector<std::string>& fields, const std::string& user = "admin",
                 const std::string& pw = "PW", const std::string& query = "") {
    std::vector<std::string> args = {"--digest", "-u", user + ":" + pw, "-F", "upd_file=@" + file};
    for (const std::string& f : fields) args.insert(args.end(), {"-F", f});
    return Curl("/auth/upgrade.set" + query, args);
  }
  bool Exists(const std::string& board) { return std::filesystem::exists(root_.path() + board); }
  std::string work_;
};

TEST_F(upgrade, ThreePartsMergeUnpackAndRun) {
  const std::string pack = Pack();
  Sh("split -n 3 -d pack.tar p");
  const std::string amd5 = Md5Of("pack.tar");
  for (int n = 1; n <= 3; ++n) {
    const std::string p = work_ + "/p0" + std::to_string(n - 1);
    const SessReply r = Part(p, {"multi=1", "total=3", "current=" + std::to_string(n), "amd5=" + amd5,
                                 "cmd5=" + Md5Of("p0" + std::to_string(n - 1))});
    ASSERT_EQ(r.code, 200);
    if (n < 3) {
      EXPECT_EQ(r.body, "<HTML><BODY>\r\n\r\nSuccessful upload file [" + std::to_string(n) +
                            "/3]<br></BODY></HTML>\r\n\r\n");
      EXPECT_TRUE(Exists("/upgrade/net/merge"));
      const std::string status = Curl("/UpgradeStatus.get").body;
      EXPECT_NE(status.find("<p>File(" + std::to_string(n) + "/3)Uploaded - In Progress</p>\r\n"),
                std::string::npos)
          << status;
    } else {
      EXPECT_EQ(r.body, "") << r.body;
    }
  }
  EXPECT_EQ(g_run.calls, 1);
  EXPECT_EQ(g_run.mon, sd_->cur_mon);
  EXPECT_EQ(g_run.via_net, 1);  // model 96
  EXPECT_EQ(g_run.index, 0);
  EXPECT_EQ(g_run.brand, 5);
  EXPECT_EQ(g_run.sd, sd_);
  EXPECT_TRUE(Exists(std::string("/upgrade/net/") + kPkg));
  EXPECT_FALSE(Exists("/upgrade/net/merge"));
  const std::string status = Curl("/UpgradeStatus.get").body;
  EXPECT_EQ(status,
            "<HTML><BODY>\r\n\r\n<p>File Uploaded - Successful</p>\r\n<p>File Decompression - Successful</p>\r\n"
            "<p>Verify Upgrade File Level 1 - Successful</p>\r\n<p>Verify Upgrade File Level 2 - Successful</p>\r\n"
            "<p>Upgrading - Successful</p>\r\n</BODY></HTML>\r\n\r\n");
}

TEST_F(upgrade, RefusedPartsEndTheUpload) {
  Pack();
  Sh("split -n 3 -d pack.tar p");
  const std::string amd5 = Md5Of("pack.tar"), m0 = Md5Of("p00"), m1 = Md5Of("p01"), m2 = Md5Of("p02");
  const std::string mismatch = "Error: Form value not match<br>";
  const std::string too_large = "Error: Estimated upload file too large<br>";
  struct {
    const char* name;
    std::string file;
    std::vector<std::string> fields;
    std::vector<std::string> answers;
  } cases[] = {
      {"part 3 before 2", "p02", {"total=3", "current=3", "amd5=" + amd5, "cmd5=" + m2}, {mismatch}},
      {"wrong cmd5", "p01", {"total=3", "current=2", "amd5=" + amd5, "cmd5=" + m0}, {"Package md5 not matched"}},
      {"total 111", "p01", {"total=111", "current=1", "amd5=" + amd5, "cmd5=" + m1}, {too_large, mismatch}},
      {"total 8192", "p01", {"total=8192", "current=1", "amd5=" + amd5, "cmd5=" + m1}, {too_large, mismatch}},
      {"total 0", "p01", {"total=0", "current=1", "amd5=" + amd5, "cmd5=" + m1}, {too_large, mismatch}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Part 1 starts an upload unless the case itself is a first part.
    if (std::string(c.name).rfind("total", 0) != 0) {
      ASSERT_NE(Part(work_ + "/p00", {"multi=1", "total=3", "current=1", "amd5=" + amd5, "cmd5=" + m0})
                    .body.find("[1/3]"),
                std::string::npos);
    }
    std::vector<std::string> f = {"multi=1"};
    f.insert(f.end(), c.fields.begin(), c.fields.end());
    const SessReply r = Part(work_ + "/" + c.file, f);
    for (const std::string& a : c.answers) EXPECT_NE(r.body.find(a), std::string::npos) << r.body;
    EXPECT_FALSE(Exists("/upgrade/net/merge"));
    // The upload starts over: part 2 alone is refused.
    EXPECT_NE(Part(work_ + "/p01", {"multi=1", "total=3", "current=2", "amd5=" + amd5, "cmd5=" + m1})
                  .body.find(mismatch),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(root_.path() + "/upgrade/net"));
  }
  EXPECT_EQ(g_run.calls, 0);
}

TEST_F(upgrade, UserBelowAdminGets403AndEndsTheUpload) {
  Pack();
  Sh("split -n 2 -d pack.tar p");
  const std::string amd5 = Md5Of("pack.tar");
  ASSERT_NE(Part(work_ + "/p00", {"multi=1", "total=2", "current=1", "amd5=" + amd5, "cmd5=" + Md5Of("p00")})
                .body.find("[1/2]"),
            std::string::npos);
  EXPECT_EQ(Part(work_ + "/p01", {"multi=1", "total=2", "current=2", "amd5=" + amd5, "cmd5=" + Md5Of("p01")},
                 "guest", "GPW")
                .code,
            403);
  EXPECT_FALSE(Exists("/upgrade/net/merge"));
  EXPECT_TRUE(std::filesystem::is_empty(root_.path() + "/upgrade/net"));
}

TEST_F(upgrade, PackMembersStayInTheUnpackFolder) {
  Pack();
  // Members with a climbing and an absolute name, made exactly as named.
  testutil::Run({"/usr/bin/python3", "-c",
                 "import tarfile,io,sys\n"
                 "t=tarfile.open(sys.argv[1],'w')\n"
                 "for n in ['../x','/x','../../y']:\n"
                 "  i=tarfile.TarInfo(n); d=b'evil'; i.size=len(d); t.addfile(i,io.BytesIO(d))\n"
                 "t.close()\n",
                 work_ + "/evil.tar"});
  const SessReply r = Part(work_ + "/evil.tar", {"multi=0"});
  EXPECT_EQ(r.code, 200);
  for (const char* p : {"/upgrade/x", "/x", "/y", "/upgrade/net/x"}) EXPECT_FALSE(Exists(p)) << p;
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/../x"));
  EXPECT_EQ(g_run.calls, 0);
}

TEST_F(upgrade, BadComponentDigestFailsLevelTwo) {
  testutil::WriteFile(work_ + "/hx930-app.ppc", "component");
  Pack({{"hx930-app.ppc.md5", std::string(32, '0') + "  hx930-app.ppc\n"}, {"hx930-app.ppc", "component"}});
  const SessReply r = Part(work_ + "/pack.tar", {"multi=0"});
  EXPECT_NE(r.body.find("<p>Verify Upgrade Pack(Level 2) - Failed</p>"), std::string::npos) << r.body;
  EXPECT_NE(Curl("/UpgradeStatus.get").body.find("<p>Verify Upgrade File Level 2 - Failed</p>"), std::string::npos);
  EXPECT_EQ(g_run.calls, 0);
}

TEST_F(upgrade, QueryCannotNameThePartFile) {
  testutil::WriteFile(root_.path() + "/mtd0/config_data", "stored settings");
  const std::string digest = Md5("stored settings");
  testutil::WriteFile(work_ + "/one", "x");
  const SessReply r = Part(work_ + "/one", {"multi=1", "total=1", "current=1", "amd5=" + digest, "cmd5=" + digest},
                           "admin", "PW", "?upd_file:FILENAME=/mtd0/config_data");
  EXPECT_NE(r.body.find("Error: Package md5 not matched<br>"), std::string::npos) << r.body;
  EXPECT_EQ(ReadFile(root_.path() + "/mtd0/config_data"), "stored settings");
  EXPECT_EQ(g_run.calls, 0);
}

TEST_F(upgrade, OneFileKeepsTheNewestUpload) {
  testutil::WriteFile(root_.path() + "/upgrade/net/old", "a");
  struct timespec t[2] = {{1000, 0}, {1000, 0}};
  utimensat(AT_FDCWD, (root_.path() + "/upgrade/net/old").c_str(), t, 0);
  testutil::WriteFile(root_.path() + "/upgrade/net/new", "b");
  mkdir((root_.path() + "/upgrade/net/lost+found").c_str(), 0755);
  char path[256];
  EXPECT_EQ(RMT_GetUploadFileName(path), 2);
  EXPECT_STREQ(path, "/upgrade/net/new");
  EXPECT_FALSE(Exists("/upgrade/net/old"));
  EXPECT_TRUE(Exists("/upgrade/net/lost+found"));
}

TEST_F(upgrade, UploadFormPageAndAdminOnly) {
  const SessReply r = Curl("/auth/UploadUpgFile.set?amd5=ab12%22x&total=3&current=1", {"--digest", "-u", "admin:PW"});
  EXPECT_EQ(r.code, 200);
  EXPECT_NE(r.body.find("action=\"/auth/upgrade.set\""), std::string::npos);
  EXPECT_NE(r.body.find("name=\"amd5\" value=\"ab12\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("name=\"total\" value=\"3\""), std::string::npos);
  EXPECT_NE(r.body.find("Remote Upgrade Pack"), std::string::npos);
  EXPECT_EQ(Curl("/auth/UploadUpgFile.set", {"--digest", "-u", "guest:GPW"}).code, 403);
}

}  // namespace upgrade_test
