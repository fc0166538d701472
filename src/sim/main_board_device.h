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
// - The wrappers' 'D' requests 83-102 are recorded with their payloads in
//   the list of sim/mem_window.h (size-0 requests 99 and 100 carry their
//   value as the argument: recorded as one big-endian word), and each as a
//   decoded line, kept for the console command "main-requests" and written
//   to the journal ("main-request <line>"). 96 answers a settable word
//   ("main-requests word96 <n>"); 92 (the driver's watchdog) and 91 (the
//   board's clock, never the host's) are recorded only.
// - 93 keeps the text record per monitor as the board's kept text: as many
//   runs as its line count says, at most six; a record with no lines
//   clears it. "screen <monitor>" prints it after the grid.
// - The descriptor reads as ready when the board's inputs changed (alarm
//   inputs, video loss, motion cells, panel keys and dial, the audio box),
//   as the driver's poll would after an input interrupt: the stand-in FPGA
//   raises it, and the reader drains the bytes.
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

// Makes every open descriptor of the device readable (an input changed).
void SIM_MainBoardRaiseEvent();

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

// The rows of the wrappers' requests: true when request is one of them,
// with its answer (0 or -errno) in *rc.
bool SIM_MainBoardRequest(unsigned long request, void* arg, int* rc);
void SIM_RegisterMainRequestCommand();
// Decoded lines of the wrappers' requests seen, oldest first.
std::vector<std::string> SIM_MainRequestLines();
void SIM_SetMainWord96(uint32_t v);
// Forgets the lines and every kept text; the word of 96 goes back to 0.
void SIM_ResetMainRequests();
// Monitor mon's kept text record; false when it has none.
bool SIM_KeptOsdText(int mon, tOsdTextRec* out);
// The kept text as printable lines ("r<row> c<col> <text>", each ending in
// a newline); an empty string when none.
std::string SIM_FormatKeptText(int mon);
