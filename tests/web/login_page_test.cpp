// Our HTML login page's answer: the page's HMAC-MD5 script, run by node,
// against openssl over a table of passwords, and the login it leads to on
// a real server; the live page asks the unit's picture of its session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "web_session_fixture.h"

namespace login_page_test {

using namespace webtest;

const std::string kPages = std::string(DVR_SOURCE_DIR) + "/src/web/pages";

std::string PageHmac(const std::string& key, const std::string& text) {
  const testutil::RunResult r =
      testutil::Run({"/usr/bin/node", "-e",
                     "const m = require(process.argv[1]); process.stdout.write(m.hmacMd5Hex(process.argv[2], "
                     "process.argv[3]))",
                     kPages + "/hmac_md5.js", key, text});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

class login_page : public SessionServer {};

TEST_F(login_page, PageHmacMatchesOpenssl) {
  if (access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
  const std::string key = std::string(32, 'k') + "0123456789ABCDEFabcdefghijklmnop";
  for (const std::string& pw : std::vector<std::string>{"", "PW", "1234", "pass word", "päss", std::string(55, 'x'), std::string(56, 'y'),
                               std::string(64, 'z'), std::string(200, 'q'), "\"'<>&%"}) {
    SCOPED_TRACE(pw);
    EXPECT_EQ(PageHmac(key, pw), HmacMd5(key, pw));
  }
  // A key longer than a block is hashed first.
  EXPECT_EQ(PageHmac(std::string(100, 'K'), "PW"), HmacMd5(std::string(100, 'K'), "PW"));
}

TEST_F(login_page, PageAnswerLogsIn) {
  if (access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
  port_ = Serve();
  sd_->model_id = 8;
  sd_->TotalChips = 1;
  const std::string key = Between(Curl("/index", {"-A", "Mozilla/5.0 Firefox/100"}).body, "login.html?key=", "\"");
  ASSERT_TRUE(IsSessionId(key));
  const SessReply r = MLogin("admin", PageHmac(key, "PW"), key);
  EXPECT_TRUE(IsSessionId(Between(r.body, "&id=", "&all="))) << r.body;
  // The pages the run script installs name the forms they use.
  const std::string login = ReadFile(kPages + "/login.html"), live = ReadFile(kPages + "/liveview.html");
  EXPECT_NE(login.find("/mlogin.get?account="), std::string::npos);
  EXPECT_NE(login.find("hmac_md5.js"), std::string::npos);
  EXPECT_NE(live.find("/video.vdo?THREAD_ID="), std::string::npos);
  EXPECT_NE(live.find("/showch.set?THREAD_ID="), std::string::npos);
}

}  // namespace login_page_test
