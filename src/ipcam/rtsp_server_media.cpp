// The RTSP server's media: the offered paths, the per-channel media
// descriptions DESCRIBE returns, the per-track frame rings the recorder
// fills, and the sender thread that turns queued frames into RTP packets
// (one packet per pass, paced by the socket's room) with sender reports.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "ipcam/rtp.h"
#include "ipcam/rtsp_server.h"
#include "ipcam/rtsp_server_pack.h"

// The packer writes payloads straight into the sender's buffer, so both headers must agree on the
// largest payload and the room for a packet. If one changes alone, the build stops here instead of
// a packet overrunning the buffer.
static_assert(kRtspMaxPayloadBytes == kRtspPayloadMax && kRtspSendBufBytes == kRtspPacketRoom);

namespace {

// Fits no 7-bit RTP payload type, so the first RTSP_AddSdpMedia for a channel differs from its
// entry and builds a description.
constexpr uint16_t kNoPayload = 0xFFFF;
// 0, 8 and 26 are static RTP types; 96 and 99 are dynamic and mean something only through the
// rtpmap lines below.
constexpr int kPtPcmu = 0, kPtPcma = 8, kPtJpeg = 26, kPtMpeg4 = 96, kPtH264 = 99;
constexpr int kSrEvery = 90;  // packets between sender reports

// Appends to a circular list: the head's prev is the tail, so no walk is needed. A reader must
// stop on meeting the head again, or cut the ring first as the free functions do.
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

tRTSPMedia* add_media(tRTSPServer* srv, const char* path, uint32_t ch, uint16_t pt, uint32_t w, uint32_t h,
                      uint16_t index) {
  auto* m = static_cast<tRTSPMedia*>(calloc(1, sizeof(tRTSPMedia)));
  if (!m) return nullptr;
  memcpy(m->path, path, strnlen(path, sizeof m->path - 1));  // cut to fit; calloc ended it
  m->channel = ch;
  m->payload_type = pt;
  m->width = w;
  m->height = h;
  m->res_index = index;
  link_tail(&srv->media, m);
  return m;
}

// The result is a format string with one %d for the track number. Null for another type makes
// RTSP_GenSdpAudioConfig fail.
const char* audio_lines(int audio) {
  if (audio == kPtPcmu) return "m=audio 7878 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:AudiotrackID=%d\r\n";
  if (audio == kPtPcma) return "m=audio 7878 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:AudiotrackID=%d\r\n";
  return nullptr;
}

// The media text of a channel's stream, or null (logged).
char* build_sdp_text(int ch, int audio, int pt, const uint8_t* header, int header_size) {
  char text[1024];
  int n;
  if (pt == kPtJpeg || pt == kPtH264) {
    if (pt == kPtJpeg)
      n = snprintf(text, sizeof text, "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\na=control:VideotrackID=%d\r\n",
                   ch);
    else
      n = snprintf(text, sizeof text,
                   "m=video 0 RTP/AVP 99\r\nb=AS:50000\r\na=framerate:30.0\r\na=control:VideotrackID=%d\r\n"
                   "a=rtpmap:99 H264/90000\r\na=fmtp:99 packetization-mode=1\r\n",
                   ch);
    // An audio of -1 means video only. Otherwise the audio section follows at text + n, and a type
    // without a section fails the whole description.
    if (audio != -1) {
      const int a = RTSP_GenSdpAudioConfig(ch, audio, text + n, sizeof text - static_cast<size_t>(n));
      if (a < 0) return nullptr;
    }
  } else if (pt == kPtMpeg4) {
    int profile = 0;
    char config[128];
    // MPEG-4 alone needs the stream header, since its profile and decoder configuration travel in
    // the fmtp line.
    if (!header || RTSP_Mpeg4SdpParams(header, header_size, &profile, config, sizeof config) != 0) {
      COM_DBG("ch%02d mpeg4 header without VOP\n", ch);
      return nullptr;
    }
    snprintf(text, sizeof text,
             "m=video 0 RTP/AVP 96\r\nb=AS:1200\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:VideotrackID=%d\r\n"
             "a=fmtp:96 profile-level-id=%d;config=%s\r\n",
             ch, profile, config);
  } else if (pt == kPtPcmu || pt == kPtPcma || pt == 98) {
    return nullptr;
  } else {
    COM_DBG("undefined rtpmap (ch, rtpmap) = (%d, %d)\n", ch, pt);
    return nullptr;
  }
  // A heap copy that the caller owns; it is null too when memory runs out.
  return strdup(text);
}

// Empties the slot but keeps the slot itself, so the ring's pointers stay valid. With data null,
// the next realloc in RTSP_AddRawData acts as a plain allocation.
void free_slot_data(tRTSPFrame* f) {
  free(f->data);
  f->data = nullptr;
  f->cursor = nullptr;
  f->size = f->sent = 0;
  f->valid = 0;
}

// --- the sender ---

// The frame the sender has taken, until its last byte is sent or dropped.
struct tSendWork {
  tRTSPFrame frame;
  int busy;
  // Points into frame.data, so it must not be used once drop_frame has freed the bytes.
  tRtspPacker packer;
  int last_channel;  // channel of the previous pass, -1 before the first
  int last_interleaved;
  uint8_t buf[kRtspSendBufBytes];
};

void drop_frame(tSendWork* w) {
  free(w->frame.data);
  memset(&w->frame, 0, sizeof w->frame);
  w->busy = 0;
}

// Reads the four bytes in big-endian order. Audio takes the next number so that the two streams of
// a session differ: bytes 12 34 56 78 give 0x12345678 for video and 0x12345679 for audio.
uint32_t session_ssrc(const tRTSPSession* s, int pt) {
  const uint32_t v = uint32_t{s->ssrc[0]} << 24 | uint32_t{s->ssrc[1]} << 16 | uint32_t{s->ssrc[2]} << 8 | s->ssrc[3];
  return pt == kPtPcmu || pt == kPtPcma ? v + 1 : v;
}

void touch(tRTSPSession* s) {
  pthread_mutex_lock(&s->mutex);
  s->last_active = CLK_Now(CLOCK_MONOTONIC).tv_sec;  // as the commander reads it
  pthread_mutex_unlock(&s->mutex);
}

// Sends all len bytes; a stream socket may take them in pieces. The bytes
// sent, or -1.
int send_pieces(int fd, const uint8_t* p, int len, const struct sockaddr_in* to, bool stream) {
  int done = 0;
  while (done < len) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // could end the process.
    const ssize_t n = stream ? send(fd, p + done, static_cast<size_t>(len - done), MSG_NOSIGNAL)
                             : sendto(fd, p + done, static_cast<size_t>(len - done), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(to), sizeof *to);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A full socket gets up to a second to make room before the send counts as failed. The
        // loop then goes on from done, so no byte is repeated.
        if (CLK_PollFd(fd, POLLOUT, CLK_MonoMs() + 1000) > 0) continue;
      }
      return -1;
    }
    // A datagram is taken whole or not at all, so one successful call is enough.
    if (!stream) return static_cast<int>(n);
    done += static_cast<int>(n);
  }
  return done;
}

