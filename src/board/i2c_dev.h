// Single-register I2C transfers with a failure counter per 8-bit address:
// 256 failures in a row switch a dead chip off, so a missing chip cannot
// stall the callers that poll it. A successful single write (or
// DVR_SetI2CDevState) switches it on again.
#pragma once

#include <cstdint>

constexpr int kI2CFailLimit = 256;

// 0 with *val, or -1 (switched off, no descriptor, or the transfer failed).
int DVR_ReadI2CData(int addr, uint32_t reg, uint8_t* val);
int DVR_SendI2CData(int addr, uint32_t reg, uint8_t val);
int DVR_IsI2CDevOn(int addr);  // 1 while the address's counter is below 256
int DVR_GetI2CFailCount(int addr);
void DVR_SetI2CDevState(int addr, int count);
// Prints size EEPROM bytes from offset as a hex dump; 0 or -1.
int DVR_DumpEeprom(int offset, int size);
