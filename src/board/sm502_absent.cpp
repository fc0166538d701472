// Least form of the display controller until it is built: nothing to switch.
#include "board/sm502.h"

int DVR_SetColorBar(int, int) { return 0; }
