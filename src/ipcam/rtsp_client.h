// The IP-camera client's channels: one context per channel (32, channel
// order), each with a command queue and three threads (command, receive,
// camera events), and the calls that create, start, stop and destroy them.
//
// Life cycle of a channel: threads started goes 0 -> 1 at its first
// successful Start and 2 at Destroy; run state is 0 stopped, 1 running, 2
// destroyed. Threads live from the first Start to Destroy; Stop and Restart
// only change the run state, the queue and the connection.
//
// Locks: the channel lock guards the queue and its indexes, the run state,
// threads started, receive active and the three conditions. RTSP_AddCmd
// takes it and gives it back before returning, and never waits on a full
// queue, so any thread may queue. No lock guards the connection record: the
// menus and the web write it in place and a change is taken at the next
// connection attempt.
#pragma once

#include <pthread.h>
#include <sys/select.h>

#include <cstdint>
#include <cstring>

#include "common/config_layout.h"
#include "common/http_client.h"
#include "core/ipcam_feed.h"
#include "ipcam/rtsp_stats.h"

constexpr int kRtspClients = 32;
constexpr int kRtspQueueSlots = 32;  // one stays free: 31 commands at most
constexpr int kRtspPathSize = 256;
constexpr int kRtspWorkSize = 4096;
constexpr uint8_t kRtspStartCodeIdle = 0xB6;  // the getters' last start code after a disconnect

// Command ids; RTSP_CmdName gives their texts for the logs.
enum RTSP_CMD_ID : int {
  kRtspCmdNone = 0,
  kRtspCmdOptions = 1,
  kRtspCmdDescribe = 2,
  kRtspCmdSetupVideo = 3,
  kRtspCmdSetupAudio = 4,
  kRtspCmdPlay = 5,
  kRtspCmdTeardown = 6,
  kRtspCmdSenderReport = 7,
  kRtspCmdReceiverReport = 8,
  kRtspCmdStatusReport = 9,
  kRtspCmdStart = 10,
  kRtspCmdStop = 11,
  kRtspCmdRestart = 12,
  kRtspCmdDestroy = 13,
  kRtspCmdHttpGet = 14,
  kRtspCmdHttpPost = 15,
  kRtspCmdHttpTunnel = 16,
  kRtspCmdHttpGetRaw = 17,
  kRtspCmdCount = 18,
};
extern const char* const RTSP_CMD_NAME[kRtspCmdCount];
// The name of a command id; "Unknown" for ids the table does not hold.
const char* RTSP_CmdName(int cmd);

struct RTSP_ClientContext;
struct RTSP_StreamRecord;

// Turns received bytes into frames; chosen by the camera's driver.
using RTSP_DataGetter = int (*)(RTSP_ClientContext* ctx, RTSP_StreamRecord* st, const uint8_t* data, int len);

constexpr int kRtspPacketBufSize = 4096;  // the largest interleaved packet taken

// RTP bookkeeping of a stream, cleared with each new connection.
struct RTSP_RtpState {
  uint32_t ssrc;          // 0 until learned from a packet of the stream's payload type
  uint8_t suspect;        // packets held back after a sequence jump
  uint8_t seq_valid;      // 0 until the first sequence number was taken
  uint16_t rx_since_rr;   // in-order packets since the last receiver report
  uint16_t lost_since_rr;
  int32_t marker;         // marker bit of the last in-order packet; 0 after a gap
  uint32_t wait_key;      // 1 while pictures up to the next key frame are skipped
  uint32_t last_sr;       // middle 32 bits of the camera's last sender report's NTP time
  // Interleaved packets that straddle blocks: remaining bytes of the packet
  // (-n: n header bytes kept from the previous block), collecting (0 while
  // a packet too long for buf is counted off), bytes collected, its length.
  int32_t il_remain;
  uint8_t il_collecting;
  int32_t il_got;
  int32_t il_len;
  uint8_t il_kept[4];
};

