// The stand-in of the main board device "/dev/hx320_main".
//
// Contract:
// - Requests are served from one table keyed by the board's request word;
//   an unknown word fails with ENOTTY, as the driver would.
// - I2C: the EEPROM (address 0xA0) is the 8 KiB file "/board/eeprom.bin"
//   under the root, created blank (all 0xFF) when missing; every write goes
//   through to the file at once, so the contents survive a restart or a kill.
//   Transfers are serialised, as on the bus. Any other I2C address answers
//   "absent" (ENXIO) until its chip is added.
// - kHalReqUnitFacts (hal/hal.h) answers the unit from the board settings
//   "board.channels" (16), "board.model_id" (0x20), "board.vstd" (ntsc,
//   pal) and "dsp.boards" (0).
// - Test hooks (also the control command "i2c"): fail the next n transfers
//   with EIO, hold writes until released, and a trace of the transfers seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/osd_text_rec.h"

extern const char* const kSimEepromPath;  // "/board/eeprom.bin"
constexpr size_t kSimEepromSize = 8192;

// Registers the device with the hal and its control command; idempotent.
int SIM_RegisterMainBoardDevice();

void SIM_I2CFailNext(int n);
void SIM_I2CHoldWrites(bool hold);
int SIM_I2CHeldWrites();  // writes waiting for release now

struct SimI2CTransfer {
  char kind;  // 'r' byte read, 'w' byte write, 'p' page write
  uint8_t addr;
  uint32_t reg;
  bool ok;
  uint8_t data[32];  // page writes: the page as written
};
std::vector<SimI2CTransfer> SIM_I2CTrace();
void SIM_I2CClearTrace();

// The last text record the board was handed for a monitor (false: none),
// and the same as printable lines for the screen view.
bool SIM_KeptOsdText(int mon, tOsdTextRec* out);
std::string SIM_FormatKeptText(int mon);
