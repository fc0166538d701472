// Hostile text through the whole program's web pages: query fields, a
// header and stored settings carrying markup, quotes, "&" and line ends
// come back on every page that shows them as text, and never stand in for
// the server's own variables.
// ctest-labels: web
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dvr_run.h"
#include "test_util.h"

namespace {

struct Hostile {
  const char* query;    // as a query value
  const char* raw;      // what must never reach a page as it is
  const char* escaped;  // how a page shows it
  bool stored;          // kept as given by every text item
};
const Hostile kHostile[] = {
    {"%3Cscript%3Ealert(1)%3C%2Fscript%3E", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;", true},
    {"%22%27%3E%3Cb%3E", "\"'><b>", "&quot;&#39;&gt;&lt;b&gt;", true},
    {"a%26b", "a&b", "a&amp;b", true},
    // Some items refuse or trim line ends; none may show one raw.
    {"x%0D%0Ay", "x\r", "x&#13;&#10;y", false},
};

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "";
  const size_t b = text.find(to, a + from.size());
  return b == std::string::npos ? "" : text.substr(a + from.size(), b - a - from.size());
}

class web_hostile_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    rec_ = std::make_unique<e2e::Recorder>("", std::vector<std::string>{"--guioff"});
    port_ = rec_->web_port();
    ASSERT_TRUE(rec_->WaitWeb()) << rec_->Log();
  }
  std::string Get(const std::string& path, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-g", "--max-time", "120", "--digest", "-u", "admin:1234"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
    return testutil::Run(argv, {}, 180000).out;
  }
  int port_ = -1;
  std::unique_ptr<e2e::Recorder> rec_;
};

TEST_F(web_hostile_e2e, EveryPageShowsHostileTextAsText) {
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.raw);
    // Without a login: the query's fields are the client's, never the server's.
    const std::string all =
        Get(std::string("/info.get?GETALL&REMOTE_HOST=") + h.query + "&SERVER_NAME=" + h.query + "&HTTP_HOST=" +
            h.query + "&HOST=" + h.query + "&AUTH_TYPE=" + h.query,
            {"-H", std::string("User-Agent: ") + (strchr(h.raw, '\r') ? "x" : h.raw)});
    EXPECT_NE(all.find("<p>REMOTE_HOST=[127.0.0.1]\n</p>"), std::string::npos) << all;
    EXPECT_NE(all.find("<p>SERVER_NAME=[127.0.0.1]\n</p>"), std::string::npos) << all;
    EXPECT_NE(all.find("<p>HTTP_HOST=[127.0.0.1:"), std::string::npos) << all;
    EXPECT_NE(all.find("<p>AUTH_TYPE=[]\n</p>"), std::string::npos) << all;
    EXPECT_EQ(all.find(h.raw), std::string::npos) << all;
    if (!strchr(h.raw, '\r')) {
      EXPECT_NE(all.find(std::string("HTTP_USER_AGENT=[") + h.escaped + "]"), std::string::npos) << all;
    }
    EXPECT_NE(all.find(std::string("QUERY_STRING=[GETALL&amp;REMOTE_HOST=") + h.query), std::string::npos) << all;

    // A session's host is where it came from, whatever its login query says.
    const std::string login = Get(std::string("/auth/login?REMOTE_HOST=") + h.query);
    const std::string id = Between(login, "<p>ID=[", "]</p>");
    ASSERT_EQ(id.size(), 64u) << login;
    const std::string links = Get("/auth/linklist.get");
    EXPECT_NE(links.find("<p>Host:[127.0.0.1] connecting Level:[admin] </p>"), std::string::npos) << links;
    EXPECT_EQ(links.find(h.raw), std::string::npos) << links;

    // Stored texts: the write's answer, both read-outs, the login page and
    // the title list show them as text.
    const std::string items[] = {"Unit_Name", "Host_Name", "Email_Address", "SMTP_Server", "Camera_Title[0]"};
    for (const std::string& item : items) {
      const std::string answer = Get("/auth/config.set?" + item + "=" + h.query + "&THREAD_ID=" + id);
      EXPECT_EQ(answer.find(h.raw), std::string::npos) << item << answer;
    }
    const std::string shown_set = Get(std::string("/auth/config.set?Email_Address=") + h.query + "&THREAD_ID=" + id);
    if (h.stored) {
      EXPECT_NE(shown_set.find(std::string("<p>Email_Address=[") + h.escaped + "] Success</p>"), std::string::npos)
          << shown_set;
    }
    const std::vector<std::string> pages = {"/auth/config.get", "/auth/config.get?xml", "/mconfig.get?THREAD_ID=" + id,
                                            "/auth/login", "/info.get?CAMERA_TITLE"};
    for (const std::string& page : pages) {
      const std::string body = Get(page);
      EXPECT_FALSE(body.empty()) << page;
      EXPECT_EQ(body.find(h.raw), std::string::npos) << page << "\n" << body;
    }
    if (h.stored) {
      const std::string table = Get("/auth/config.get");
      EXPECT_NE(table.find(std::string("<td>") + h.escaped + ",</td>"), std::string::npos) << table;
    }
    // One administrator at a time: this one leaves for the next value's.
    Get("/Forcekick.set?ITSELF&THREAD_ID=" + id);
  }
}

}  // namespace
