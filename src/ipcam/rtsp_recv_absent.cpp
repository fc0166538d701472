// Least form until the receive thread is built: it waits on the receive
// signal and leaves when the channel is destroyed.
#include "ipcam/rtsp_recv.h"

#include "ipcam/rtsp_client.h"

void* RTSP_RecvDataThread(void* arg) {
  auto* ctx = static_cast<RTSP_ClientContext*>(arg);
  RTSP_WaitUntilDestroyed(ctx, &ctx->recv_cond);
  return nullptr;
}
