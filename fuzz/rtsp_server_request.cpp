// Requests of one RTSP client connection, as the server's commander hands
// them over: each piece is one request, handled on the same session record,
// whose track states move as the commander moves them. "NONCE" in a piece
// becomes the nonce of the session's last challenge, so a login gets past
// the nonce to the response.
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/md5.h"
#include "fuzz_support.h"
#include "ipcam/rtsp_server.h"

namespace {

int lookup(void*, const char* user, const char* realm, char ha1[33]) {
  if (strcmp(user, "user") != 0) return -1;
  COM_MakeStrMD5(ha1, (std::string(user) + ":" + realm + ":pass").c_str());
  ha1[32] = '\0';
  return 0;
}

tRTSPServer* server() {
  static tRTSPServer* srv = [] {
    auto* s = static_cast<tRTSPServer*>(calloc(1, sizeof(tRTSPServer)));
    strcpy(s->address, "192.168.1.10");
    s->lookup = lookup;
    COM_DigestServerInit(&s->digest, 60000);
    RTSP_BuildDefaultMediaList(s);
    RTSP_AddSdpMedia(0, -1, 99, 640, 480, nullptr, 0, s);
    tRTSPSession* ss = &s->sessions[0];
    ss->server = s;
    ss->sock = -1;
    pthread_mutex_init(&ss->mutex, nullptr);
    pthread_mutex_init(&ss->send_mutex, nullptr);
    for (tRTSPTrack& t : ss->tracks) {
      pthread_mutex_init(&t.mutex, nullptr);
      pthread_cond_init(&t.cond, nullptr);
      t.rtp_sock = t.rtcp_sock = -1;
    }
    return s;
  }();
  return srv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  tRTSPSession* s = &server()->sessions[0];
  s->cseq = 0;
  s->interleaved = 0;
  s->admitted = 0;
  s->nonce[0] = '\0';
  s->status = 0;
  strcpy(s->id, "0123456789abcdef0123456789abcdef");
  for (tRTSPTrack& t : s->tracks) t.state = kTrackStopped;
  FuzzInput in(data, size);
  for (int i = 0; i < 8 && in.Left(); ++i) {
    std::string req = in.Piece();
    for (size_t at; s->nonce[0] && (at = req.find("NONCE")) != std::string::npos;) req.replace(at, 5, s->nonce);
    if (req.size() > kRtspReplyBytes) req.resize(kRtspReplyBytes);
    if (RTSP_ProcessRtspCommand(req.c_str(), s) < 0) continue;
    if (s->status == 400) break;
    if (s->method == kRtspSrvSetup) s->tracks[0].state = kTrackSetUp;
    if (s->method == kRtspSrvPlay) s->tracks[0].state = kTrackPlaying;
    if (s->method == kRtspSrvTeardown) break;
  }
  free(s->url);
  s->url = nullptr;
  return 0;
}
