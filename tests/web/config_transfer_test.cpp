// The configuration file over the web through curl: the raw download, a
// plain import applied at once, a record-mode import held for the same
// caller's confirmation (which reboots), the hold against a second caller,
// and invalid files that leave nothing pending.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/config_store.h"
#include "common/menu_options.h"
#include "core/prog_exit.h"
#include "ui/opt_index.h"
#include "web/rmt_upgrade.h"
#include "web_session_fixture.h"

namespace config_transfer_test {

using namespace webtest;

// The hooks below are called while the server handles a request, and the tests read the results
// from their own thread. Zero means that no exit was asked for.
std::atomic<uint32_t> g_exit_type{0};
void FakeExit(uint32_t type, int) { g_exit_type = type; }
std::atomic<int> g_reinits{0};
// Counts the re-initialisation that follows an applied import without carrying it out.
void FakeReinit(StateDesc*) { ++g_reinits; }

// Runs the transfer forms on a real server with a stored configuration. The stored file is a byte
// image of pCfg->raw, so one offset serves both, and a test makes its import by changing single
// bytes of that file.
class config_transfer : public SessionServer {
 protected:
  void SetUp() override {
    SessionServer::SetUp();
    saved_import_ = OptArray[kOptImportConfig];
    saved_export_ = OptArray[kOptExportConfig];
    // The global table points at records inside this fixture, so the saved pointers must go back
    // before the fixture is destroyed.
    OptArray[kOptImportConfig] = &import_rec_;
    OptArray[kOptExportConfig] = &export_rec_;
    g_exit_type = 0;
    g_reinits = 0;
    PEX_CallOps()->ProgExitRoutine = FakeExit;
    RMT_UpgradeOps()->DVR_ReinitConfig = FakeReinit;
    // The import hold outlives a request, so it is cleared before and after each test; otherwise
    // one test's pending import would lock out the next one's caller.
    RMT_ResetImport();
    port_ = Serve();
    for (auto [url, form] : std::initializer_list<std::pair<const char*, MaEgiForm>>{{"/auth/configDownload.get", getConfigDownload},
                             {"/auth/configUpload.set", setConfigUpload},
                             {"/auth/importConfig.set", importUploadedConfig},
                             {"/auth/confirmImportConfig.set", confirmImportConfig}})
      maDefineEgiForm(url, form);
    // Writes the file first, so that there is something to download and to derive imports from.
    ASSERT_GE(CFG_SaveCurrentConfig(pCfg), 0);
    stored_ = ReadFile(root_.path() + "/mtd0/config_data");
    ASSERT_EQ(stored_.size(), kDVRConfigSize);
    std::filesystem::create_directories(root_.path() + "/work");
  }
  void TearDown() override {
    // The server goes down first, so no request can still be using the fixture's records or the
    // hooks when they are put back.
    SessionServer::TearDown();
    OptArray[kOptImportConfig] = saved_import_;
    OptArray[kOptExportConfig] = saved_export_;
    PEX_ResetCallOps();
    RMT_ResetUpgradeOps();
    RMT_ResetImport();
  }
  // The stored file with one byte changed, uploaded as the import.
  SessReply Import(const std::string& bytes, const std::string& user = "admin", const std::string& id = "") {
    // Sends the bytes as the multipart field Browse, the name the upload form uses. Without an id
    // the caller is known by the digest login alone.
    const std::string file = root_.path() + "/work/cfg.bin";
    testutil::WriteFile(file, bytes);
    return Curl("/auth/importConfig.set" + (id.empty() ? "" : "?THREAD_ID=" + id),
                {"--digest", "-u", user + ":PW", "-F", "Browse=@" + file});
  }
  // Works on a copy, so stored_ stays the unchanged baseline.
  std::string With(size_t off, uint8_t value) {
    std::string b = stored_;
    b[off] = static_cast<char>(value);
    return b;
  }
  // The held import is this temporary file, so its presence tells whether a confirmation is still
  // awaited.
  bool Pending() { return std::filesystem::exists(root_.path() + "/var/config.tmp"); }

  OptDesc import_rec_{}, export_rec_{};
  OptDesc* saved_import_ = nullptr;
  OptDesc* saved_export_ = nullptr;
  std::string stored_;
};

TEST_F(config_transfer, DownloadIsTheStoredFile) {
  const std::string out = root_.path() + "/work/down.bin";
  testutil::Run({"/usr/bin/curl", "-s", "--digest", "-u", "admin:PW", "-o", out,
                 "http://127.0.0.1:" + std::to_string(port_) + "/auth/configDownload.get"});
  // Compared byte for byte with cmp, as the file is binary and any conversion on the way would
  // damage it.
  EXPECT_EQ(testutil::Run({"/usr/bin/cmp", out, root_.path() + "/mtd0/config_data"}).exit_code, 0);
  // Item 5 for administrators only: a user is refused.
  reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs)[5].level = 8;
  EXPECT_EQ(Curl("/auth/configDownload.get", {"--digest", "-u", "guest:GPW"}).code, 403);
}

TEST_F(config_transfer, PlainChangeAppliesAtOnce) {
  const uint8_t old = pCfg->raw[kCfgUnitName];
  const SessReply r = Import(With(kCfgUnitName, 'Q'));
  EXPECT_EQ(r.body, "<HTML><BODY>\r\n\r\n<p>Successfully loaded config remotely</p></BODY></HTML>\r\n\r\n");
  EXPECT_EQ(pCfg->raw[kCfgUnitName], 'Q');
  // Guards the test itself: had the name already begun with Q, the checks above would prove
  // nothing.
  EXPECT_NE(old, 'Q');
  EXPECT_EQ(ReadFile(root_.path() + "/mtd0/config_data")[kCfgUnitName], 'Q');
  // An import that needs no reboot re-initialises the running program once and leaves neither a
  // held file nor an exit behind.
  EXPECT_EQ(g_reinits, 1);
  EXPECT_FALSE(Pending());
  EXPECT_EQ(g_exit_type, 0u);
}

