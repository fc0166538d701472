// Least form until the channel's connections are built: only descriptors
// that someone opened are closed.
#include "ipcam/rtsp_socket.h"

#include <pthread.h>
#include <unistd.h>

#include "ipcam/rtsp_client.h"

int RTSP_ClientCloseAllSocket(RTSP_ClientContext* ctx) {
  pthread_mutex_lock(&ctx->lock);
  int rc = 0;
  if (ctx->rtsp_sock >= 0) rc = close(ctx->rtsp_sock);
  ctx->rtsp_sock = -1;
  for (RTSP_StreamRecord& st : ctx->stream)
    for (int32_t& fd : st.sock) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  pthread_mutex_unlock(&ctx->lock);
  return rc;
}
