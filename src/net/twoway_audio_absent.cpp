// Least form of two-way audio until the receiver is built: every state
// change is taken, nothing arrives.
#include "net/twoway_audio.h"

int SetTwoWayThreadState(int) { return 0; }
int SetTwoWayAudioPort(int) { return 0; }
int CreateTwoWayThread() { return 0; }
