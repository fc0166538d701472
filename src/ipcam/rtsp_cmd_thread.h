// The per-channel command thread: works through the channel's queue,
// keeps its connection open and restarts a channel that stopped sending.
#pragma once

// Entry of the thread; arg is the channel's RTSP_ClientContext.
void* RTSP_CmdThread(void* arg);