// On the RTSP connection the commander's replies share the socket: a
// packet goes out whole under the session's send lock.
int send_all(tRTSPSession* s, int fd, const uint8_t* p, int len, const struct sockaddr_in* to, bool stream) {
  if (!stream) return send_pieces(fd, p, len, to, false);
  pthread_mutex_lock(&s->send_mutex);
  const int n = send_pieces(fd, p, len, to, true);
  pthread_mutex_unlock(&s->send_mutex);
  return n;
}

void send_sender_report(tRTSPSession* s, tRTSPTrack* t, int fd, int pt, bool interleaved) {
  // The report is built behind room for the interleaved prefix, which can then be filled in
  // without moving the report.
  uint8_t out[kRtspInterleavedLen + sizeof(RtcpSenderReport)];
  uint8_t* sr = interleaved ? out + kRtspInterleavedLen : out;
  // The packets sent since SETUP restarted the count at 0.
  const int n = RTP_BuildRTCPSenderReport(sr, &t->last_time, t->rtp_ts, session_ssrc(s, pt), t->seq, t->octets);
  int len = n;
  if (interleaved) {
    CLK_SleepMs(10);
    // On an interleaved session rtcp_port holds the channel number, which is one byte on the wire.
    // The prefix carries the report's length without its own.
    len += RTSP_WriteInterleaved(out, t->rtcp_port & 0xFF, n);
  }
  if (fd < 0) return;
  if (send_all(s, fd, out, len, &t->rtcp_dest, interleaved) < 0)
    COM_DBG("[SND]S%02d sendto(SR[%d/%d]) error : %s\n", s->index, fd, len, strerror(errno));
}

