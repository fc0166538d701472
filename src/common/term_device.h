// Terminal devices of the serial peripherals: opened with the program's
// line settings (8 bits, canonical lines) and put back as found on close.
#pragma once

#include <termios.h>

#include <cstdint>

struct TermDevInfo {
  char name[80];            // device path while open, empty when closed
  int fd;                   // -1 when closed
  int direction;            // 0 read only, 1 write only, 2 read and write
  uint32_t speed;           // output speed code (Bnnn)
  struct termios saved;     // as found at open, put back at close
  struct termios working;   // as applied at open
};

// 0; -1 when reading or applying the settings failed (the device stays
// open); -2 when the device cannot be opened (fd then holds -1).
int COM_OpenTermDevice(const char* path, TermDevInfo* info);
// 0; the result of close when that fails; -1 when nothing is open.
int COM_CloseTermDevice(TermDevInfo* info);

struct TermFlagName {
  uint32_t value;
  char name[12];
};
void COM_ShowTermios(const char* title, const struct termios* t);
void COM_ShowTermFlags(const char* name, uint32_t value, const TermFlagName* table);
