// Two-way audio: a web client talks through the recorder's audio output.
// The module listens on a TCP port, takes one client at a time while it
// runs, and hands the raw stream to the core in 1,024-byte blocks. Only the
// peer the web layer authenticated for the talk may be the client.
#pragma once

#include <cstdint>

enum {
  TWOWAY_AUDIO_STS_CLOSED = 0,
  TWOWAY_AUDIO_STS_CLOSING = 1,
  TWOWAY_AUDIO_STS_PAUSE = 2,
  TWOWAY_AUDIO_STS_RUN = 3,
};

// Start-up: the three threads; the module is then in PAUSE with its
// listener open (unless the port could not be taken). 0, or -1 (or
// the thread-creation error).
int CreateTwoWayThread();
// Stops and joins the threads; 0, or -1 when not running.
int DestroyTwoWayThread();
// 2 pause (returns once the client is gone), 3 run (the ring emptied).
// 0; -1 when refused; -2 while another change is under way.
int SetTwoWayThreadState(int state);
int GetTwoWayThreadState();
// Changes the listening port in PAUSE (the listener is reopened on it) and
// before creation; -1 in RUN, where the old port stays.
int SetTwoWayAudioPort(int port);
int GetTwoWayAudioPort();
// The address ("a.b.c.d") of the peer the web layer authenticated for the
// talk; null or "" names none. In RUN a connection from any other address
// is closed at once. 0, or -1 for text that is no IPv4 address.
int SetTwoWayAudioPeer(const char* addr);
// Hooks without arguments: on when a client is taken, off each time the
// module pauses (after dropping its client, and once after creation).
int SetTwoWayAudioOnCallback(void (*fn)());
int SetTwoWayAudioOffCallback(void (*fn)());
// The listening socket on the current port; 0, or -1.
int OpenTwoWaySocket();
int CloseTwoWaySocket();

// The core's remote-audio queue, which the core installs: 0 when the block
// was taken, -1 when the queue refuses it for now.
struct tTwoWayAudioOps {
  int (*DVR_TwoWayAudioPut)(int pos, const uint8_t* block);
};
tTwoWayAudioOps* TWA_Ops();
void TWA_ResetOps();
