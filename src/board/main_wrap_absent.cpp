// Least form of the main module's board wrappers until they are built: the
// reports are taken and not passed on.
#include "board/board_evt.h"

int DVR_SetCamBlockOut(uint32_t) { return 0; }
int HX320_SetVlossDetect(int, int) { return 0; }
