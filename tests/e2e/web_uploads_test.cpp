// Files posted to the whole program's web server: only a form that takes
// files stores them, only after its login check, and nothing stays behind
// once the form has answered.
// ctest-labels: web
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dvr_run.h"
#include "test_util.h"

namespace {

TEST(web_uploads_e2e, OnlyAFormThatTakesFilesStoresThemAndNothingStays) {
  e2e::Recorder rec("", {"--guioff"});
  const int port = rec.web_port();
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  const std::string file = rec.root() + "/test-part.bin";
  testutil::WriteFile(file, std::string(200000, 'u'));
  // The folder exists once any upload page was shown.
  const std::string uploads = rec.root() + "/upgrade/net";
  std::filesystem::create_directories(uploads);
  const auto stored = [&] {
    int n = 0;
    if (std::filesystem::is_directory(uploads))
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(uploads)) ++n;
    return n;
  };
  const auto post = [&](const std::vector<std::string>& extra, const std::string& path) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                                     "120", "-F", "upd_file=@" + file, "-F", "multi=1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url + path);
    return testutil::Run(argv, {}, 180000).out;
  };
  struct Case {
    std::vector<std::string> login;
    std::string path;
    const char* code;
  } cases[] = {
      {{}, "/info.get", "200"},                                     // a form that takes no files, no login
      {{}, "/auth/config.set", "401"},                              // no credentials
      {{}, "/DDUpgrade.set?THREAD_ID=" + std::string(64, 'k'), ""},  // a session key of nobody's
      // The administrator's part that fails its checks: stored, then gone.
      {{"--digest", "-u", "admin:1234"}, "/auth/upgrade.set", "200"},
      // Wrong ones, last: past a few of them the address must wait to log in.
      {{"--digest", "-u", "admin:9999"}, "/auth/upgrade.set", "401"},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 5; ++i) {
      const std::string code = post(c.login, c.path);
      if (*c.code) {
        EXPECT_EQ(code, c.code) << c.path;
      }
    }
    EXPECT_EQ(stored(), 0) << c.path;
  }
}

}  // namespace
