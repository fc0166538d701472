// What the interface asks of the IP-camera layer above it. The IP-camera
// layer fills the rows when it starts; until then each row is its least
// form in keymap.cpp.
#pragma once

struct tUiIpcamOps {
  // Queues a status-report request on every active IP-camera channel.
  int (*RTSP_RequestStatusReport)();
};
tUiIpcamOps* UI_IpcamOps();
void UI_ResetIpcamOps();
