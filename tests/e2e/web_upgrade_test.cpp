// The whole program takes a firmware pack over the web: two parts posted
// with curl are merged, unpacked and verified, and the upgrade run ends the
// program through the power seam.
// ctest-labels: web
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/power.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

TEST(web_upgrade_e2e, PartsReachTheUpgradeRun) {
  e2e::Recorder rec("", {"--guioff"});
  const int port = rec.web_port();
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();
  const std::string url = "http://127.0.0.1:" + std::to_string(port);

  // A package with its digest, packed with tar and cut in two.
  const std::string work = rec.root() + "/test-work";
  std::filesystem::create_directories(work);
  const std::string pkg = "hx930-0000000000003800.tgz";
  const auto sh = [&](const std::string& line) {
    const testutil::RunResult r = testutil::Run({"/bin/sh", "-c", "cd '" + work + "' && " + line});
    EXPECT_EQ(r.exit_code, 0) << line << r.err;
    return r.out;
  };
  sh("mkdir -p in && echo app > in/readme && tar -czf " + pkg + " -C in readme && md5sum " + pkg + " > " + pkg +
     ".md5 && tar -cf pack.tar " + pkg + " " + pkg + ".md5 && split -n 2 -d pack.tar p");
  const std::string amd5 = sh("md5sum pack.tar").substr(0, 32);
  const auto post = [&](int n) {
    const std::string part = "p0" + std::to_string(n - 1);
    return testutil::Run({"/usr/bin/curl", "-s", "--max-time", "120", "--digest", "-u", "admin:1234", "-F",
                          "upd_file=@" + work + "/" + part, "-F", "multi=1", "-F", "total=2", "-F",
                          "current=" + std::to_string(n), "-F", "amd5=" + amd5, "-F",
                          "cmd5=" + sh("md5sum " + part).substr(0, 32), url + "/auth/upgrade.set"},
                         {}, 180000)
        .out;
  };
  // The upload page prepares the RAM disks of the upload and unpack folders.
  const std::string page = testutil::Run({"/usr/bin/curl", "-s", "--max-time", "60", "--digest", "-u", "admin:1234",
                                          url + "/auth/UploadUpgFile.set"})
                               .out;
  EXPECT_NE(page.find("Remote Upgrade Pack"), std::string::npos) << page;
  EXPECT_EQ(post(1), "<HTML><BODY>\r\n\r\nSuccessful upload file [1/2]<br></BODY></HTML>\r\n\r\n") << rec.Log();
  const std::string status =
      testutil::Run({"/usr/bin/curl", "-s", "--max-time", "60", url + "/UpgradeStatus.get"}).out;
  EXPECT_NE(status.find("<p>File(1/2)Uploaded - In Progress</p>"), std::string::npos) << status;
  post(2);
  // Both checks passed and the run began; it ends the program either way.
  EXPECT_TRUE(rec.LogHas("Stage[0000001f]", 1000) || rec.LogHas("NEW UPGRADE PACK", 1000) ||
              rec.LogHas("OLD UPGRADE PACK", 1000))
      << rec.Log();
  const int code = rec.WaitExit();
  EXPECT_TRUE(code == PWR_EXIT_REBOOT || code == PWR_EXIT_HALT) << code << rec.Log();
  std::filesystem::remove_all(work);
}

}  // namespace
