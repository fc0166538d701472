// Least form of the live copies until they are built: no viewer takes a frame.
#include "core/rec_live.h"

void rec_live_copy(const tRecThreadArg*, HX320Hdr*, int) {}
