// The whole program with a register on the POS serial port: a receipt line
// written into the pseudo-terminal behind "/dev/ttyS2", printer commands
// and all, shows on monitor 0 over channel 1 and lands in the recording
// disk's POS.DB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "serial/pos.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

pid_t g_pos_socat = -1;

// Ends the register's line however the test ends.
struct LineGuard {
  ~LineGuard() {
    e2e::EndPtyLine(g_pos_socat);
    g_pos_socat = -1;
  }
};

// POS on the serial port, shown live, EPSON commands stripped, channel 1.
void PosConfigAndLine(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* pos = cfg.raw + kCfgPos;
  pos[0] = 1;
  pos[kPosSecShow] = 1;
  pos[kPosSecProtocol] = 0;
  pos[kPosSecChannel] = 0;
  pos[kPosSecCmdSet] = 2;
  pos[kPosSecPort] = 1;
  wr_be32(pos, kPosSecLine, 7);
  pos[kPosSecGather] = 0;
  fs::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(cfg.raw), kDVRConfigSize));
  g_pos_socat = e2e::PtyLine(root, "ttyS2", "register");
}

TEST(pos, ReceiptLineShowsOnScreenAndLandsInTheDatabase) {
  if (access("/usr/bin/socat", X_OK) != 0 || access("/usr/bin/sqlite3", X_OK) != 0)
    GTEST_SKIP() << "socat or the sqlite3 shell is not installed";
  LineGuard line_guard;
  e2e::Recorder rec("", {"--guioff"}, PosConfigAndLine);
  ASSERT_GT(g_pos_socat, 0);
  const int reg = open((rec.root() + "/register").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(reg, 0);
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(testutil::WaitUntil([&] { return rec.LogHas("[/dev/ttyS2] => ["); }, 60000)) << rec.Log();
  rec.Console({"key", "CH1"});  // channel 1 alone: its text may show
  const std::string db = rec.root() + "/ext_000/POS.DB";
  // The recorder writes while the shell reads: the shell waits out its lock.
  auto rows = [&] {
    return testutil::Run({"/usr/bin/sqlite3", "-cmd", ".timeout 10000", db, "select item, money, channel from pos;"}).out;
  };
  const std::string line = "\x1b!\x08TOTAL 12.50\r\n";
  // The line is sent again, a few times a second, until the monitor shows
  // the channel alone and the text thread has its database.
  int64_t last = -1000;
  EXPECT_TRUE(testutil::WaitUntil(
      [&] {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t ms = now.tv_sec * 1000 + now.tv_nsec / 1000000;
        if (ms - last >= 300) {
          last = ms;
          (void)!write(reg, line.data(), line.size());
        }
        return rec.Console({"screen", "0"}).out.find("TOTAL 12.50") != std::string::npos;
      },
      60000))
      << rec.Console({"screen", "0"}).out << rec.Log();
  ASSERT_TRUE(testutil::WaitUntil([&] { return !rows().empty(); }, 30000)) << rec.Log();
  EXPECT_EQ(rows().substr(0, 19), "TOTAL 12.50|12.5|1\n") << rows();
  close(reg);
}

}  // namespace
