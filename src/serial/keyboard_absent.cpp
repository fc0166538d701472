// Least form of the keyboard protocols until they are built: no byte starts
// a frame, so the port drops whatever the bus brings.
#include "serial/keyboard.h"

int Keyboard_CheckFrame(const uint8_t*, int, int*) { return -1; }
int Keyboard_HandleCmd(int, uint8_t*) { return 0; }
