// Request lines of the board's control socket, one per input line, run as
// the control thread runs them (it refuses lines over kSimConsoleLineMax).
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sim/board.h"
#include "sim/i2c_chips.h"
#include "sim/main_board_device.h"
#include "sim/mem_window.h"
#include "sim/sim_disks.h"

namespace {

void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  FUZZ_Root();
  SIM_RegisterDevices();
  SIM_RegisterMemWindow();  // the FPGA's commands
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  set_up();
  if (size > 64 * 1024) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  for (int lines = 0; pos <= in.size() && lines < 16; ++lines) {
    size_t nl = in.find('\n', pos);
    std::string line = in.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    std::vector<std::string> reply;
    if (line.size() <= kSimConsoleLineMax) SIM_Execute(line, &reply);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  // A halt, reboot or power cut asked here would run after the reply; nothing sends one.
  SIM_AfterReply(nullptr);
  SIM_I2CFailNext(0);
  SIM_I2CHoldWrites(false);
  SIM_I2CChipsReset();
  SIM_DisksClear();
  FUZZ_EndRun();
  return 0;
}
