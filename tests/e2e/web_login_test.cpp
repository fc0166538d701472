// The whole program's web logins: a Digest client gets the key page from
// the running recorder, and a password changed through the front end's
// account list takes effect in the server's users file at once.
// ctest-labels: web
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "common/menu_options.h"
#include "dvr_run.h"
#include "hal/root_path.h"
#include "sim/sim_front_end.h"
#include "test_util.h"
#include "ui/ipc_format.h"
#include "ui/opt_index.h"

namespace {

struct LoginReply {
  int code = 0;
  std::string body;
};

LoginReply DigestLogin(int port, const std::string& user, const std::string& pw) {
  const std::string out = testutil::Run({"/usr/bin/curl", "-s", "--max-time", "60", "-w", "\n%{http_code}", "--digest",
                                         "-u", user + ":" + pw, "http://127.0.0.1:" + std::to_string(port) + "/auth/login"},
                                        {}, 90000)
                              .out;
  const size_t nl = out.rfind('\n');
  return {atoi(out.c_str() + nl + 1), out.substr(0, nl)};
}

std::string LoginMd5(const std::string& text) {
  return testutil::Run({"/bin/sh", "-c", "printf '%s' \"$0\" | md5sum", text}).out.substr(0, 32);
}

// A unit set up for the graphical front end (the configuration a first
// start leaves, with the front-end flag set); its front end stays up (until
// the root is removed) and notes that it runs.
void GuiUnit(const std::string& root, std::string cfg) {
  auto* raw = reinterpret_cast<uint8_t*>(cfg.data());
  wr_be32(raw, kCfgSysFlags, rd_be32(raw, kCfgSysFlags) | 0x2000);
  testutil::WriteFile(root + "/mtd0/config_data", cfg);
  std::filesystem::remove(root + "/velq");
  testutil::WriteFile(root + "/velq",
                      "#!/bin/sh\n"
                      "d=$(dirname \"$0\")\n"
                      "echo $$ > \"$d/var/run/velq.up\"\n"
                      "while [ -d \"$d/var/run\" ]; do sleep 1; done\n");
  std::filesystem::permissions(root + "/velq", std::filesystem::perms::owner_all);
}

TEST(web_login_e2e, DigestLoginAndAPasswordChangeReachTheServer) {
  const std::string cfg = e2e::FirstStartConfig();
  ASSERT_EQ(cfg.size(), kDVRConfigSize);
  e2e::Recorder rec("", {}, [&](const std::string& root) { GuiUnit(root, cfg); });
  const int port = rec.web_port();
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();

  const LoginReply first = DigestLogin(port, "admin", "1234");
  ASSERT_EQ(first.code, 200) << first.body << testutil::ReadFile(rec.root() + "/mtd1/conf/users.db") << rec.Log();
  const size_t id = first.body.find("<p>ID=[");
  ASSERT_NE(id, std::string::npos) << first.body;
  EXPECT_EQ(first.body.find("]</p>", id), id + 7 + 64) << first.body;
  EXPECT_NE(first.body.find("<p>Username=[admin]</p>\r\n<p>HA1=[" + LoginMd5("admin:DVR:1234") + "]</p>"),
            std::string::npos)
      << first.body;

  // The front end saves the account list with a new administrator password;
  // the recorder hears it once it has started its front end.
  ASSERT_TRUE(testutil::WaitUntil([&] { return !testutil::ReadFile(rec.root() + "/var/run/velq.up").empty(); },
                                  120000))
      << rec.Log();
  ROOT_Set(rec.root());
  SimFrontEnd fe;
  ASSERT_TRUE(testutil::WaitUntil([&] { return fe.Connect(0) == 0; }, 60000));
  tIPC_DataToServ body = FE_ItemBody(kOptAccounts, kOptListPage, 0, 0);
  auto* entries = reinterpret_cast<tIPC_AccountEntry*>(reinterpret_cast<uint8_t*>(&body) + kIPC_AccountListOff);
  tUserRecord admin{};
  admin.level = 8;
  memcpy(admin.name, "admin", 5);
  memcpy(admin.password, "8642", 4);
  memcpy(entries[0].account, &admin, sizeof admin);
  EXPECT_TRUE(testutil::WaitUntil(
      [&] {
        fe.Send(kFeData, kIPC_FromListConfirm, &body, sizeof body);
        return DigestLogin(port, "admin", "8642").code == 200;
      },
      90000))
      << rec.Log();
  EXPECT_EQ(DigestLogin(port, "admin", "1234").code, 401);
}

}  // namespace
