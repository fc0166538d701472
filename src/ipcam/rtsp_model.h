// The camera model's part of a connection, which the drivers own: the model
// lookup run before every connection attempt, and the firmware family of a
// Quelor camera that picks the form of its stream request.
#pragma once

struct RTSP_ClientContext;

// Fills the channel's path, authentication, getters, hooks, PTZ tables and
// setting slots for its model: the driver's result (0), or -1 when the
// model has no driver or the host does not resolve. Holds the channel's
// lookup lock.
int RTSP_GetInfoViaModel(RTSP_ClientContext* ctx);
// The same for a caller that holds the lookup lock.
int RTSP_GetInfoViaModelLocked(RTSP_ClientContext* ctx);
// The Quelor firmware family of channel ch: -1 until probed, or when the
// probe failed.
int RTSP_QuelorGetFamily(int ch);
