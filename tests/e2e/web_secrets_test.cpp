// What the whole program keeps to itself and cleans up: session keys never
// reach its log, links in the web pages' folder serve the board's files and
// never the host kernel's, and the temporary file of a save cut short is
// gone after the next start.
// ctest-labels: web
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "dvr_run.h"
#include "test_util.h"

namespace {

TEST(web_secrets_e2e, KeysStayOutOfTheLogLinksStayInTheRootLeftoversGo) {
  e2e::Recorder rec("", {"--guioff"}, [&](const std::string& root) {
    // A save of the settings killed before its rename.
    testutil::WriteFile(root + "/mtd0/config_data.tmpQ7x9Zk", std::string(64, 'x'));
  });
  const int port = rec.web_port();
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();
  EXPECT_FALSE(std::filesystem::exists(rec.root() + "/mtd0/config_data.tmpQ7x9Zk"));
  EXPECT_TRUE(std::filesystem::exists(rec.root() + "/mtd0/config_data"));

  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  auto get = [&](const std::string& path) {
    const std::string out = testutil::Run({"/usr/bin/curl", "-s", "-g", "--max-time", "120", "--digest", "-u",
                                           "admin:1234", "-w", "\n%{http_code}", url + path},
                                          {}, 180000)
                                .out;
    return std::make_pair(atoi(out.c_str() + out.rfind('\n') + 1), out.substr(0, out.rfind('\n')));
  };

  // Links placed in the pages' folder: a board path is the board's file;
  // the host kernel's files are not the board's to serve.
  const std::string doc = rec.root() + "/var/www/cgi-video";
  ASSERT_TRUE(std::filesystem::is_directory(doc)) << rec.Log();
  testutil::WriteFile(rec.root() + "/mtd1/note.txt", "board file");
  std::filesystem::create_symlink("/mtd1/note.txt", doc + "/note.txt");
  const struct {
    const char* link;
    const char* target;
  } host_links[] = {{"seq.txt", "/sys/kernel/uevent_seqnum"}, {"status.txt", "/proc/self/status"}, {"hosts.txt", "/etc/hosts"}};
  for (const auto& l : host_links) std::filesystem::create_symlink(l.target, doc + "/" + l.link);
  EXPECT_EQ(get("/note.txt"), std::make_pair(200, std::string("board file")));
  for (const auto& l : host_links) EXPECT_EQ(get(std::string("/") + l.link).first, 404) << l.target;

  // A session's key and a key that names no session stay out of the log.
  const std::string login = get("/auth/login").second;
  const size_t at = login.find("<p>ID=[");
  ASSERT_NE(at, std::string::npos) << login;
  const std::string id = login.substr(at + 7, 64);
  const std::string stale(64, 'k');
  EXPECT_NE(get("/auth/config.set?Unit_Name=Door&THREAD_ID=" + id).second.find("<p>Unit_Name=[Door] Success</p>"),
            std::string::npos);
  get("/info.get?ACCOUNTSETUP&THREAD_ID=" + stale);
  get("/auth/config.set?Unit_Name=Gate&THREAD_ID=" + stale);
  ASSERT_TRUE(rec.LogHas("Unit_Name=Gate&THREAD_ID=********")) << rec.Log();
  EXPECT_EQ(rec.Log().find(id), std::string::npos);
  EXPECT_EQ(rec.Log().find(stale), std::string::npos);
}

}  // namespace
