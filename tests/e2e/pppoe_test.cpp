// The whole program on a PPPoE configuration with a bandwidth limit: the
// command thread's start gives the PPPoE scripts the configured account and
// starts the link, puts eth0's network behind a shaper at the limit, and
// the exit stops the link again; every host program is the board's.
// ctest-labels: net
// ctest-timeout: 300
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/power.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

void StorePppoeConfig(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  wr_be32(b, kCfgNet1, (rd_be32(b, kCfgNet1) & ~kNet1ConnType) | kNetTypePppoe | kNet1AutoConnect);
  memset(b + kCfgPppoeUser, 0, 48);
  memcpy(b + kCfgPppoeUser, "home@isp.example", 16);
  memcpy(b + kCfgPppoePassword, "s3cret", 6);
  wr_be16(b, kCfgBandwidth, 384);
  std::filesystem::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
  // What the board's route program would print.
  testutil::WriteFile(root + "/routing_table",
                      "Kernel IP routing table\n"
                      "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n"
                      "192.168.1.0     *               255.255.255.0   U     0      0        0 eth0\n");
}

int Lines(const std::string& journal, const std::string& line) {
  std::istringstream in(journal);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

TEST(Pppoe, StartShapeAndStopOnTheWholeProgram) {
  e2e::Recorder rec("", {"--guioff"}, StorePppoeConfig);
  const std::string journal_path = rec.root() + "/board/journal";
  auto journal = [&] { return testutil::ReadFile(journal_path); };
  ASSERT_TRUE(testutil::WaitUntil([&] { return Lines(journal(), "shaper speed shaper0 384000") == 1; }, 120000))
      << journal() << rec.Log();
  const std::string j = journal();
  EXPECT_EQ(Lines(j, "run /usr/sbin/adsl-start"), 1) << j;
  EXPECT_EQ(Lines(j, "shaper attach shaper0 eth0"), 1) << j;
  EXPECT_EQ(Lines(j, "run /usr/sbin/adsl-stop"), 2) << "stopped before the start";
  const std::string conf = testutil::ReadFile(rec.root() + "/mtd1/pppoe.conf");
  EXPECT_NE(conf.find("\nUSER=home@isp.example\n"), std::string::npos) << conf;
  EXPECT_NE(testutil::ReadFile(rec.root() + "/etc/ppp/pap-secrets").find("'home@isp.example'     PPPoE     's3cret'"),
            std::string::npos);
  EXPECT_EQ(rec.Log().find("s3cret"), std::string::npos) << "the password is never logged";

  kill(rec.pid(), SIGTERM);
  EXPECT_EQ(rec.WaitExit(), PWR_EXIT_KILLED);
  EXPECT_NE(rec.Log().find("main(): Stoping ADSL connection!"), std::string::npos) << rec.Log();
  EXPECT_EQ(Lines(journal(), "run /usr/sbin/adsl-stop"), 4) << "twice more at the exit";
}

}  // namespace
