// Least form of the Smart.Val blocks until they are built: none is pending.
#include "board/smart_val.h"

uint8_t* DVR_GetSmartValBlock(int, uint32_t, uint32_t*) { return nullptr; }
