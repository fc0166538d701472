// Least form of the exit routine until it is built: the program goes on.
#include "core/prog_exit.h"

void ProgExitRoutine(uint32_t, int) {}
