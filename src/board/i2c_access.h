// Multi-byte I2C transfers through the main board device: the EEPROM and
// the board's I2C chips.
#pragma once

#include <cstdint>

#include "board/main_board_requests.h"

// Reads count bytes from register reg on, one register per request. A byte
// that fails is stored as 0xFF and ends the read with -1; 0 when all came.
// -1 at once while the main board device is not open.
int DVR_ReadI2CMultiData(int addr, uint32_t reg, int count, uint8_t* buf);

// Writes count bytes from register reg on; 0 or -1. The EEPROM (0xA0) takes
// 32-byte pages aligned to 32 (bytes of a page the data does not cover are
// read first and written back unchanged); other chips take one byte per
// request. Each request is tried up to 257 times.
int DVR_SendI2CMultiData(int addr, uint32_t reg, int count, const uint8_t* buf);

// One register transfer's request: the EEPROM takes 2-byte register
// numbers, and the EEPROM and the clock chip take the flag.
tI2CRequest I2C_MakeRequest(int addr, uint32_t reg);
