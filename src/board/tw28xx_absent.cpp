// Least form of the video decoders until they are built: no TW2864 found.
#include "board/tw28xx.h"

int tw2864_check() { return -1; }
