// The board as the event log sees it: the EEPROM that holds the log is
// reached through the board's I2C transfers, which live above this folder.
// The board fills the rows when it opens its main device
// (DVR_OpenMainBoardDevice); tests set rows and reset them.
#pragma once

#include <cstdint>

struct tSysLogBoardOps {
  // As board/i2c_access.h documents them. Default: the EEPROM does not
  // answer (-1), as before the main board device is open.
  int (*DVR_ReadI2CMultiData)(int addr, uint32_t reg, int count, uint8_t* buf);
  int (*DVR_SendI2CMultiData)(int addr, uint32_t reg, int count, const uint8_t* buf);
};

// The live table.
tSysLogBoardOps* SYSLOG_BoardOps();
// Restores the default rows.
void SYSLOG_ResetBoardOps();
