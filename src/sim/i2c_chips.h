// The I2C chips of the stand-in board besides the EEPROM: the video
// decoders, the CH7026 output encoder at 0xEC, the HDMI device at 0x98, the
// device at 0x70, the WM8971 at 0x34 and the real-time clock at 0xD0 (its
// calibration in register 8). Each is a register file of 256 bytes with a
// journal of the writes it took.
//
// Contract:
// - A chip that is not fitted (or made absent) fails every transfer with
//   ENXIO; "fail N" fails its next N transfers with EIO.
// - Decoders: one family and a chip mask; TW2815/16 and TW2864 sit at
//   0x50-0x56, TW2804 at 2-8. Register 0xFF of 0x50 reads 0 only for TW2815/16.
// - CH7026: register 127 reads 0x15 while a VGA monitor is attached, 0x05
//   while only a BNC monitor is, 0 with none. Writing register 6 with bit 1
//   set arms its memory initialisation: register 126 bit 3 sets after the
//   settable number of reads of register 126 (never when -1).
// - SIM_I2CChipsReset takes the fitting from the board settings
//   "i2c.decoders" (none, tw2815, tw2864, tw2804), "i2c.decoder_chips" (mask,
//   1), "i2c.hdmi" (0) and "i2c.monitor" (vga, bnc, both, none; vga).
// Called by the main board device under its bus lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class SimDecoders { kNone, kTw2815, kTw2864, kTw2804 };

// 0 with *val, or -errno.
int SIM_I2CChipRead(uint8_t addr, uint32_t reg, uint8_t* val);
int SIM_I2CChipWrite(uint8_t addr, uint32_t reg, uint8_t val);

void SIM_I2CChipsReset();
void SIM_I2CSetDecoders(SimDecoders family, unsigned chip_mask);
void SIM_I2CChipFitted(uint8_t addr, bool fitted);
void SIM_I2CChipFailNext(uint8_t addr, int n);
int SIM_I2CChipReg(uint8_t addr, uint8_t reg);  // -1 when not fitted
// Sets a register as the chip would hold it, not journaled; -1 when not fitted.
int SIM_I2CChipSetReg(uint8_t addr, uint8_t reg, uint8_t val);
struct SimChipWrite {
  uint8_t addr, reg, val;
};
// Writes taken, in order (all chips, or one address when addr >= 0).
std::vector<SimChipWrite> SIM_I2CChipJournal(int addr = -1);
void SIM_I2CChipClearJournal();
void SIM_Ch7026Attach(bool vga, bool bnc);
void SIM_Ch7026MemInitReads(int n);  // -1: never
// The pairs the CH7026 took since its last reset (register 2 := 1).
std::vector<SimChipWrite> SIM_Ch7026Programme();

// Console subcommands of "i2c" for the chips; false when args are not theirs.
bool SIM_I2CChipsCommand(const std::vector<std::string>& args, std::vector<std::string>* reply,
                         int* rc);
extern const char* const kSimI2CChipsUsage;
