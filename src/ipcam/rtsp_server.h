// The recorder's RTSP/1.0 server: up to 32 clients on TCP 554, each in a
// session with a commander thread (requests and replies) and a sender
// thread (RTP, interleaved on the RTSP connection), fed frame by frame by
// its owner.
//
// Contract:
// - The owner supplies the tRTSPServer cleared to zero, fills the address
//   text, calls RTSP_ServerCreate with the credential lookup that DESCRIBE
//   checks Digest answers against, feeds frames with RTSP_AddSdpMedia and
//   RTSP_AddRawData, and ends it with RTSP_ServerDestroy (cooperative: run
//   states, condition signals, socket shutdowns and joins).
// - Lock order: session mutex, then a track mutex.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "common/http_digest.h"

constexpr int kRtspServerPort = 554;
constexpr int kRtspServerSessions = 32;
constexpr int kRtspServerChannels = 16;
constexpr int kRtspRingSlots = 8;
constexpr int kRtspMaxFrameBytes = 128000;
constexpr int kRtspMaxPayloadBytes = 1456;
constexpr int kRtspSendBufBytes = 1536;
constexpr int kRtspReplyBytes = 8192;
constexpr int kRtspSessionIdBytes = 80;
constexpr const char* kRtspServerRealm = "LJHP_54326Z61AAHI";

// Method ids, also the track states and the session commands.
enum {
  kRtspSrvOptions = 1,
  kRtspSrvDescribe = 2,
  kRtspSrvSetup = 3,
  kRtspSrvPlay = 5,
  kRtspSrvTeardown = 6,
  kRtspSrvStart = 10,
  kRtspSrvStop = 11,
  kRtspSrvRestart = 12,
  kRtspSrvDestroy = 13,
};
// Track states.
enum { kTrackStopped = 11, kTrackSetUp = 3, kTrackPlaying = 5, kTrackTornDown = 6 };
// Session run states.
enum { kRunStopped = 0, kRunRunning = 1, kRunLeaving = 2 };
// Session-header flags.
enum { kSessHdrPresent = 1, kSessHdrMatches = 2 };

// One ring slot.
struct tRTSPFrame {
  int size;
  int sent;
  int frame_type;  // 1: key frame
  struct timeval capture;
  uint8_t* data;    // owned by the slot until the sender takes it
  uint8_t* cursor;  // parse cursor into data
  int valid;        // 1 while the slot holds a frame not yet taken
};

// One medium of a session: track 0 video, track 1 audio.
struct tRTSPTrack {
  pthread_mutex_t mutex;
  pthread_cond_t cond;  // the sender waits on the video track's for frames
  int read_idx;
  int write_idx;
  uint16_t payload_type;  // 0 PCMU, 8 PCMA, 26 JPEG, 96 MPEG-4, 99 H.264
  uint16_t seq;
  uint16_t rtp_port;   // local UDP port, or the interleaved RTP channel
  uint16_t rtcp_port;  // local UDP port, or the interleaved RTCP channel
  struct sockaddr_in rtp_dest;
  struct sockaddr_in rtcp_dest;
  int rtp_sock;   // -1 while none; borrows the client socket when interleaved
  int rtcp_sock;
  uint32_t rtp_ts;
  struct timeval last_time;  // capture time of the frame last taken
  uint8_t channel;           // 0 to 15
  uint8_t state;             // kTrack*
  uint32_t octets;           // bytes sent, for sender reports
  tRTSPFrame* ring[kRtspRingSlots];
};

// One offered path, in the server's circular doubly linked media list.
struct tRTSPMedia {
  tRTSPMedia* prev;
  tRTSPMedia* next;
  char path[64];
  uint32_t channel;
  uint16_t payload_type;  // 0xFFFF while no stream is described
  uint32_t width;
  uint32_t height;
  uint16_t res_index;  // 0xFFFF when none
};

// One media description of a channel, in that channel's circular list.
struct tRTSPSdpMedia {
  tRTSPSdpMedia* prev;
  tRTSPSdpMedia* next;
  int payload_type;
  int width;
  int height;
  char* text;  // heap text, the SDP "m=" block
};

struct tRTSPServer;

