// Least form of local playback until it is built: idle, every command taken.
#include "core/playback.h"

int Playback_IssueCommand(const char*, int, int, int, const int*, int) { return 0; }
int PbStartState() { return 0; }
