// The camera model's part of a connection, which the drivers own: the model
// lookup run before every connection attempt, and the firmware family of a
// Quelor camera that picks the form of its stream request.
#pragma once

struct RTSP_ClientContext;

// Fills the channel's path, authentication, getters and hooks for its
// model: 0, or -1 when the model has no driver.
int RTSP_GetInfoViaModel(RTSP_ClientContext* ctx);
// The Quelor firmware family of channel ch (0 when unknown).
int RTSP_QuelorGetFamily(int ch);