// Takes the frame at the read index of the video ring, if any. Track mutex held.
void take_frame(tRTSPTrack* t, tSendWork* w) {
  if (t->read_idx == t->write_idx) return;
  tRTSPFrame* slot = t->ring[t->read_idx];
  if (!slot || !slot->valid || slot->size <= 0) return;
  // Ownership of the bytes moves to the sender. The slot's pointer is cleared so that the
  // recorder's realloc cannot move or overwrite a frame still being sent.
  w->frame = *slot;
  slot->data = nullptr;
  slot->cursor = nullptr;
  slot->valid = 0;
  slot->size = 0;
  t->read_idx = (t->read_idx + 1) % kRtspRingSlots;
  // The first frame leaves rtp_ts as it stands; later ones advance it by the time between
  // captures. At 90000 ticks a second, 40 ms is 3600 ticks.
  if (t->last_time.tv_sec || t->last_time.tv_usec)
    t->rtp_ts += RTP_GetTimestamp(&w->frame.capture, &t->last_time, 90000);
  t->last_time = w->frame.capture;
  w->busy = 1;
  RTSP_PackerStart(&w->packer, w->frame.data, w->frame.size, t->payload_type);
}

// Builds and sends the next packet of the frame in progress.
void send_packet(tRTSPSession* s, tRTSPTrack* t, tSendWork* w, const int fd[2], bool interleaved) {
  uint8_t* buf = w->buf;
  // The payload is packed at its final place and the headers are written in front of it
  // afterwards, so a packet goes out of one buffer without another copy.
  const int head = (interleaved ? kRtspInterleavedLen : 0) + kRtpHeaderLen;
  int last = 0;
  const int n = RTSP_PackNext(&w->packer, buf + head, &last);
  // The packer has refused the frame or has nothing left of it. Dropping it lets the next pass
  // take a new one.
  if (n < 0) {
    drop_frame(w);
    return;
  }
  const int pt = w->packer.payload_type;
  // The track mutex covers only the counters and is released before the send, which may block; the
  // recorder can go on queueing meanwhile.
  pthread_mutex_lock(&t->mutex);
  const uint16_t seq = t->seq++;
  const uint32_t ts = t->rtp_ts;
  pthread_mutex_unlock(&t->mutex);
  // The last packet of a frame carries the marker bit, and all packets of one frame share the
  // timestamp.
  RTSP_WriteRtpHeader(buf + head - kRtpHeaderLen, pt, last, seq, ts, session_ssrc(s, pt));
  if (interleaved) RTSP_WriteInterleaved(buf, t->rtp_port & 0xFF, kRtpHeaderLen + n);
  const int len = head + n;
  const int sent = send_all(s, fd[0], buf, len, &t->rtp_dest, interleaved);
  touch(s);
  if (sent < 0) {
    COM_DBG("[SND]S%02d sendto(%d/%d) error : %s\n", s->index, fd[0], len, strerror(errno));
    drop_frame(w);
    pthread_mutex_lock(&s->mutex);
    // The sender only raises the flag and closes nothing itself. Later passes see it and skip the
    // wait for socket room.
    s->teardown_pending = 1;
    pthread_mutex_unlock(&s->mutex);
    return;
  }
  pthread_mutex_lock(&t->mutex);
  t->octets += static_cast<uint32_t>(len);
  // seq already counts the packet just sent: after number 89 it is 90, and a report follows.
  const bool report = static_cast<uint16_t>(t->seq) % kSrEvery == 0;
  pthread_mutex_unlock(&t->mutex);
  if (last) drop_frame(w);
  if (report) send_sender_report(s, t, fd[1], pt, interleaved);
}

