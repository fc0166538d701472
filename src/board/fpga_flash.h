// The FPGA's configuration flash (512 KB SPI flash), reached through the
// processor's SPI controller while the FPGA connects the flash to it.
//
// Contract:
// - Each operation holds the FPGA mutex from start to end (tens of seconds
//   on a board) and maps the SPI block only for its own run. keep_wd != 0
//   re-arms the FPGA watchdog once, before taking the mutex.
// - Results 0 or -1. md5 receives 32 hex digits and a terminator (33 bytes).
// - A read of more than the flash (or a negative size) reads the whole flash.
//   A read whose save path cannot be written fails (-1) after giving the
//   digest. An erase or a page that never finishes fails the write (-1);
//   the flash is deselected and the controller switched off either way.
#pragma once

#include <cstdint>

constexpr uint32_t kSpiPhys = 0xE0007000u;
constexpr uint32_t kSpiBlockSize = 4096;
constexpr int kFpgaFlashSize = 0x80000;
// SPI controller registers (32-bit) and the values the flash transfers use.
constexpr uint32_t kSpiRegMode = 0x20, kSpiRegEvent = 0x24, kSpiRegCommand = 0x2C,
                   kSpiRegTransmit = 0x30, kSpiRegReceive = 0x34;
constexpr uint32_t kSpiModeOn = 0x07730000u, kSpiModeOff = 0x06730000u;
constexpr uint32_t kSpiCommandLast = 0x00400000u;

int fpga_flash_read(const char* path, int size, char* md5, int keep_wd);
int fpga_flash_read_file(const char* path, int size, char* md5, int keep_wd);
int fpga_flash_write(const char* path, int* size_out, int keep_wd);
int fpga_flash_write_file(const char* path, int* size_out, int keep_wd);
int fpga_flash_read_status();
// Manufacturer, memory type and capacity as 0xMMTTCC; -1 when the block cannot be mapped.
int fpga_flash_read_id();
void fpga_udelay(int us);
