// The per-channel camera event thread: motion reported by the camera
// itself becomes a camera event of the channel.
#pragma once

// Entry of the thread; arg is the channel's RTSP_ClientContext.
void* RTSP_GetEventInfoThread(void* arg);
