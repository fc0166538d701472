// The whole program's configuration over the web: the XML read-out of the
// real tree is well formed and shows no hidden or secret item, a write by
// name reaches the stored configuration, and the mail texts take no line
// end by that write.
// ctest-labels: web
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/config_layout.h"
#include "common/power.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

std::string CfgBetween(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "";
  const size_t b = text.find(to, a + from.size());
  return b == std::string::npos ? "" : text.substr(a + from.size(), b - a - from.size());
}

std::string Stored(const e2e::Recorder& rec, size_t off, size_t len) {
  const std::string cfg = testutil::ReadFile(rec.root() + "/mtd0/config_data");
  if (cfg.size() < off + len) return "";
  const std::string field = cfg.substr(off, len);
  return field.substr(0, field.find('\0'));
}

TEST(config_web_e2e, ReadOutAndWriteByName) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();
  auto curl = [&](const std::string& path) { return rec.AdminGet(path); };
  const std::string xml = curl("/auth/config.get?xml");
  ASSERT_TRUE(xml.starts_with("<?xml version=\"1.0\"?>\r\n<Config_Setting>\r\n"))
      << xml.substr(0, 400) << rec.Log();
  testutil::WriteFile(rec.root() + "/readout.xml", xml);
  const testutil::RunResult lint = testutil::Run({"/usr/bin/xmllint", "--noout", rec.root() + "/readout.xml"});
  EXPECT_EQ(lint.exit_code, 0) << lint.err;
  for (const char* never : {"<Password>", "<SMTP_Password>", "<DDNS_Password>", "<PIN_Code_Setup>", "<DHCP>",
                            "<PPPoE_Password>", "<Admin1_Password>", "<Main_Menu>"})
    EXPECT_EQ(xml.find(never), std::string::npos) << never;
  EXPECT_NE(xml.find("<Unit_Name>"), std::string::npos);

  const std::string id = CfgBetween(curl("/auth/login"), "<p>ID=[", "]</p>");
  ASSERT_EQ(id.size(), 64u);
  const std::string before = testutil::ReadFile(rec.root() + "/mtd0/config_data");
  const std::string answer = curl("/auth/config.set?Unit_Name=Lobby%201&THREAD_ID=" + id);
  EXPECT_NE(answer.find("<p>Unit_Name=[Lobby 1] Success</p>"), std::string::npos) << answer;
  EXPECT_TRUE(testutil::WaitUntil([&] { return testutil::ReadFile(rec.root() + "/mtd0/config_data") != before; }))
      << rec.Log();
  EXPECT_EQ(CfgBetween(curl("/auth/config.get?xml"), "<Unit_Name>\r\n", "</Value>"), "    <Value>Lobby 1,");
  // A record-mode change restarts the unit through the board (the answer may
  // not outlive the process).
  curl("/auth/config.set?CONFIRM_CHGRECMODE&THREAD_ID=" + id);
  EXPECT_EQ(rec.WaitExit(), PWR_EXIT_REBOOT) << rec.Log();
  EXPECT_NE(testutil::ReadFile(rec.root() + "/board/journal").find("power reboot"), std::string::npos)
      << testutil::ReadFile(rec.root() + "/board/journal");
}

// The e-mail address, SMTP server and account go into SMTP command lines:
// a write by name with a line end or another control character is refused
// and stores nothing, while the rest of the same query is written.
TEST(config_web_e2e, MailTextsTakeNoLineEnds) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();
  auto curl = [&](const std::string& path) { return rec.AdminGet(path); };
  const std::string id = CfgBetween(curl("/auth/login"), "<p>ID=[", "]</p>");
  ASSERT_EQ(id.size(), 64u);
  struct {
    const char* name;
    size_t off, len;
  } items[] = {{"Email_Address", kCfgMailTo, kCfgMailToLen},
               {"SMTP_Server", kCfgSmtpServer, kCfgSmtpServerLen},
               {"SMTP_Account", kCfgSmtpAccount, kCfgSmtpAccountLen}};
  int n = 0;
  for (const auto& it : items) {
    for (const char* bad : {"ops%40a.test%3E%0D%0ARCPT%20TO:%3Cx%40b.test", "ops%40a.test%0A", "ops%09a"}) {
      SCOPED_TRACE(std::string(it.name) + " " + bad);
      const std::string before = Stored(rec, it.off, it.len);
      const std::string unit = "Lobby " + std::to_string(++n);
      const std::string answer =
          curl("/auth/config.set?" + std::string(it.name) + "=" + bad + "&Unit_Name=" + "Lobby%20" +
               std::to_string(n) + "&THREAD_ID=" + id);
      EXPECT_NE(answer.find(std::string("<p>The ") + it.name + " Value error</p>"), std::string::npos) << answer;
      // The unit name of the same query is stored: the save has been made.
      ASSERT_TRUE(testutil::WaitUntil([&] { return Stored(rec, kCfgUnitName, kCfgUnitNameLen) == unit; }))
          << answer << rec.Log();
      EXPECT_EQ(Stored(rec, it.off, it.len), before);
    }
    const std::string answer = curl("/auth/config.set?" + std::string(it.name) + "=ops%40a.test&THREAD_ID=" + id);
    EXPECT_NE(answer.find(std::string("<p>") + it.name + "=[ops@a.test] Success</p>"), std::string::npos) << answer;
    EXPECT_TRUE(testutil::WaitUntil([&] { return Stored(rec, it.off, it.len) == "ops@a.test"; })) << rec.Log();
  }
}

}  // namespace
