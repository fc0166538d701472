// What the core asks of the on-screen user interface, which sits above it:
// the interface installs its routines when it starts; until then each row
// is the least form in ui_ops.cpp.
#pragma once

#include <ctime>

struct tCoreUiOps {
  // Clears text cells of a monitor: mode 1 the menu rows, 2 a rectangle.
  int (*OsdClearScreen)(int mon, int col, int row, int cols, int rows, int mode);
  int (*osd_attr)();       // attribute byte of the on-screen clock
  int (*osd_clock_row)();  // row of the on-screen clock
  int (*OsdShowRecStatus)();
  int (*DVR_GetTimeString)(char* out, time_t t, int format);  // out: 48 bytes
};

tCoreUiOps* CORE_UiOps();
void CORE_ResetUiOps();
