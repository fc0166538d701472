// The whole program as ./run.sh starts it, on a unit set up for the
// graphical front end, with channel 1's camera a Pelco D dome at address 5
// and a peer on the board's end of the RS-485 line: Set and Go Preset sent
// by the front end's preset list reach the dome.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "hal/root_path.h"
#include "sim/sim_front_end.h"
#include "test_util.h"
#include "ui/ipc_format.h"
#include "ui/opt_index.h"

namespace {

// A unit set up for the graphical front end, whose front end stays up (until
// the root is removed) and leaves the links to the test.
void PelcoDomeGuiUnit(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  b[CFG_CamRecOff(0) + kCamDomeProtocol] = 3;
  b[CFG_CamRecOff(0) + kCamDomeAddress] = 5;
  wr_be32(b, kCfgRs485Set, 0x33);
  wr_be32(b, kCfgSysFlags, rd_be32(b, kCfgSysFlags) | 0x2000);
  std::filesystem::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
  std::filesystem::remove(root + "/velq");
  testutil::WriteFile(root + "/velq",
                      "#!/bin/sh\n"
                      "d=$(dirname \"$0\")\n"
                      "while [ -d \"$d/var/run\" ]; do sleep 1; done\n");
  std::filesystem::permissions(root + "/velq", std::filesystem::perms::owner_all);
}

// The next Pelco D frame (7 bytes from 0xFF) as hex; the alarm hub's 6-byte
// packets (0xFD first) share the line and are passed over.
std::string NextDomeFrame(int fd) {
  std::string out;
  int hub_left = 0;
  testutil::WaitUntil(
      [&] {
        struct pollfd p = {fd, POLLIN, 0};
        uint8_t c;
        while (out.size() < 14 && poll(&p, 1, 100) > 0 && read(fd, &c, 1) == 1) {
          if (hub_left > 0) --hub_left;
          else if (out.empty() && c == 0xFD) hub_left = 5;
          else if (!out.empty() || c == 0xFF) out += testutil::Hex(&c, 1);
        }
        return out.size() >= 14;
      },
      30000);
  return out;
}

TEST(front_end_dome, SetAndGoPresetFromTheFrontEndReachTheDome) {
  e2e::Recorder rec("", {}, PelcoDomeGuiUnit);
  ASSERT_TRUE(rec.WaitReady());
  ASSERT_TRUE(rec.LogHas("wrhandler")) << rec.Log();
  const int dome = open((rec.root() + "/board/serial/ttyS1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(dome, 0);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{dome};
  ASSERT_TRUE(testutil::WaitUntil([&] { return rec.Console({"serial"}).out.find("ttyS1 attached") != std::string::npos; }))
      << rec.Console({"serial"}).out;

  ROOT_Set(rec.root());
  SimFrontEnd fe;
  ASSERT_TRUE(testutil::WaitUntil([&] { return fe.Connect(0) == 0; }, 60000)) << rec.Log();
  const struct {
    uint32_t action, preset;
    const char* frame;
  } steps[] = {{1, 3, "ff05000300030b"}, {2, 3, "ff05000700030f"}, {2, 12, "ff050007000c18"}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.frame);
    const tIPC_DataToServ body = FE_ListCellBody(kOptDomePreset, s.preset, s.action, 0);
    ASSERT_EQ(fe.Send(kFeData, kIPC_FromListConfirm, &body, sizeof body), 0);
    EXPECT_EQ(NextDomeFrame(dome), s.frame) << e2e::LinesWith(rec.Log(), "Dome Preset");
  }
}

}  // namespace
