// Least form of the main module's board wrappers until they are built: the
// reports are taken and not passed on.
#include "board/board_evt.h"
#include "board/hx320_wrap.h"

int DVR_SetCamBlockOut(uint32_t) { return 0; }
int HX320_SetVlossDetect(int, int) { return 0; }
int DVR_InitMonLayout(int) { return 0; }
int HX320_SetMotionBar(int, int, int, int, int) { return 0; }
