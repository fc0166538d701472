// The web layer's life: create (identity, counts, grading tables, slots),
// the server thread that configures and starts the web server once the
// recorder is ready, the reload of its configuration file, and the stop.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "core/startup_modules.h"
#include "store/event_search.h"
#include "web/http_server.h"

struct StateDesc;

constexpr int kRmtMaxSlots = 16;
constexpr uint8_t kRmtNoSlot = 255;

// One session slot.
struct RMT_Session {
  pthread_mutex_t mutex;
  char remoteHost[64];
  char userName[64];
  char sessionId[68];
  uint8_t bUsed;
  uint8_t bStreaming;
  uint8_t privilege;
  uint8_t bLimited;
  uint8_t bAllowP, bAllowB;
  uint8_t bAudio;
  uint8_t oneShot;
  uint8_t bSingleCh;
  uint8_t bAdmin;
  uint8_t loginKind;  // 1 "/mlogin.get", 2 "/auth/login"
  uint8_t viewMode;   // 0 live, else a remote playback runs
  uint8_t streamType;
  uint8_t vstreamLevel, vsPass, vsCycle;
  // Ended, but its playback worker is still being stopped: the slot stays
  // taken (no frames queued, no lookup matches) until that is done.
  uint8_t closing;
  // A paused remote playback's lent bandwidth: 1 P and B, 2 B, to take back.
  uint8_t PreBwOfPBAdv;
  uint32_t liveChMask;
  uint32_t pbChMask;
  int32_t audioMap[32];
  uint32_t coMask;
  uint32_t lastSend;
  uint32_t loginTime;
  char gprmc[96];
  int32_t authLevel;
  int32_t channels;  // the slot's channel count for the grading
};

// A slot's reader sleeps here while its ring is empty; waiting is set and
// cleared under the mutex, so a burst of frames costs one wake-up.
struct tRmtWake {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool waiting;
};

struct tRmtGlobal {
  int32_t model_id;
  int32_t brand_id;
  int8_t channels;
  int8_t analog;
  int8_t ipcam;
  uint8_t pal;
  std::atomic<uint8_t> bStop;
  uint8_t event_list;
  std::atomic<uint8_t> bPurge;
  uint8_t nAudioModule;
  int32_t total_pps;
  int (*pCallback)(int64_t ms);
  int stat_count;
  const tRmtStatEntry* stats;
  Mpr* mpr;
  MaHttp* http;
  MaServer* server;
  pthread_t ServerThd;
  pthread_t SetNetworkThd;
  pthread_t SetHDDStatusThd;
  bool server_thd_up, network_thd_up, hdd_thd_up;
  // Guards mpr, http and server against the menu's reload and the stop.
  pthread_mutex_t server_mutex;
  pthread_cond_t server_cond;
  bool configured;  // the file was read
  bool serving;
  tRmtWake wake[kRmtMaxSlots];
  pthread_mutex_t lock;  // the global lock: slots and the counters below
  int8_t slot_count;
  int8_t limited_count;
  int8_t sessions;
  int8_t non_admin;
  int8_t limited_sessions;
  uint8_t bMultiAdmin;
  uint8_t nAdminSlot;
  uint8_t nTalkSlot;
  RMT_Session state[kRmtMaxSlots];
  void* custom_cfg;
  StateDesc* sd;
  // The bandwidth grading: full frame rate and the ladder of rates.
  float full_rate;
  int32_t ladder[10];
  int32_t ladder_top;
  // Network settings waiting for the apply thread: slot 0 the trigger port
  // in word 0, slots 1-4 the octets of address, netmask, gateway and DNS;
  // word 0 of an empty slot is -1. Written under the global lock, polled
  // without it.
  std::atomic<int32_t> net_pending[5][4];
};
extern tRmtGlobal gRMT;

// 0 and the slots ready, -1 when the loopback check fails (nothing done),
// else the number of threads that could not start.
int RMT_Create(const tRmtCreateParam* param);
int RMT_init(int channels, int pal, int total_pps);
// The server thread. A server that cannot be configured or started leaves
// the recorder recording without its web pages: it says so on standard
// error and writes the reason to kRmtWebFailedPath for the start script's
// status line. Each start removes an earlier start's file first.
void* RMT_ServerThread(void* arg);
constexpr const char* kRmtWebFailedPath = "/var/run/web.failed";
int RMT_Destroy();
// Re-reads the configuration file into the running server; 0 before it runs.
int RMT_ReloadConfig();

// The remote-playback worker a stop goes to; tests put a fake here.
struct tRmtPbOps {
  int (*WebPlayback_IssueCommand)(int cmd, int timeout_ms, int32_t start_time, uint32_t slot,
                                  const ent_list_row* row, int32_t* speed_out);
};
tRmtPbOps* RMT_PbOps();
void RMT_ResetPbOps();
