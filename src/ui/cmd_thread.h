// The command thread: the only reader of the key ring, it hands each key
// map to the current monitor's state routine. Beside it, the hand-shake
// with the front end's key commands and the progress display of long jobs.
#pragma once

#include <cstdint>

#include "common/state/keymap.h"

void* CmdThread(void* arg);

// Returns once the front end's links listen and monitor 0's is connected,
// or once each phase's bound has passed (logged once).
void DVR_WaitGuiLinkReady();
// Called with the user-input mutex held, after a front-end key map went
// into the ring: waits until the command thread has dispatched it, at most
// a bound (logged when it expires). 0 signalled, -1 expired.
int DVR_WaitGuiKeyDone();
// Wakes the waiter when map is the last map handed on from the front end.
void DVR_SignalGuiKeyDone(Keymap map, const char* tag);

// The progress box of a long job on a monitor (type 0: none).
int SetProgressBar(int type, const char* text, int mon);
int UnsetProgressBar();
int GetProgressBar();
void* ProgressThread(void* arg);