// The video ('V', index 0) or audio ('A', index 1) part of a channel.
struct RTSP_StreamRecord {
  char control_url[92];  // this stream's SETUP URL
  uint16_t payload_type;
  uint16_t last_seq;
  uint16_t client_port[2];  // local RTP and RTCP ports
  uint16_t server_port[2];  // the camera's, or the interleaved channel numbers
  int32_t sock[2];          // RTP and RTCP; -1 when closed
  RTSP_DataGetter data_getter;
  // The frame sink: the start-up's DVR_AddRecBufCallback on an IP channel's
  // video stream, null otherwise. It is handed `view` unchanged.
  int (*frame_sink)(tIPCamClientView* view);
  pthread_mutex_t lock;  // the getters'
  // What the IP-camera ring feed reads: the channel, the receive ring
  // (ring_base, ring_size), the pending frame list (head, tail), the
  // picture size and rate. The feed sets pace_ms; the receive loop sleeps
  // it once after the feed ran and clears it.
  tIPCamClientView view;
  int32_t fill;          // write position in the receive ring
  char kind;             // 'V' or 'A'
  uint8_t index;         // 0 or 1
  uint8_t use_marker;    // end frames on the RTP marker; set by the driver
  uint8_t last_start_code;
  uint8_t ch;
  uint8_t* work;         // the getter's 4,096-byte work buffer, from create
  // The MPEG-4 configuration from the SDP, put in front of key frames.
  uint8_t* mp4_config;
  int32_t mp4_config_len;
  uint8_t mp4_config_sc;  // 1 when it ends in a start code
  uint32_t last_recv;     // wall-clock second of the last picture; 0 none
  // What the getters counted since the connection: the status report's.
  tRtspStatRing stat;
  uint32_t start_time;     // wall-clock second the counting began
  uint32_t n_key, n_other, n_third;
  uint64_t n_bytes;
  uint32_t n_packets, n_lost;
  int32_t profile;         // H.264 profile of the stream, 0 unknown
  RTSP_RtpState rtp;
  uint32_t frame_count;    // serial number of the next frame
  uint8_t* rr_buf;         // the next receiver report (48 bytes), from the first one built
  uint32_t rr_pending;     // 1 from building a report until it was sent
  uint8_t il_buf[kRtspPacketBufSize];
  // The native-frame stream: header bytes still to skip at the start of
  // the next block, and 1 while the open frame takes the bytes that come.
  int32_t drv_skip;
  uint8_t drv_collect;
};

// One setting slot of a camera: its range, current value, the menu's
// value kind (1 a number, 0x10000 a text or a list) and, for a list, its
// options (entries of width + 1 bytes, right-aligned, NUL-ended); for a
// text, the text and its length. The driver sets the operations from its
// descriptor list; options and reply are owned (malloc) by the slot.
constexpr int kRtspCamSettings = 10;
struct RTSP_CamSetting;
using RTSP_SettingOp = int (*)(RTSP_CamSetting* slot, RTSP_ClientContext* ctx);
using RTSP_SettingDerive = int (*)(const RTSP_CamSetting* source, RTSP_CamSetting* slot);
struct RTSP_CamSetting {
  int32_t min, max, value;
  uint32_t argtype;
  char* options;
  int32_t width;
  RTSP_SettingOp getter;  // reads the camera into the slot; may be null
  RTSP_SettingOp setter;  // writes value to the camera; null: read only
  char* reply;            // the last camera reply a getter or setter kept
  int32_t source;         // the slot whose reply derive reads
  RTSP_SettingDerive derive;
};

// A driver's camera login and its save step after settings were written.
using RTSP_PrepareHook = int (*)(RTSP_ClientContext* ctx);
using RTSP_ApplyHook = int (*)(RTSP_ClientContext* ctx, int arg);

// The PTZ operations a driver hands the dome layer: 20 slots, each null or
// an operation; slots 16 and 17 (presets) take the preset number.
constexpr int kRtspPtzSlots = 20;
using RTSP_PtzOp = int (*)(RTSP_ClientContext* ctx, int preset);
struct tRTSPPtzTable {
  RTSP_PtzOp op[kRtspPtzSlots];
};

