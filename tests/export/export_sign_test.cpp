// Export signing against Debian's GnuPG: which files are signed and where
// their signatures go, the key file, a wrong passphrase, and that the
// passphrase leaves no trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/debug_print.h"
#include "export/export_sign.h"
#include "hal/root_path.h"
#include "sign_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using signtest::kMac;

// SetUp needs the eth0 address before it makes the unit's key, and skips the test with the reason
// if it cannot have it. gtest runs TearDown even after a skip, and it comes before root_ is
// destroyed, so the agent is stopped while its folder still exists.
class export_sign : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = signtest::EnterEth0();
    if (!why.empty()) GTEST_SKIP() << why;
    signtest::MakeUnitKey();
    // A work tree as the generators leave it.
    for (const char* f : {"/w/NORMAL/[000001].drv", "/w/NORMAL/[000001].kml", "/w/expand", "/w/readme.txt",
                          "/w/a.b.avi", "/w/old.sig", "/w/key.gpg"}) {
      fs::create_directories(fs::path(ROOT_Path(f)).parent_path());
      ASSERT_TRUE(testutil::WriteFile(ROOT_Path(f), std::string("content of ") + f));
    }
  }
  void TearDown() override { signtest::StopAgent(); }
  testutil::TempRoot root_;
};

TEST_F(export_sign, SignsEachFileBesideItselfWithTheUnitKey) {
  int total = EXP_GetTotalFileCount("/w", 1), done = 0;
  // The .drv, the .avi and the file without an extension count; .kml, .txt, .sig and .gpg do not.
  // With 0 as second argument the subfolder NORMAL is left out, which takes the count from 3 to 2.
  EXPECT_EQ(total, 3);
  EXPECT_EQ(EXP_GetTotalFileCount("/w", 0), 2);
  EXPECT_EQ(EXP_GetTotalFileCount("/nowhere", 1), 0);
  ASSERT_EQ(EXP_SignDir(2, "/w", 1, &total, &done), 0);
  EXPECT_EQ(done, 3);
  // The signature's name replaces the last extension only, so a.b.avi gives a.b.sig, and a name
  // without one just gains .sig.
  struct {
    const char* file;
    const char* sig;
  } signed_files[] = {
      {"/w/NORMAL/[000001].drv", "/w/NORMAL/[000001].sig"},
      {"/w/expand", "/w/expand.sig"},
      {"/w/a.b.avi", "/w/a.b.sig"},
  };
  for (const auto& c : signed_files)
    EXPECT_EQ(signtest::Verify(ROOT_Path(c.sig), ROOT_Path(c.file)), "") << c.file;
  for (const char* f : {"/w/readme.sig", "/w/NORMAL/[000001].sig.sig", "/w/old.sig.sig", "/w/key.sig"})
    EXPECT_FALSE(fs::exists(ROOT_Path(f))) << f;
  // No file means nothing to sign; a folder that does not open fails.
  int none = 0;
  EXPECT_EQ(EXP_SignDir(2, "/w", 1, &none, &done), -1);
  total = 1;
  EXPECT_EQ(EXP_SignDir(2, "/nowhere", 1, &total, &done), -1);
}

TEST_F(export_sign, KeyFileHoldsTheUnitKeyOnly) {
  // A second key joins the same ring, so the export has to pick the unit's key by name and cannot
  // rely on there being only one.
  const testutil::RunResult other = signtest::Gpg(
      {"--passphrase", "", "--quick-generate-key", "Someone Else", "ed25519", "default", "never"});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  ASSERT_EQ(SIGN_GetPublicKeyFile("/w"), 0);
  const std::string key = ROOT_Path("/w/22AABBCC.gpg");
  ASSERT_TRUE(fs::exists(key));
  const testutil::RunResult shown = signtest::Gpg({"--with-colons", "--show-keys", key});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  size_t pubs = 0;
  // The search needs a line break before "pub:", so a record at the very start of the output is
  // missed here and counted by the check after the loop.
  for (size_t at = 0; (at = shown.out.find("\npub:", at)) != std::string::npos; ++at) ++pubs;
  if (shown.out.rfind("pub:", 0) == 0) ++pubs;
  EXPECT_EQ(pubs, 1u) << shown.out;
  EXPECT_NE(shown.out.find(std::string("uid:") ), std::string::npos);
  EXPECT_NE(shown.out.find(kMac), std::string::npos) << shown.out;
  // The signatures are the unit's even with another key in the ring.
  ASSERT_EQ(SIGN_GPGSignFile("/w/expand", "/w/expand.sig"), 0);
  EXPECT_EQ(signtest::Verify(ROOT_Path("/w/expand.sig"), ROOT_Path("/w/expand")), "");
}

TEST_F(export_sign, WrongPassphraseSignsNothing) {
  // gpg-agent can remember a passphrase it was given earlier. Stopping it makes the signing depend
  // on the one in the file, which would otherwise not be put to the test.
  signtest::StopAgent();
  fs::create_directories(ROOT_Path("/mtd0/etc"));
  ASSERT_TRUE(testutil::WriteFile(ROOT_Path(kSignPassphraseFile), "notTheOneXYZ\n"));
  int total = EXP_GetTotalFileCount("/w", 1), done = 0;
  EXPECT_EQ(EXP_SignDir(2, "/w", 1, &total, &done), 3);
  EXPECT_FALSE(fs::exists(ROOT_Path("/w/expand.sig")));
}

TEST_F(export_sign, PassphraseLeavesNoTrace) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int total = EXP_GetTotalFileCount("/w", 1), done = 0;
  const int rc = EXP_SignDir(2, "/w", 1, &total, &done);
  // Both captures are ended before the first assertion that can leave the test, so neither stream
  // stays redirected if signing fails.
  const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  ASSERT_EQ(rc, 0);
  // The passphrase in use is the default text followed by the MAC. The log must lack even the
  // default part alone, while the files are searched for the whole.
  const std::string whole = std::string(kSignPassphraseDefault) + kMac;
  EXPECT_EQ(log.find(whole), std::string::npos);
  EXPECT_EQ(log.find(kSignPassphraseDefault), std::string::npos);
  // Nor in any file under the root (the runner's journal among them).
  for (const auto& e : fs::recursive_directory_iterator(root_.path(), fs::directory_options::skip_permission_denied)) {
    // Folders and sockets have no contents to search.
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(testutil::ReadFile(e.path().string()).find(whole), std::string::npos) << e.path();
  }
}

TEST_F(export_sign, MacForms) {
  struct {
    int form;
    // Form 1 is the last four bytes of the address, form 2 puts a colon after each byte, the last
    // included, and 0 or an unknown form such as 7 gives the plain digits.
    const char* want;
  } cases[] = {{1, "22AABBCC"}, {2, "00:11:22:AA:BB:CC:"}, {0, kMac}, {7, kMac}};
  for (const auto& c : cases) {
    char out[32] = {};
    EXPECT_EQ(EXP_TestGetMAC(c.form, out), 0);
    EXPECT_STREQ(out, c.want) << c.form;
  }
  // Twelve hex digits and the closing null.
  char mac[13];
  ASSERT_EQ(SIGN_TestGetMAC(mac), 0);
  EXPECT_STREQ(mac, kMac);
}

}  // namespace
