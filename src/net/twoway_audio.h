// Two-way audio: the receiver of a web client's talk audio.
#pragma once

// 2 pause, 3 run; 0, or -1 when the receiver cannot change state.
int SetTwoWayThreadState(int state);
int SetTwoWayAudioPort(int port);
// Start-up: the receiver thread; 0, or -1 when it cannot start.
int CreateTwoWayThread();
