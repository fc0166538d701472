// The whole program with automatic time sync stored on: a second after the
// start the time client is asked for the stored server, through the board
// (journaled, never run), as one argument of the program itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

void StoreNtpConfig(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  cfg.raw[kCfgTimeZoneIndex] = 25;
  wr_be32(cfg.raw, kCfgNtpSync, 1);
  memset(cfg.raw + kCfgNtpServer, 0, 32);
  memcpy(cfg.raw + kCfgNtpServer, "time.example.test", 17);
  std::filesystem::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(cfg.raw), kDVRConfigSize));
}

TEST(NtpStart, StoredServerIsAskedAfterTheStart) {
  e2e::Recorder rec("", {"--guioff"}, StoreNtpConfig);
  ASSERT_TRUE(rec.WaitReady());
  EXPECT_TRUE(testutil::WaitUntil([&] {
    return testutil::ReadFile(rec.root() + "/board/journal").find("run /sbin/ntpdate time.example.test\n") !=
           std::string::npos;
  })) << testutil::ReadFile(rec.root() + "/board/journal");
}

}  // namespace