struct tRTSPSession {
  pthread_t commander;
  pthread_t sender;
  pthread_mutex_t mutex;
  // Held for each whole message on the client socket, so a reply never
  // lands inside an interleaved packet.
  pthread_mutex_t send_mutex;
  pthread_cond_t cmd_cond;
  pthread_cond_t snd_cond;
  int cmd_parked;
  int snd_parked;
  struct sockaddr_in peer;
  time_t last_active;  // seconds on the monotonic clock of the clock seam
  int sock;            // client socket, -1 while none
  uint8_t thread_state;  // 0 none yet, 1 created, 2 destroyed
  int8_t run;            // kRun*
  int8_t index;          // 0 to 31
  uint8_t session_flags;  // kSessHdr*
  uint8_t interleaved;
  uint8_t ssrc[4];
  int cseq;  // 0 while none
  char id[kRtspSessionIdBytes];
  char reply[kRtspReplyBytes];
  char* request;
  int request_len;
  char* url;
  int url_size;
  int method;
  int status;  // 200 or 400
  int teardown_pending;
  tRTSPMedia* media;
  tRTSPServer* server;
  tRTSPTrack tracks[2];
  // Login: the nonce of this connection's last challenge, and whether a
  // DESCRIBE of this connection was admitted.
  char nonce[80];
  int admitted;
};

struct tRTSPServer {
  int listen_sock;
  pthread_t listener;
  int running;
  uint32_t media_flags;
  char path_prefix[32];
  char address[24];
  tRTSPSession sessions[kRtspServerSessions];
  tRTSPMedia* media;
  tRTSPSdpMedia* sdp[kRtspServerChannels];
  // Login: accounts the creator hands in, and the nonce key.
  tDigestLookup lookup;
  void* lookup_ctx;
  tDigestServer digest;
  int listener_started;
};

// --- sessions and requests ---
// Starts the listener and the 32 sessions. 0 when all started; the thread
// library's error when the listener could not be; else the count of
// sessions whose start failed.
int RTSP_ServerCreate(tRTSPServer* srv, tDigestLookup lookup, void* lookup_ctx);
// Stops and joins every thread, frees the lists; the count of freed nodes.
int RTSP_ServerDestroy(tRTSPServer* srv);
// kRtspSrvStart/Stop/Restart/Destroy: the run state, -1 for other commands.
int RTSP_SessionControl(int cmd, tRTSPSession* s);
// Hands an accepted connection to a started, parked session; false when it
// is not free.
bool RTSP_SessionTake(tRTSPSession* s, int fd);
// Handles one request: the reply's length in s->reply, or -1 for no reply.
int RTSP_ProcessRtspCommand(const char* request, tRTSPSession* s);
void* RTSP_ServerMasterThread(void* arg);
void* RTSP_SessionCommanderThread(void* arg);

// --- media: descriptions, frame queues and RTP sending ---
void* RTSP_SessionSenderThread(void* arg);
// "video.ch1" to "video.ch16" for channels 0 to 15; the entries added.
int RTSP_BuildDefaultMediaList(tRTSPServer* srv);
// The set made from media_flags and path_prefix; the entries added.
int RTSP_BuildAlternativeMediaList(tRTSPServer* srv);
// Each returns the count of nodes freed.
int RTSP_FreeMediaList(tRTSPServer* srv);
int RTSP_FreeSdpMediaLists(tRTSPServer* srv);
// 0 on success or when nothing changed, -1 on failure. audio: -1, 0 or 8.
int RTSP_AddSdpMedia(int channel, int audio, int payload_type, int width, int height,
                     const uint8_t* header, int header_size, tRTSPServer* srv);
// The audio lines alone into out: their length, or -1 for another kind.
int RTSP_GenSdpAudioConfig(int channel, int audio, char* out, size_t cap);
// Queues a frame for every session playing that track of that channel; 0.
int RTSP_AddRawData(int track, int channel, int payload_type, int size, const uint8_t* data,
                    int frame_type, tRTSPServer* srv);
// Empty slot records where missing (the listener, for a new connection);
// 0, or -1 when out of memory.
int RTSP_CreateTrackRing(tRTSPTrack* t);
// Frees the slot records with the frames they hold (Stop).
void RTSP_FreeTrackRing(tRTSPTrack* t);
