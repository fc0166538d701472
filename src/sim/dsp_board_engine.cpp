#include "sim/dsp_board_engine.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/byte_order.h"
#include "sim/board.h"
#include "sim/sim_dram.h"

namespace {

constexpr int kBoards = 8;

// The board's version block: banner, two texts, 40 bytes not shown, three
// texts of 16 bytes and one of 32.
void write_version(int board, const std::vector<uint8_t>& map) {
  if (map.size() < 24 || map[0] != 0) return;
  uint32_t rcb = rd_be32(map.data(), 8);
  uint8_t* win = SIM_DramAt(rcb + 1024 * (board + 1), 192);
  if (!win) return;
  uint8_t v[192] = {};
  snprintf(reinterpret_cast<char*>(v), 24, "DSP%d standin", board);
  snprintf(reinterpret_cast<char*>(v + 24), 24, "Kernel 1.0.%d", board);
  snprintf(reinterpret_cast<char*>(v + 48), 24, "App 2.0");
  snprintf(reinterpret_cast<char*>(v + 112), 16, "FPGA 0x10");
  snprintf(reinterpret_cast<char*>(v + 128), 16, "Boot 1.1");
  snprintf(reinterpret_cast<char*>(v + 144), 16, "HW rev A");
  snprintf(reinterpret_cast<char*>(v + 160), 32, "Built by the stand-in board");
  memcpy(win, v, sizeof(v));
}

}  // namespace

void SIM_DspEngineUpdate(const SimDspEngineUpdate& up) {
  if (up.board < 0 || up.board >= kBoards) return;
  write_version(up.board, up.map);
}

void SIM_DspEngineSetFuncMask(int, uint32_t) {}
void SIM_DspEngineDecoderRestart(int) {}
void SIM_DspEngineHold(int, bool) {}
void SIM_DspEngineStopAll() {}
std::vector<std::string> SIM_DspEngineCounters(int) { return {}; }
