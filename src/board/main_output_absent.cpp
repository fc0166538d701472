// Least form of the main output until it is built: nothing to apply.
#include "board/main_output.h"

int DVR_SetMain1Output(uint32_t*) { return 0; }
