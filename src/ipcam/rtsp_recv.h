// The per-channel receive thread: carries the camera's stream from the
// sockets through the data getters to the frame sink.
#pragma once

// Entry of the thread; arg is the channel's RTSP_ClientContext.
void* RTSP_RecvDataThread(void* arg);
