// The stand-in FPGA behind the "/dev/mem" window at 0xF0000000: a 256 x 256
// register file behind the block and offset selects and the data port, with
// the side effects the program relies on.
//
// Contract:
// - Read-port registers of block 0 (0x21, 0x22 alarm inputs, 0x26, 0x27
//   video loss, 0x29 audio box, 0x40, 0x41 shuttle) give input values, never
//   the last byte written. Data-port reads of block 0 registers 0x30-0x34
//   give the front-panel keys (0 = pressed) and 0x35 the jog dial (bits
//   1-7); writes to 0x30-0x33 are the LEDs. Registers 0-4 come from the
//   board settings "board.hw_reg0", "board.model_id" (0x20), "board.hw_id",
//   "board.rev", "board.hw_reg4" (0 when unset).
// - Register 15 bit 0 (the video system in effect) follows register 16 bit
//   0: at once ("fpga.vsys_reads" 0, the default), after that many reads of
//   register 15 since register 16 last changed, or never (-1: it keeps the
//   other system).
// - Inputs: alarm inputs 0-15 sit bit-reversed in 0x21/0x22 (input 0 = bit
//   7 of 0x21), a set bit a closed contact; all open at start; video loss of channel c in 0x26 + c/8 bit c%8; the audio box
//   in 0x29 bit 7. Motion cells of channel c (16 rows of 16) are block
//   0xA3 + c/8 at 32(c%8) + 2r, low byte first. The per-channel data blocks
//   (0xC0 + c/2 at 128(c%2), 96 bytes, read as 0 below board revision 245)
//   follow the motion cells unless a test set them: level 15 for a moving
//   cell of rows 0-11, two levels a byte, high nibble first.
// - Glyph bitmaps loaded through blocks 0x20/0x21 (+32m) are kept per glyph.
// - Register 16: bit 0 as written (starts from "board.vstd": ntsc 1, pal 0);
//   bit 2 the setting "fpga.status_bit2"; bit 5 as written and kept in
//   "/board/fpga_state" across restarts, cleared by a power cut; bit 6
//   read-only: clear on the first start after a watchdog reset, set after any
//   other start.
// - Watchdog: on by register 19 bit 0 or by the first re-arm (0x55, then 0xAA
//   to register 20); register 21 is the time-out in seconds (from the setting
//   "fpga.wd_timeout", 60 when unset; 0 fires at once), counted on the clock
//   seam's monotonic time. A bite journals "fpga watchdog bite ..." and, with
//   "fpga.wd_bite = reboot" (the default), ends the process through
//   PWR_Reboot; with "fpga.wd_bite = journal" it only switches the watchdog
//   off.
// - Every access is traced (thread, port, value); a data-port or read-port
//   access whose block or offset select another thread wrote is flagged.
//   The trace keeps the newest kSimFpgaTraceKeep entries; the flagged count
//   covers all.
// - Every RS-485 direction change (register 17 bit 3) and every PTZ frame
//   (the last byte written while block 0x50 register 0 has bit 4 set) is
//   kept in order with the monotonic time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern const char* const kSimFpgaStatePath;  // "/board/fpga_state"
constexpr size_t kSimFpgaTraceKeep = 1 << 16;  // a whole start-up

// A window of len bytes served by the model (mmap of "/dev/mem"); MAP_FAILED with errno.
void* SIM_FpgaMapWindow(size_t len);
// Fresh registers from the settings and the kept state, empty trace and logs.
void SIM_FpgaReset();
// A power cut: the kept bit 5 of register 16 is lost.
void SIM_FpgaPowerCut();

// The register as last written through the data port (inputs aside).
uint8_t SIM_FpgaReg(int block, int offset);
void SIM_FpgaSetInput(int reg, uint8_t value);  // block 0 read-port inputs
uint8_t SIM_FpgaInput(int reg);
uint32_t SIM_FpgaLeds();  // registers 0x30-0x33 as written, 0x30 in bits 0-7
// Front-panel keys: register 0x30-0x34, bit 0-7.
void SIM_FpgaKeyHold(int reg, int bit, bool down);
// Pressed now, released after the key reader has scanned it n more times.
// Presses come one after another: a later one waits until the reader has
// seen the one before let go.
void SIM_FpgaKeyPress(int reg, int bit, int scans);
// Presses not yet down, down, or not yet seen up by the reader.
int SIM_FpgaPressesPending();
// The key reader's scans of the panel so far (each reads register 0x30 once).
uint64_t SIM_FpgaKeyScans();
// Waits until the reader has made count scans in all; false at the time-out.
bool SIM_FpgaWaitKeyScans(uint64_t count, int64_t timeout_ms);
void SIM_FpgaSetDial(int pos);  // at once, 0-127
void SIM_FpgaMoveDial(int steps);  // one step per dial read, wrapping at 128
int SIM_FpgaDial();
// The flash-access byte (window offset 1) and every value written to it.
uint8_t SIM_FpgaFlashAccess();
std::vector<uint8_t> SIM_FpgaFlashAccessLog();

void SIM_FpgaSetVsysReads(int reads);  // as "fpga.vsys_reads"
void SIM_FpgaSetAlarm(int input, bool on);  // on: the contact closed
void SIM_FpgaSetVloss(int ch, bool lost);
void SIM_FpgaSetAudioBox(bool present);
void SIM_FpgaSetMotion(int ch, const uint16_t rows[16]);
// Pins channel ch's data block to bytes; null lets it follow the motion cells again.
void SIM_FpgaSetChData(int ch, const uint8_t* bytes96);
std::vector<uint8_t> SIM_FpgaGlyph(int mon, int glyph);  // 32 bytes as loaded
// Text rows of a monitor's grid: 30 (NTSC) or 36 (PAL) by register 16 bit 0.
int SIM_FpgaTextRows();

struct SimFpgaAccess {
  pid_t tid;
  char port;  // 'b' block select, 'o' offset select, 'd' data, 'r' read port, 'f' flash access
  bool write;
  uint8_t value;
  bool flagged;
};
std::vector<SimFpgaAccess> SIM_FpgaTrace();
void SIM_FpgaClearTrace();
uint64_t SIM_FpgaFlagged();
uint64_t SIM_FpgaAccesses();

struct SimWatchdog {
  bool on;
  int timeout;       // register 21, seconds
  int64_t left_ms;   // until the bite; meaningful while on
  uint64_t rearms;
  uint64_t bites;
};
SimWatchdog SIM_FpgaWatchdog();
// Bites only journaled whatever the settings say (tests that do not test the bite).
void SIM_FpgaBitesJournalOnly(bool on);

struct SimLineEvent {
  int64_t mono_ns;
  char kind;  // 'd' direction change, 'p' PTZ frame
  bool transmit;  // 'd': the line now transmits
  int target;     // 'p'
  std::vector<uint8_t> bytes;  // 'p': 4 or 8
};
std::vector<SimLineEvent> SIM_FpgaLineLog();
void SIM_FpgaClearLineLog();