// The descriptors one pass sends on. Interleaved tracks go out on the
// sender's own copy of the client socket: when Stop shuts the connection
// down and closes it mid-pass, a send fails instead of reaching whatever
// connection takes the number next.
struct tPassSockets {
  int fd[2][2] = {{-1, -1}, {-1, -1}};  // per track: RTP, RTCP
  int own = -1;
  ~tPassSockets() {
    // Only the duplicate belongs to the pass; the UDP sockets in fd stay open for the session.
    if (own >= 0) close(own);
  }
};

// One pass: at most one RTP packet of the video track.
void sender_pass(tRTSPSession* s, tSendWork* w) {
  tRTSPTrack* v = &s->tracks[0];
  tPassSockets io;
  pthread_mutex_lock(&s->mutex);
  const bool interleaved = s->interleaved != 0;
  const bool teardown = s->teardown_pending != 0;
  // Copied under the session mutex together with the state it goes with. If the copy fails, own
  // stays -1, no track counts as playing, and the pass waits below.
  if (interleaved && s->sock >= 0) io.own = fcntl(s->sock, F_DUPFD_CLOEXEC, 0);
  bool playing = false;
  for (int i = 0; i < 2; ++i) {
    tRTSPTrack& t = s->tracks[i];
    io.fd[i][0] = interleaved ? io.own : t.rtp_sock;
    io.fd[i][1] = interleaved ? io.own : t.rtcp_sock;
    playing = playing || (t.state == kTrackPlaying && io.fd[i][0] >= 0);
  }
  if (!playing) {
    // Nothing to send yet: wait for a frame (queued frames signal this) or
    // a change of state rather than spin.
    if (s->run == kRunRunning) CLK_CondWaitMs(&s->snd_cond, &s->mutex, 1000);
    pthread_mutex_unlock(&s->mutex);
    // The rest of a frame from before the pause must not open the next play.
    if (w->busy) drop_frame(w);
    return;
  }
  pthread_mutex_unlock(&s->mutex);

  bool video_ready = false;
  if (!teardown) {
    struct pollfd fds[2];
    unsigned n = 0;
    int video_at = -1;
    for (int i = 0; i < 2; ++i) {
      if (s->tracks[i].state != kTrackPlaying || io.fd[i][0] < 0) continue;
      // fds holds only the playing tracks, so the place of video has to be remembered; it stays -1
      // when audio plays alone.
      if (i == 0) video_at = static_cast<int>(n);
      fds[n++] = {io.fd[i][0], POLLOUT, 0};
      if (interleaved) break;  // one socket for both tracks
    }
    // No room within a second: a frame in progress stays in w, and the next pass goes on with it.
    if (CLK_PollFds(fds, n, CLK_MonoMs() + 1000) <= 0) return;
    // An error shows as ready: the send then reports it.
    video_ready = video_at >= 0 && (fds[video_at].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL));
  } else {
    video_ready = v->state == kTrackPlaying;
  }
  if (!video_ready) {
    w->last_channel = v->channel;
    return;
  }

  pthread_mutex_lock(&v->mutex);
  // A timeout or an early wake does no harm, because take_frame looks at the ring again and
  // returns without a frame if it is still empty.
  if (!w->busy && v->read_idx == v->write_idx) {
    // Frames signal the condition; so do Stop and Destroy.
    CLK_CondWaitMs(&v->cond, &v->mutex, 2000);
  }
  // The track was switched to another channel in mid-frame, so the remaining bytes belong to the
  // old picture.
  if (w->busy && w->last_channel >= 0 && v->channel != w->last_channel) drop_frame(w);
  if (!w->busy) take_frame(v, w);
  const int state = v->state;
  pthread_mutex_unlock(&v->mutex);

  // After a change between UDP and interleaved, one pass only records the new mode. A frame
  // already taken is kept and sent from the next pass on.
  if (interleaved != (w->last_interleaved != 0)) {
    w->last_interleaved = interleaved;
  } else if (w->busy) {
    // The wait above can last two seconds, so run is read afresh before anything is sent.
    pthread_mutex_lock(&s->mutex);
    const int run = s->run;
    pthread_mutex_unlock(&s->mutex);
    if (run == kRunRunning && state == kTrackPlaying) {
      send_packet(s, v, w, io.fd[0], interleaved);
    } else {
      COM_DBG("[SND] S%02d Stop while stauts!=start or state!=play.\n", s->index);
      drop_frame(w);
    }
  }
  w->last_channel = v->channel;
}

}  // namespace