TEST_F(config_transfer, RecordModeWaitsForItsOwnerAndReboots) {
  const std::string admin = Between(Login("admin", "PW").body, "ID=[", "]");
  ASSERT_EQ(admin.size(), 64u);
  // The mode word is big-endian, so byte 2 holds bits 8 to 15, and flipping 0x03 there changes
  // bits 0x300 of the word.
  const uint8_t mode = pCfg->raw[kCfgRecMode + 2];
  const std::string changed = With(kCfgRecMode + 2, mode ^ 0x03);  // bits 0x300 of the word
  EXPECT_NE(Import(changed, "admin", admin).body.find("<p>Detected config changes that would require reboot</p>"),
            std::string::npos);
  EXPECT_TRUE(Pending());
  // Until the confirmation the running configuration must stay as it was.
  EXPECT_EQ(pCfg->raw[kCfgRecMode + 2], mode);
  // Another caller within the hold, for either form.
  const std::string denied = "Action denied, function already been initiated by another user";
  // The second caller's file is a plain change that would otherwise apply at once; it is refused
  // because the hold covers the whole function and not just record-mode files.
  EXPECT_NE(Import(With(kCfgUnitName, 'Z'), "boss").body.find(denied), std::string::npos);
  EXPECT_NE(Curl("/auth/confirmImportConfig.set", {"--digest", "-u", "boss:PW"}).body.find(denied),
            std::string::npos);
  // The refused attempts must neither drop nor replace the first caller's file.
  EXPECT_TRUE(Pending());
  // Confirms with the same THREAD_ID as the import. Only now is the mode applied, the exit routine
  // called and the held file removed.
  const SessReply ok = Curl("/auth/confirmImportConfig.set?THREAD_ID=" + admin, {"--digest", "-u", "admin:PW"});
  EXPECT_NE(ok.body.find("Successfully loaded config remotely"), std::string::npos) << ok.body;
  EXPECT_EQ(pCfg->raw[kCfgRecMode + 2], mode ^ 0x03);
  EXPECT_EQ(g_exit_type, 0xFF000003u);
  EXPECT_FALSE(Pending());
}

TEST_F(config_transfer, HoldEndsAfterItsTime) {
  const std::string admin = Between(Login("admin", "PW").body, "ID=[", "]");
  const std::string changed = With(kCfgRecMode + 2, pCfg->raw[kCfgRecMode + 2] ^ 0x03);
  ASSERT_NE(Import(changed, "admin", admin).body.find("reboot"), std::string::npos);
  // Moves the fake clock 121 seconds ahead, given in nanoseconds. The 64-bit type is needed
  // because the product does not fit in 32 bits.
  CLK_FakeAdvance(int64_t{121} * 1000000000);
  // The other caller is accepted once the time is up, and since this is a plain change it applies
  // straight away.
  EXPECT_NE(Import(With(kCfgUnitName, 'Z'), "boss").body.find("Successfully loaded"), std::string::npos);
  EXPECT_EQ(pCfg->raw[kCfgUnitName], 'Z');
}

TEST_F(config_transfer, InvalidFilesLeaveNothingToConfirm) {
  std::string wrong_version = stored_;
  // The exclusive or changes the version byte whatever it held, while the size stays right, so the
  // version alone makes the file invalid.
  wrong_version[kCfgVersion] ^= 0x5A;
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"short", std::string(100, 'x')}, {"wrong version", wrong_version}};
  // A full copy taken before the imports, to show that a rejected file leaves no byte of the
  // running configuration changed.
  const std::string before(reinterpret_cast<const char*>(pCfg->raw), kDVRConfigSize);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Import(c.bytes).body, "<HTML><BODY>\r\n\r\n<p>Error: Invalid Config File</p>\r\n</BODY></HTML>\r\n\r\n");
    EXPECT_FALSE(Pending());
    // A confirmation after a rejected import must find nothing to apply and answer with the same
    // error.
    EXPECT_NE(Curl("/auth/confirmImportConfig.set", {"--digest", "-u", "admin:PW"}).body.find("Invalid Config File"),
              std::string::npos);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pCfg->raw), kDVRConfigSize), before);
    EXPECT_EQ(g_exit_type, 0u);
  }
}

TEST_F(config_transfer, UploadFormNeedsASession) {
  // The digest login is accepted but opens no session, so the form is withheld until a THREAD_ID
  // is given.
  EXPECT_NE(Curl("/auth/configUpload.set", {"--digest", "-u", "admin:PW"}).body.find("Authentication Error"),
            std::string::npos);
  const std::string admin = Between(Login("admin", "PW").body, "ID=[", "]");
  const std::string form =
      Curl("/auth/configUpload.set?THREAD_ID=" + admin, {"--digest", "-u", "admin:PW"}).body;
  // A search backwards from position 0 can match only at the start, so this checks that the page
  // begins with the form.
  EXPECT_EQ(form.rfind("<form action=\"/auth/importConfig.set\"", 0), 0u) << form;
  EXPECT_NE(form.find("<input name=\"Browse\" class=\"style1\" type=\"File\">"), std::string::npos);
}

}  // namespace config_transfer_test
