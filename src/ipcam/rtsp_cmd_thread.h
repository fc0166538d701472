// The per-channel command thread: works through the channel's queue,
// connects before each command, wakes the receive thread once the stream
// plays and restarts a channel whose camera sent no picture for 50 s.
//
// It leaves when the channel is destroyed (run state 2): Destroy sets it
// under the channel lock, signals the command condition and shuts the
// channel's sockets, so neither a wait nor a request keeps it.
#pragma once

constexpr int kRtspIdleWaitMs = 50000;   // an empty queue's wait
constexpr int kRtspIdleLimitS = 50;      // no picture for longer: restart
constexpr int kRtspStartPollMs = 250;    // until the channel's threads exist
constexpr int kRtspPassPauseMs = 70;     // between two commands

// Entry of the thread; arg is the channel's RTSP_ClientContext.
void* RTSP_CmdThread(void* arg);
