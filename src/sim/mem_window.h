// The stand-in of "/dev/mem" and of the main board device's answers the
// recorder core relies on.
//
// Contract:
// - "/dev/mem" is always this stand-in, never the host's. mmap of at most S
//   bytes at offset P gives a MAP_SHARED mapping of one memfd, which the
//   stand-in encoders and decoders map too (SIM_ReservedDramMap). The FPGA
//   window (16 MB at 0xF0000000, sim/fpga_device.h) and the SPI block (4096
//   bytes at 0xE0007000, sim/spi_flash.h) are served through the hal's
//   window accessors; any other offset fails with EINVAL. Setting "board.mem_refuse = 1" refuses the open
//   with EACCES.
// - P and S come from the settings "board.dram_phys" (default 0x4000000) and
//   "board.dram_size" (default 64 MB), read when the region is first made.
// - SIM_CoreBoardRequest answers the main board device's requests of the
//   core: 0x80084404 gives {P, S} as two big-endian words; 0x4338445D (824
//   bytes), 0x40184407 (24 bytes), 0x40044454 and 0x40044411 (4 bytes) and
//   0x405C4451 (92 bytes, the schedule window) are recorded with
//   their payloads, readable with SIM_CoreBoardRequests and on the control
//   socket as "core-requests" ("<word> <hex payload>" lines). Other words
//   give -ENOTTY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Registers "/dev/mem" and the control command; idempotent.
int SIM_RegisterMemWindow();
// Another mapping of the whole region (the stand-in encoders' view); null on failure.
void* SIM_ReservedDramMap(size_t* size_out);
// The region's physical address P (what the encoders are told in ring descriptors).
uint32_t SIM_ReservedDramPhys();
// Drops the region (tests change its settings between cases).
void SIM_ResetReservedDram();

int SIM_CoreBoardRequest(unsigned long request, void* arg);
struct SimBoardRequest {
  uint32_t word;
  std::vector<uint8_t> payload;
};
// Adds a request seen by another row of the main board device to the same list.
void SIM_NoteBoardRequest(uint32_t word, const uint8_t* payload, size_t len);
std::vector<SimBoardRequest> SIM_CoreBoardRequests();
void SIM_ClearCoreBoardRequests();
