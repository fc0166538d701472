// The program's orderly end.
#pragma once

#include <cstdint>

// Stops the subsystems and ends the program with the exit type (kExitType*);
// on the board it does not return.
void ProgExitRoutine(uint32_t type, int flags);
