// The stand-in of the processor's SPI controller (the 4096-byte block at
// 0xE0007000 behind "/dev/mem") and the FPGA's configuration flash on it.
//
// Contract:
// - The flash is 512 KB in the file "/board/fpga_flash.bin" under the root
//   (made all 0xFF when missing; every program and erase goes through to the
//   file at once). It is selected while the FPGA's flash-access byte has bit
//   2 set; selecting begins a command, deselecting ends it.
// - Commands: 0x03 read (3-byte address), 0x06 write enable, 0x04 write
//   disable, 0xC7 bulk erase, 0x02 page program (3-byte address; bytes wrap
//   inside the page and only clear bits), 0x05 status (bit 0 busy, bit 1
//   write enable), 0x9F identity (0x20 0x20 0x13). Erase and program need the
//   write-enable latch, run at deselect and clear the latch; then the busy bit
//   stays set for "flash.busy_reads" status commands (1 when unset), while
//   other commands are ignored.
// - "flash.stuck_byte" (an address; none when unset): page programs leave
//   that byte unchanged, so a read-back after a burn differs.
// - Controller: mode register 0x20 (bit 24 enables), events 0x24, command
//   0x2C (0x00400000 marks the last character), transmit 0x30, receive 0x34.
//   One character per transmit, in the low byte; the receive register holds
//   the character that came in with the transmit before the latest one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern const char* const kSimFpgaFlashPath;  // "/board/fpga_flash.bin"
constexpr size_t kSimFpgaFlashSize = 0x80000;

// A block of len bytes served by the controller (mmap of "/dev/mem").
void* SIM_SpiMapBlock(size_t len);
// The FPGA's flash-access byte was written.
void SIM_SpiFlashAccess(uint8_t value);

// Reloads the flash from its file (of the current root) and clears the counters.
void SIM_SpiFlashReset();
std::vector<uint8_t> SIM_SpiFlashData();
uint64_t SIM_SpiAccesses();  // controller register reads and writes
int SIM_SpiPagesProgrammed();
int SIM_SpiErases();
struct SimSpiMark {
  uint8_t cmd;
  uint32_t addr;  // the flash byte the next character moves
};
std::vector<SimSpiMark> SIM_SpiLastMarks();
