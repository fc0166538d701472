// Inside the FPGA module: the mutex and the port sequences run under it.
// Every caller holds an FpgaHold for its whole sequence; the scope's end
// frees the mutex however the sequence is left.
#pragma once

#include <cstdint>
#include <mutex>

std::mutex& FPGA_Mutex();
using FpgaHold = std::lock_guard<std::mutex>;

// With the mutex held. Block 0..255, offset 0..255 (low bytes taken).
int FPGA_ReadLocked(int block, int offset);      // through the data port
int FPGA_ReadPortLocked(int block, int offset);  // through the read port
void FPGA_WriteLocked(int block, int offset, int value);
// A byte port of the window by its offset (the flash-access control).
void FPGA_WritePortLocked(uint32_t port, uint8_t value);

// The display state fpga_init sets: every monitor's last mode back to
// none, and the display height of the video system found.
void FPGA_ResetLastModes();
void FPGA_SetDispHeight(int lines);
