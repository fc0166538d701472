// The per-channel camera event thread: motion reported by the camera
// itself becomes a camera event of the channel.
//
// Event models: 7 (client, port 5656), 16 (client, 19999) and 20 (client,
// 80, after its notification request) connect to the camera and read what
// it pushes; 9 (after registering a notification URL) and 12 listen on
// 7600 + channel and read one message per connection, from the camera's
// address only. Any other model, or a channel switched off, idles in 10-s
// steps. Models 3 and 14 flag motion inside their H.264 stream instead.
#pragma once

#include <cstdint>

struct RTSP_ClientContext;
struct RTSP_StreamRecord;

// Entry of the thread; arg is the channel's RTSP_ClientContext. It leaves
// when the channel is destroyed (run state 2).
void* RTSP_GetEventInfoThread(void* arg);
// 1 for the models above with an event interface, else 0.
int RTSP_HasEventInterface(int model);
// 1 when a message of a model-7/9/12/16/20 camera says motion. Model 7
// compares against one threshold for all its cameras, taken from the first
// message after start or after an "ff" message.
int RTSP_IsMotionMessage(int model, const char* msg, int len);
// Forgets the model-7 threshold, as at start.
void RTSP_ResetModel7();
// The H.264 getter hands every SEI NAL unit here (models 3 and 14): a
// camera event when a motion window is active. Returns 0.
int RTSP_CheckStreamMotion(const uint8_t* nal, int len, RTSP_ClientContext* ctx, RTSP_StreamRecord* st);
// The active motion windows an SEI unit of those cameras reports.
int RTSP_StreamMotionWindows(const uint8_t* nal, int len);

// The board call the thread raises events with; tests count them.
struct tRtspEventOps {
  int (*DVR_SetIpcamEvent)(int ch);
};
tRtspEventOps* RTSP_EventOps();
void RTSP_ResetEventOps();
