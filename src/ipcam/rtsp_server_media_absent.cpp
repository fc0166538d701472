// Least form of the RTSP server's media until the sender is built: the
// default paths and one H.264 description, no frames queued or sent.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "ipcam/rtsp_server.h"

namespace {

// Appends in constant time, because the head's prev is the tail of the circular list. A single
// element points to itself both ways.
template <typename T>
void link_tail(T** head, T* n) {
  if (!*head) {
    n->prev = n->next = n;
    *head = n;
    return;
  }
  n->prev = (*head)->prev;
  n->next = *head;
  (*head)->prev->next = n;
  (*head)->prev = n;
}

}  // namespace

int RTSP_BuildDefaultMediaList(tRTSPServer* srv) {
  int added = 0;
  for (int ch = 0; ch < kRtspServerChannels; ++ch) {
    auto* m = static_cast<tRTSPMedia*>(calloc(1, sizeof(tRTSPMedia)));
    // Entries made so far stay in the list, and the count returned tells how many there are.
    if (!m) break;
    snprintf(m->path, sizeof m->path, "video.ch%d", ch + 1);
    m->channel = static_cast<uint32_t>(ch);
    // No real payload type has this value; it marks an entry as undescribed until RTSP_AddSdpMedia
    // fills it in.
    m->payload_type = 0xFFFF;
    m->res_index = 0xFFFF;
    link_tail(&srv->media, m);
    ++added;
  }
  return added;
}

int RTSP_BuildAlternativeMediaList(tRTSPServer*) { return 0; }

int RTSP_FreeMediaList(tRTSPServer* srv) {
  int n = 0;
  tRTSPMedia* m = srv->media;
  // Opens the ring at its tail, so the loop meets null after the last entry.
  if (m) m->prev->next = nullptr;
  while (m) {
    tRTSPMedia* next = m->next;
    free(m);
    m = next;
    ++n;
  }
  srv->media = nullptr;
  return n;
}

int RTSP_FreeSdpMediaLists(tRTSPServer* srv) {
  int n = 0;
  for (auto& head : srv->sdp) {
    tRTSPSdpMedia* d = head;
    if (d) d->prev->next = nullptr;
    while (d) {
      tRTSPSdpMedia* next = d->next;
      free(d->text);
      free(d);
      d = next;
      ++n;
    }
    head = nullptr;
  }
  return n;
}

int RTSP_AddSdpMedia(int channel, int audio, int payload_type, int width, int height, const uint8_t*,
                     int, tRTSPServer* srv) {
  // Only H.264 without audio is described here; an audio of -1 means none. The range check also
  // guards the index into srv->sdp below.
  if (channel < 0 || channel >= kRtspServerChannels || audio != -1 || payload_type != 99) return -1;
  tRTSPMedia* m = srv->media;
  if (!m) return -1;
  while (m->channel != static_cast<uint32_t>(channel)) {
    m = m->next;
    // Back at the head, so no entry has this channel.
    if (m == srv->media) return -1;
  }
  m->payload_type = static_cast<uint16_t>(payload_type);
  m->width = static_cast<uint32_t>(width);
  m->height = static_cast<uint32_t>(height);
  auto* d = static_cast<tRTSPSdpMedia*>(calloc(1, sizeof(tRTSPSdpMedia)));
  if (!d) return -1;
  char text[256];
  snprintf(text, sizeof text,
           "m=video 0 RTP/AVP 99\r\nb=AS:50000\r\na=framerate:30.0\r\na=control:VideotrackID=%d\r\n"
           "a=rtpmap:99 H264/90000\r\na=fmtp:99 packetization-mode=1\r\n",
           channel);
  d->text = strdup(text);
  d->payload_type = payload_type;
  d->width = width;
  d->height = height;
  // From here the list owns the node and its text, and RTSP_FreeSdpMediaLists frees both.
  link_tail(&srv->sdp[channel], d);
  return 0;
}

int RTSP_GenSdpAudioConfig(int, int, char*, size_t) { return -1; }

// Frames are discarded but reported as taken, so a caller sees no error.
int RTSP_AddRawData(int, int, int, int, const uint8_t*, int, tRTSPServer*) { return 0; }

int RTSP_CreateTrackRing(tRTSPTrack*) { return 0; }

void RTSP_FreeTrackRing(tRTSPTrack*) {}

// Parks until the session is destroyed; sends nothing.
void* RTSP_SessionSenderThread(void* arg) {
  auto* s = static_cast<tRTSPSession*>(arg);
  pthread_mutex_lock(&s->mutex);
  // Only kRunLeaving ends the wait. Any other wake, be it a change of state or a spurious one,
  // parks the thread again.
  while (s->run != kRunLeaving) {
    s->snd_parked = 1;
    pthread_cond_wait(&s->snd_cond, &s->mutex);
  }
  s->snd_parked = 0;
  pthread_mutex_unlock(&s->mutex);
  return nullptr;
}