struct RTSP_ClientContext {
  pthread_t t_cmd;
  pthread_t t_recv;
  pthread_t t_event;
  pthread_mutex_t lock;
  pthread_cond_t cmd_cond;   // a command queued, or the channel stopped
  pthread_cond_t recv_cond;  // the stream set up, or the channel stopped
  // Receive active dropped: Stop waits on it for the receive loop to leave.
  pthread_cond_t idle_cond;
  int32_t event_sock;
  uint8_t threads_started;  // 0, 1 once the command and receive threads run, 2 after Destroy
  int8_t run_state;         // 0 stopped, 1 running, 2 destroyed
  uint16_t local_rtsp_port;
  uint8_t recv_active;      // 1 while the receive loop runs
  uint8_t spare;            // always 0
  uint16_t restart_count;
  uint32_t auth_kind;       // 0 none, 1 Basic, 2 Digest
  uint32_t queue[kRtspQueueSlots];
  uint32_t q_read, q_write;  // equal: empty
  uint32_t ch;
  uint32_t cam_addr;         // IPv4 of the camera, from the driver's host lookup
  char authorization[512];   // the Authorization line(s) of the next request
  HttpAuth auth;
  char cookie[128];          // tunnel session cookie, or a vendor stream's id
  int32_t rtsp_sock;         // -1 when closed
  uint32_t cseq;             // 1 after connect
  char base_url[96];
  char session[80];          // empty when none
  void (*start_hook)();      // returns once the recorder is ready for frames
  uint32_t last_done;        // the last command whose reply was accepted
  RTSP_StreamRecord stream[2];
  fd_set recv_fds, recv_fds_work;
  tRTSPClientConfig* cfg;    // the channel's connection record
  // The stream path of the camera (after host and port), filled by the
  // driver; 256 bytes from create. The record's own 4 bytes cannot hold a
  // host pointer.
  char* path;
  uint8_t driver_option;
  int32_t spare_fd;          // -1 after create; closed at destroy
  // The camera's own settings as the driver read them last ("Device
  // Setup"), and the dome protocol its PTZ commands use.
  RTSP_CamSetting setting[kRtspCamSettings];
  uint8_t dome_protocol;
  // The driver's camera login (before settings are read, and before a
  // command while there is no session) and its save step after settings
  // were written; null when the driver has none.
  RTSP_PrepareHook prepare_hook;
  RTSP_ApplyHook apply_hook;
  int32_t setup_state;       // the start-up's mark: 2 once the channel was set up
  bool event_started;        // the event thread exists (created apart)
  tRTSPPtzTable ptz;           // the driver's PTZ operations
  tRTSPPtzTable ptz_auto;      // its second table; nothing calls through it
  // Serialises the model lookup and the settings passes of the channel,
  // which the command thread and a menu's thread may run at once.
  pthread_mutex_t lookup_lock;
  // Moves whenever the slots are emptied or read again (under lookup_lock):
  // a page's copy of them applies only while it has not moved.
  uint32_t setting_gen;
  // Guards the session text (cookie): a login replaces it on the command or
  // a menu thread while PTZ operations read it on UI, web and keyboard
  // threads. Held only for a copy, never across a request.
  pthread_mutex_t session_lock;
};

constexpr int kRtspSessionSize = sizeof(RTSP_ClientContext::cookie);
// A copy of the channel's session text (kRtspSessionSize bytes).
void RTSP_SessionGet(RTSP_ClientContext* ctx, char* out);
// Replaces the session text with len bytes of text, cut to fit.
void RTSP_SessionSet(RTSP_ClientContext* ctx, const char* text, size_t len);

// A channel's camera host for a log: the record's field need not end in a NUL.
struct RtspHostText {
  char text[sizeof(tRTSPClientConfig::host) + 1] = {};
};
inline RtspHostText RTSP_HostText(const RTSP_ClientContext* c) {
  RtspHostText h;
  if (c->cfg) memcpy(h.text, c->cfg->host, sizeof(c->cfg->host));
  return h;
}

// The 32 contexts, their records pointed at the running block at first use.
RTSP_ClientContext* RTSP_GetClientBlock();
// A context at rest, as before the start-up: locks ready, no threads,
// sockets closed. Not for a context whose threads run.
void RTSP_ClientInit(RTSP_ClientContext* ctx);

// Creates every channel with a video frame sink, in channel order; returns
// how many of them did not start (an inactive channel counts, unlogged).
int RTSP_ClientCreate(RTSP_ClientContext* ctxs);
// Destroys every started channel and frees what create took; returns the
// number whose destroy failed.
int RTSP_ClientDestroy(RTSP_ClientContext* ctxs);
// Runs Start (10), Stop (11), Restart (12) or Destroy (13) on the calling
// thread: Start and Restart give RTSP_ClientSubStart's result, Stop 0,
// Destroy 2, any other id -1.
int RTSP_ClientControl(int cmd, RTSP_ClientContext* ctx);
// Queues a command for the channel's command thread: 0, or -1 when the
// channel is off (Stop and Restart excepted) or the queue is full.
int RTSP_AddCmd(int cmd, RTSP_ClientContext* ctx);
// Queues Status Report on every switched-on channel.
int RTSP_RequestStatusReport(RTSP_ClientContext* ctxs);
// Starts a channel: 1 when it went from stopped to running, 0 when not, or
// the error number of a failed event-thread creation.
int RTSP_ClientSubStart(RTSP_ClientContext* ctx);
int RTSP_ClientStop(RTSP_ClientContext* ctx);
// Waits until the receive loop has left, then closes the channel's sockets
// and resets its RTSP state.
void RTSP_ClientDisConnect(RTSP_ClientContext* ctx);
// The receive loops set 1 on entry and 0 on exit.
void RTSP_SetRecvActive(RTSP_ClientContext* ctx, int active);

