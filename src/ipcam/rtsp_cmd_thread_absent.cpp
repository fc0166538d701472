// Least form until the command thread is built: it waits on the command
// signal and leaves when the channel is destroyed.
#include "ipcam/rtsp_cmd_thread.h"

#include "ipcam/rtsp_client.h"

void* RTSP_CmdThread(void* arg) {
  auto* ctx = static_cast<RTSP_ClientContext*>(arg);
  RTSP_WaitUntilDestroyed(ctx, &ctx->cmd_cond);
  return nullptr;
}