int RTSP_BuildDefaultMediaList(tRTSPServer* srv) {
  int added = 0;
  for (int ch = 0; ch < kRtspServerChannels; ++ch) {
    char path[16];
    // Paths count channels from 1 while entries count from 0: channel 0 is video.ch1.
    snprintf(path, sizeof path, "video.ch%d", ch + 1);
    if (!add_media(srv, path, static_cast<uint32_t>(ch), kNoPayload, 0, 0, 0xFFFF)) break;
    ++added;
  }
  return added;
}

int RTSP_BuildAlternativeMediaList(tRTSPServer* srv) {
  struct Size {
    uint32_t w, h;
  };
  static const Size kSizes[4] = {{1280, 1024}, {640, 480}, {320, 240}, {160, 120}};
  // The top five bits pick the default size and the low four say which sizes are offered. Flags
  // 0x10000003 give pick 2, so 320x240 is the default, and offer 1280x1024 and 640x480: three
  // entries per codec and the bare path, seven in all.
  const uint32_t pick = srv->media_flags >> 27;
  const uint16_t def = pick >= 1 && pick <= 3 ? static_cast<uint16_t>(pick) : 0;
  static const struct {
    uint16_t pt;
    const char* codec;
  } kCodecs[] = {{kPtJpeg, "jpeg"}, {kPtH264, "h264"}};
  int added = 0;
  char path[128];  // an entry keeps the first 63 characters
  for (const auto& c : kCodecs) {
    for (int bit = 0; bit < 4; ++bit) {
      if (!(srv->media_flags & (1u << bit))) continue;
      snprintf(path, sizeof path, "%s/media.amp?videocodec=%s&resolution=%ux%u", srv->path_prefix, c.codec,
               kSizes[bit].w, kSizes[bit].h);
      if (add_media(srv, path, 0, c.pt, kSizes[bit].w, kSizes[bit].h, static_cast<uint16_t>(bit))) ++added;
    }
    snprintf(path, sizeof path, "%s/media.amp?videocodec=%s", srv->path_prefix, c.codec);
    if (add_media(srv, path, 0, c.pt, kSizes[def].w, kSizes[def].h, def)) ++added;
  }
  snprintf(path, sizeof path, "%s/media.amp", srv->path_prefix);
  if (add_media(srv, path, 0, kPtH264, kSizes[def].w, kSizes[def].h, def)) ++added;
  return added;
}

