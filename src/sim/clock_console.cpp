// The board's clock at the console: `clock` reads it; `clock forward N` lets
// N seconds pass on it, one second per step, each step once the key reader
// has scanned the panel twice since the step before. The reader then sees
// time pass as it would, never a jump, however slowly the machine runs it.
#include <string>
#include <vector>

#include "common/clock.h"
#include "sim/board.h"
#include "sim/fpga_device.h"
#include "sim/main_board_device.h"

namespace {

constexpr long kMaxForwardSec = 3600;
constexpr int64_t kScanWaitMs = 10000;  // a reader this late has stopped

std::string now_text() { return "clock " + std::to_string(static_cast<long long>(CLK_Now(CLOCK_REALTIME).tv_sec)); }

int cmd_clock(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  long secs = 0;
  if (args.size() == 1) {
    reply->push_back(now_text());
    return 0;
  }
  if (args.size() != 3 || args[1] != "forward" || !SIM_ParseNumber(args[2], 1, kMaxForwardSec, &secs)) {
    reply->push_back("ERR usage: clock [forward <1-" + std::to_string(kMaxForwardSec) + " s>]");
    return -1;
  }
  for (long i = 0; i < secs; ++i) {
    struct timespec t = CLK_Now(CLOCK_REALTIME);
    ++t.tv_sec;
    CLK_SetWallClock(t);
    // The next scan starts after the step; the one after it, after that
    // scan has looked at the time. An idle reader scans once a second, so
    // each is asked for at once, as a key change would.
    const uint64_t seen = SIM_FpgaKeyScans();
    bool scanned = true;
    for (uint64_t n = 1; n <= 2 && scanned; ++n) {
      SIM_MainBoardRaiseEvent();
      scanned = SIM_FpgaWaitKeyScans(seen + n, kScanWaitMs);
    }
    if (!scanned) {
      SIM_KeepClockOffset();
      reply->push_back("ERR the key reader does not scan the panel: " + std::to_string(i + 1) + " s passed");
      return -1;
    }
  }
  SIM_KeepClockOffset();
  reply->push_back(now_text());
  return 0;
}

}  // namespace

void SIM_RegisterClockCommand() {
  SIM_RegisterCommand("clock", "the board's clock: clock [forward <seconds>] (time passes, the key reader sees it)",
                      cmd_clock);
}
