// What the core asks of the serial peripherals (GPS and POS), which sit
// above it: they install their routines when they start; until then the
// least forms in serial_ops.cpp answer.
#pragma once

#include <cstdint>

struct tCoreSerialOps {
  int (*GPS_GetRecSentence)(char* out, int cap);  // length, 0 for none
  int (*POS_GetRecData)(int ch, char* out, int cap);
  int (*POS_CloseFd)();
  int (*POS_CloseDB)();
  int (*POS_OpenDB)(int use_current, const char* mount_point);
  int (*POS_OpenFd)();
  int (*GPS_DeInit)();  // closes the GPS serial port; -1 on failure
  int (*POS_ConfigState)(int on, uint8_t* pos_cfg);
  int (*POS_Create)();
  // The playback thread's POS overlay: the check (-1 to 3) and the drawing.
  int (*POS_chk_routine)(int mon, int ch);
  int (*POS_DrawOSD)(int mon, int ch, const char* text, int clear);
};

tCoreSerialOps* CORE_SerialOps();
void CORE_ResetSerialOps();
