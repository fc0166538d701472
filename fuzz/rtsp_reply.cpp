// A camera's reply to one request of the dialogue, as the client reads it
// from the RTSP connection or the tunnel's GET connection: the first byte
// picks the request (OPTIONS to TEARDOWN, the stream GET), the rest is the
// reply text. Two replies in a row: the second SETUP keeps the first session;
// the second is cut where the tunnel would end its read.
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/http_client.h"
#include "fuzz_support.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > kRtspReplySize * 2) return 0;
  static tRTSPClientConfig rec;
  static RTSP_ClientContext ctx = [] {
    RTSP_ClientContext c{};
    RTSP_InitConfigRecord(&rec);
    strcpy(rec.host, "192.168.1.20");
    c.ch = 2;
    c.cfg = &rec;
    RTSP_ClientInit(&c);
    c.path = static_cast<char*>(calloc(1, kRtspPathSize));
    strcpy(c.path, "live.sdp");
    return c;
  }();
  FuzzInput in(data, size);
  ctx.auth_kind = HTTP_AUTH_DIGEST;
  ctx.auth = HttpAuth{};
  ctx.auth.type = HTTP_AUTH_DIGEST;
  strcpy(ctx.auth.user, "admin");
  ctx.session[0] = ctx.base_url[0] = '\0';
  for (RTSP_StreamRecord& st : ctx.stream) st.control_url[0] = '\0';
  for (int i = 0; i < 2 && in.Left(); ++i) {
    const int cmd = 1 + in.U8() % 6;
    // Replies arrive in a zeroed buffer of which one byte stays a NUL.
    std::string reply = in.Take(kRtspReplySize - 1 - (i == 0 ? kRtspReplySize / 2 : 0));
    // The tunnel takes only the reply at the front of what it peeked.
    const int n = RTSP_ReplyLength(reply.data(), static_cast<int>(reply.size()));
    if (n < 0 || static_cast<size_t>(n) > reply.size() || (n == 0 && !reply.empty())) abort();
    if (i == 1) reply.resize(static_cast<size_t>(n));
    RTSP_ParseReply(cmd, reply.c_str(), &ctx);
  }
  // What the next requests would carry from the parsed fields.
  char text[kRtspCmdTextSize];
  for (int cmd : {kRtspCmdSetupVideo, kRtspCmdSetupAudio, kRtspCmdPlay, kRtspCmdTeardown})
    RTSP_PrepareCmd(cmd, text, &ctx);
  for (RTSP_StreamRecord& st : ctx.stream) {
    free(st.mp4_config);
    st.mp4_config = nullptr;
  }
  return 0;
}
