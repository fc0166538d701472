// Least form of the board event state until it is built: the reports are
// taken and nothing folds them into records.
#include "board/board_evt.h"

int DVR_SetExtAlarmInBits(uint32_t) { return 0; }
int DVR_SetCamBlockOut(uint32_t) { return 0; }
int HX320_SetVlossDetect(int, int) { return 0; }