int RTSP_FreeMediaList(tRTSPServer* srv) {
  int n = 0;
  tRTSPMedia* m = srv->media;
  // Cuts the ring at its tail so that the walk ends at null instead of coming back to freed
  // entries.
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

int RTSP_GenSdpAudioConfig(int channel, int audio, char* out, size_t cap) {
  const char* fmt = audio_lines(audio);
  if (!fmt) return -1;
  COM_DBG(audio == kPtPcmu ? "ulaw sdp\n" : "alaw sdp\n");
  const int n = snprintf(out, cap, fmt, channel);
  // A text cut short by cap counts as a failure, so half a line never reaches a description.
  return n >= 0 && static_cast<size_t>(n) < cap ? n : -1;
}

int RTSP_AddSdpMedia(int channel, int audio, int payload_type, int width, int height, const uint8_t* header,
                     int header_size, tRTSPServer* srv) {
  // Stops at the channel's first entry; coming round to the head means that there is none.
  tRTSPMedia* m = srv->media;
  while (m && m->channel != static_cast<uint32_t>(channel)) {
    m = m->next;
    if (m == srv->media) m = nullptr;
  }
  if (!m) {
    COM_DBG("Currently we should already created sdp during RTSP server creation, you must be kidding\n");
    return -1;
  }
  // With the same type and size the present description stands, and neither audio nor header is
  // looked at.
  if (m->payload_type == payload_type && m->width == static_cast<uint32_t>(width) &&
      m->height == static_cast<uint32_t>(height))
    return 0;
  if (channel < 0 || channel >= kRtspServerChannels) return -1;
  char* text = build_sdp_text(channel, audio, payload_type, header, header_size);
  if (!text) return -1;
  // The entry takes the new kind only once its description exists, so a
  // failed header is tried again with the next one.
  m->payload_type = static_cast<uint16_t>(payload_type);
  m->width = static_cast<uint32_t>(width);
  m->height = static_cast<uint32_t>(height);
  tRTSPSdpMedia* d = nullptr;
  // A channel keeps one description per payload type; a new one replaces the text of the old in
  // place.
  if (tRTSPSdpMedia* head = srv->sdp[channel]) {
    tRTSPSdpMedia* it = head;
    do {
      if (it->payload_type == payload_type && it->text) {
        d = it;
        break;
      }
      it = it->next;
    } while (it != head);
  }
  if (d) {
    free(d->text);
  } else {
    d = static_cast<tRTSPSdpMedia*>(calloc(1, sizeof(tRTSPSdpMedia)));
    if (!d) {
      COM_DBG("ch%02d [%d] calloc() failed : %s\n", channel, payload_type, strerror(errno));
      free(text);
      return -1;
    }
    link_tail(&srv->sdp[channel], d);
  }
  d->payload_type = payload_type;
  d->width = width;
  d->height = height;
  d->text = text;
  return 0;
}

// Slots already there are kept, so a second call fills only what is lacking. After a failure,
// RTSP_FreeTrackRing releases the slots made so far.
int RTSP_CreateTrackRing(tRTSPTrack* t) {
  for (tRTSPFrame*& slot : t->ring) {
    if (slot) continue;
    slot = static_cast<tRTSPFrame*>(calloc(1, sizeof(tRTSPFrame)));
    if (!slot) return -1;
  }
  return 0;
}

void RTSP_FreeTrackRing(tRTSPTrack* t) {
  for (tRTSPFrame*& slot : t->ring) {
    if (!slot) continue;
    free(slot->data);
    free(slot);
    slot = nullptr;
  }
  t->read_idx = t->write_idx = 0;
  // A sender waiting for frames looks at the state again.
  pthread_cond_broadcast(&t->cond);
}

int RTSP_AddRawData(int track, int channel, int payload_type, int size, const uint8_t* data, int frame_type,
                    tRTSPServer* srv) {
  if (track < 0 || track > 1 || !srv) return -1;
  // Read once, so that every session gets the same capture time for this frame.
  struct timeval now;
  CLK_GetTimeOfDay(&now);
  for (tRTSPSession& s : srv->sessions) {
    pthread_mutex_lock(&s.mutex);
    tRTSPTrack* t = &s.tracks[track];
    if (s.run != kRunRunning || t->channel != channel || t->state != kTrackPlaying) {
      pthread_mutex_unlock(&s.mutex);
      continue;
    }
    // The session mutex is taken before the track mutex. Code that needs both must keep this
    // order, or the two threads can block each other.
    pthread_mutex_lock(&t->mutex);
    t->payload_type = static_cast<uint16_t>(payload_type);
    // A frame refused for size leaves the queued ones alone, key frame or not.
    bool refused = size > kRtspMaxFrameBytes;
    if (refused) COM_DBG("size too big=%d\n", size);
    // One slot stays empty, since equal indexes mean an empty ring. With read at 0 and write at
    // the last slot, the ring is full.
    if (!refused && (t->write_idx + 1) % kRtspRingSlots == t->read_idx) {
      if (track == 1 || frame_type == 1) {
        // A key frame starts afresh; audio keeps the newest.
        for (int i = t->read_idx; i != t->write_idx; i = (i + 1) % kRtspRingSlots)
          if (t->ring[i]) free_slot_data(t->ring[i]);
        t->read_idx = t->write_idx;
      } else {
        refused = true;
      }
    }
    tRTSPFrame* slot = t->ring[t->write_idx];
    if (!refused && size > 0 && data && slot) {
      // Reuses the slot's old block if there is one. On failure that block stays with the slot and
      // write_idx does not move, so the sender never sees the slot as queued.
      auto* bytes = static_cast<uint8_t*>(realloc(slot->data, static_cast<size_t>(size)));
      if (bytes) {
        memcpy(bytes, data, static_cast<size_t>(size));
        slot->data = bytes;
        slot->cursor = bytes;
        slot->size = size;
        slot->sent = 0;
        slot->frame_type = frame_type;
        slot->capture = now;
        slot->valid = 1;
        t->write_idx = (t->write_idx + 1) % kRtspRingSlots;
      } else {
        COM_DBG("S%02d realloc(%d) fail : %s\n", s.index, size, strerror(errno));
      }
    }
    pthread_cond_signal(&t->cond);
    // The sender waits on the video track's condition only, so audio has to signal that one as
    // well.
    if (track == 1) pthread_cond_signal(&s.tracks[0].cond);
    pthread_mutex_unlock(&t->mutex);
    pthread_cond_signal(&s.snd_cond);
    pthread_mutex_unlock(&s.mutex);
  }
  return 0;
}

void* RTSP_SessionSenderThread(void* arg) {
  auto* s = static_cast<tRTSPSession*>(arg);
  auto* w = static_cast<tSendWork*>(calloc(1, sizeof(tSendWork)));
  if (!w) return nullptr;
  w->last_channel = -1;
  for (;;) {
    pthread_mutex_lock(&s->mutex);
    const int run = s->run;
    if (run == kRunLeaving) {
      COM_DBG("[SND]S%02d leave!!\n", s->index);
      pthread_mutex_unlock(&s->mutex);
      break;
    }
    if (run != kRunRunning) {
      if (run == kRunStopped)
        COM_DBG("[SND]S%02d stop!!\n", s->index);
      else
        COM_DBG("[SND]S%02d unknown flag : run = %d\n", s->index, run);
      // Set and cleared under the session mutex: while it is 1, the sender waits here and holds no
      // socket copy of its own.
      s->snd_parked = 1;
      // The wait needs no loop around it, as the outer loop reads run again after each wake.
      pthread_cond_wait(&s->snd_cond, &s->mutex);
      s->snd_parked = 0;
      COM_DBG("[SND]S%02d [%s] Wake Up!!\n", s->index, s->id);
      pthread_mutex_unlock(&s->mutex);
      if (w->busy) drop_frame(w);
      continue;
    }
    pthread_mutex_unlock(&s->mutex);
    sender_pass(s, w);
  }
  if (w->busy) drop_frame(w);
  free(w);
  return nullptr;
}
