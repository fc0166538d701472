/*
 * Brings the web layer up, runs it and takes it down around one shared state, gRMT. RMT_Create
 * checks the loopback interface, resets gRMT through RMT_init, starts the threads and prepares the
 * session slots. The server thread builds the HTTP runtime, configures it from the configuration
 * file, waits until the recorder reports ready, then serves until the stop and deletes what it
 * built. RMT_ReloadConfig and RMT_Destroy reach that runtime from other threads, so the pointers
 * to it change hands under server_mutex. RMT_Destroy raises bStop, ends the event loop, joins the
 * threads and destroys the locks last.
 */
#include "web/rmt_main.h"
#include "web/rmt_upgrade.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "common/atomic_file.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/process_control.h"
#include "common/thread_registry.h"
#include "core/config_accessors.h"
#include "core/playback.h"
#include "core/web_pb.h"
#include "hal/root_path.h"
#include "ui/optcfg_http.h"
#include "ui/unit_info.h"
#include "web/rmt_conf.h"
#include "web/rmt_disk_request.h"
#include "web/rmt_forms.h"
#include "web/rmt_network_forms.h"
#include "web/rmt_session.h"
#include "web/rmt_stream.h"

tRmtGlobal gRMT;

namespace {

// Kept as a constant so that RMT_ResetPbOps can restore the real row after a test has changed
// g_pb.
constexpr tRmtPbOps kPbOps = {WebPlayback_IssueCommand};
tRmtPbOps g_pb = kPbOps;

constexpr const char* kIfconfigFile = "/tmp/test_ifconfig";

void collect(const char* piece, void* ctx) {
  if (piece) static_cast<std::string*>(ctx)->append(piece);
}

// The loopback interface must be up before the server can listen.
int check_loopback() {
  std::string out;
  // Without arguments ifconfig lists just the interfaces that are up, so a line beginning with
  // "lo" proves that loopback is running. The output goes through a file because the scan below
  // reads it line by line with fgets.
  const char* argv[] = {"/sbin/ifconfig", nullptr};
  COM_PopenArgv(argv, &out, collect, nullptr);
  COM_AtomicWriteFile(kIfconfigFile, out.data(), out.size(), 0644);
  FILE* f = ROOT_Fopen(kIfconfigFile, "r");
  if (!f) {
    COM_DBG("error read %s\n", kIfconfigFile);
    return -1;
  }
  char line[256];
  bool lo = false;
  while (!lo && fgets(line, sizeof line, f)) lo = strncmp(line, "lo", 2) == 0;
  fclose(f);
  if (!lo) {
    COM_DBG("check error!\n");
    return -1;
  }
  return 0;
}

int read_item(const char* name, int32_t* out) {
  OptCfgReq req{};
  req.name = name;
  // On failure *out is left as it was, so a caller's preset value survives: the model and brand
  // stay 0 after RMT_init has cleared gRMT.
  if (GetOptCfg4Http(&req) != kOptCfgOk) return -1;
  *out = req.value;
  return 0;
}

void stamp(const char* what) {
  const time_t now = CLK_Time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  printf("[%s] %s\n", text, what);
}

// Until the disk-request work comes, this thread only waits for the stop.
int start_thread(pthread_t* thd, bool* up, void* (*fn)(void*), void* arg, const char* name) {
  // *up records whether there is a thread to join, which RMT_Destroy checks before each join. The
  // 0 or 1 returned lets RMT_Create add the results up into its count of failed threads.
  const int rc = pthread_create(thd, nullptr, fn, arg);
  *up = rc == 0;
  if (rc == 0) return 0;
  COM_DBG("pthread_create(%s) error : %s\n", name, strerror(rc));
  return 1;
}

// Puts a slot into its idle state without touching its mutex, which RMT_Create initialises
// separately.
void reset_slot(RMT_Session* s, int channels) {
  s->bUsed = s->bStreaming = s->bLimited = s->bAdmin = 0;
  s->streamType = 0;
  s->vstreamLevel = 0;
  s->vsPass = 1;
  s->vsCycle = 1;
  // All 32 channel bits set: a fresh slot starts with no live channel masked out.
  s->liveChMask = 0xFFFFFFFFu;
  s->lastSend = 0;
  s->userName[0] = s->sessionId[0] = '\0';
  // -1 marks an unused entry, since 0 could be read as a real index.
  for (int32_t& a : s->audioMap) a = -1;
  s->channels = channels;
}

// A rebuilt file listens on port 80; the unit's own port is put back so
// that the server does not wait for the next start to take it.
int rebuild() {
  if (RMT_RebuildConf(kRmtConfPath) != 0) return -1;
  // The port is stored high byte first: bytes 0x1F 0x90 give 8080. With no config block, or a
  // stored 0, the rebuilt file keeps its own port.
  const int port = pCfg ? rd_be16(pCfg->raw, kCfgWord2188) : 0;
  if (port != 0) RMT_SetListenPort(port, kRmtConfPath);
  return 0;
}

// Configures from the file; a file that fails is rebuilt once. 0 configured,
// -1 left unconfigured.
int configure(MaServer* server) {
  ROOT_Mkdir(kRmtDocRoot, 0755);
  // The limit has to be in the file before the server reads it, and it is written again below
  // because the rebuild replaces the file.
  RMT_LimitRequestBody(kRmtConfPath, kRmtBodyLimit);
  if (maConfigureServer(server, kRmtConfPath) >= 0) return 0;
  COM_DBG("Config error on [%s:%d]\n", kRmtConfPath, maGetConfigErrorLine(server));
  CLK_SleepMs(100);
  // One rebuild is tried, not a loop, so a file that can never be configured cannot hold the
  // server thread here.
  if (rebuild() != 0) {
    COM_DBG("RMT_RebuildConf(%s) failed!!\n", kRmtConfPath);
    return -1;
  }
  RMT_LimitRequestBody(kRmtConfPath, kRmtBodyLimit);
  if (maConfigureServer(server, kRmtConfPath) >= 0) return 0;
  // Ending the recorder here would stop recording at every start: the unit
  // records on without its web pages, and the server thread says so.
  COM_DBG("Config error again on [%s:%d]\n", kRmtConfPath, maGetConfigErrorLine(server));
  return -1;
}

// Recording matters more than the web pages: the recorder goes on, but
// loudly, with the reason where the start script shows it.
void report_no_web(const char* why) {
  fprintf(stderr, "dvr: error: the web server did not start (%s); the recorder runs without its web pages\n", why);
  COM_DBG("Can't start the server: %s\n", why);
  const std::string line = std::string(why) + "\n";
  ROOT_Mkdir("/var/run", 0755);
  // The file holds one line with the reason. Failing to write it is logged and otherwise ignored,
  // since the message has already gone to standard error.
  if (COM_AtomicWriteFile(kRmtWebFailedPath, line.data(), line.size(), 0644) != 0)
    COM_DBG("cannot write %s: %s\n", kRmtWebFailedPath, strerror(errno));
}

void release_server() {
  // The pointers are taken and cleared under the mutex, then the teardown runs without it. From
  // here RMT_ReloadConfig finds no server and RMT_Destroy finds no mpr, so neither can use an
  // object that is being deleted.
  pthread_mutex_lock(&gRMT.server_mutex);
  gRMT.serving = false;
  MaHttp* http = gRMT.http;
  MaServer* server = gRMT.server;
  Mpr* mpr = gRMT.mpr;
  gRMT.http = nullptr;
  gRMT.server = nullptr;
  gRMT.mpr = nullptr;
  pthread_mutex_unlock(&gRMT.server_mutex);
  // The order runs from the outside in: stop listening, delete the server and its HTTP object, and
  // delete the runtime they were created on last.
  maStopServers(http);
  maDeleteServer(server);
  maDeleteHttp(http);
  mprStopMpr(mpr);
  mprDeleteMpr(mpr);
}

}  // namespace

tRmtPbOps* RMT_PbOps() { return &g_pb; }
void RMT_ResetPbOps() { g_pb = kPbOps; }

int RMT_init(int channels, int pal, int total_pps) {
  // The struct holds atomics and so cannot be assigned; it is destroyed and built again in place
  // instead. Value initialisation zeroes every field, so anything a caller wants in gRMT must be
  // set after this call.
  std::destroy_at(&gRMT);
  ::new (&gRMT) tRmtGlobal();
  if (read_item("MODEL_ID", &gRMT.model_id) == 0)
    COM_DBG("MODEL_ID = 0x%02X\n", gRMT.model_id);
  else
    COM_DBG("Can't get MODEL_ID via GetOptCfg4Http.\n");
  if (read_item("BRAND_ID", &gRMT.brand_id) == 0)
    COM_DBG("BRAND_ID = 0x%02X\n", gRMT.brand_id);
  else
    COM_DBG("Can't get BRAND_ID via GetOptCfg4Http.\n");
  gRMT.bMultiAdmin = gRMT.brand_id == 14 ? 1 : 0;
  int32_t ipcams = 0;
  // With 16 channels and an IPCAMCOUNT of 4 this gives ipcam 4 and analog 12. If the item cannot
  // be read, both stay 0.
  if (read_item("IPCAMCOUNT", &ipcams) == 0) {
    gRMT.ipcam = static_cast<int8_t>(ipcams);
    gRMT.analog = static_cast<int8_t>(channels - ipcams);
  }
  gRMT.total_pps = total_pps;
  gRMT.bStop = 0;
  RMT_ClearHddRequest();
  gRMT.channels = static_cast<int8_t>(channels);
  gRMT.pal = pal ? 1 : 0;
  static const int32_t kPal[] = {1, 2, 3, 4, 5, 6, 8, 12, 25};
  static const int32_t kNtsc[] = {1, 2, 3, 4, 5, 6, 8, 10, 15, 30};
  if (pal) {
    gRMT.full_rate = 25.0f;
    memcpy(gRMT.ladder, kPal, sizeof kPal);
    // ladder_top is the index of the last rate, not the count: nine PAL rates give 8, so ladder[8]
    // is 25, equal to full_rate. The ten NTSC rates give 9 and end at 30.
    gRMT.ladder_top = 8;
  } else {
    gRMT.full_rate = 30.0f;
    memcpy(gRMT.ladder, kNtsc, sizeof kNtsc);
    gRMT.ladder_top = 9;
  }
  RMT_ClearUpgradeStages();
  return RMT_ResetUpload(nullptr);
}

int RMT_Create(const tRmtCreateParam* param) {
  // Checked before anything is initialised. The mutexes RMT_Destroy takes do not exist yet when
  // this returns -1.
  if (check_loopback() != 0) return -1;
  CLK_SleepMs(1000);
  RMT_init(param->channels, param->vstd, static_cast<int>(param->capture_rate));
  // These fields are filled in after RMT_init because it clears the whole of gRMT.
  gRMT.sd = param->sd;
  gRMT.custom_cfg = param->custom_cfg;
  int slots = DVR_GetWebPbSlotNum();
  // Keeps the count within the fixed arrays state and wake: 20 becomes 16, and a negative answer
  // becomes 0, which makes the slot loops do nothing.
  if (slots > kRmtMaxSlots) slots = kRmtMaxSlots;
  if (slots < 0) slots = 0;
  int limited = DVR_RmtLimitBandwidthCount();
  COM_DBG("Max Connections: %d, Limited Users: %d\n", slots, limited);
  // There cannot be more limited users than slots: 6 limited with 4 slots becomes 4.
  if (limited >= slots) limited = slots;
  gRMT.slot_count = static_cast<int8_t>(slots);
  gRMT.limited_count = static_cast<int8_t>(limited);
  gRMT.pCallback = param->wait_ready;
  gRMT.stat_count = param->stat_count;
  gRMT.stats = param->stats;
  for (int i = 0; i < gRMT.stat_count; ++i)
    COM_DBG("[%d/%d] [%s][%p]\n", i, gRMT.stat_count, gRMT.stats[i].name,
            reinterpret_cast<void*>(gRMT.stats[i].fn));

  // The threads started below lock this mutex and wait on this condition, so both must exist
  // before the first pthread_create.
  pthread_mutex_init(&gRMT.server_mutex, nullptr);
  pthread_cond_init(&gRMT.server_cond, nullptr);
  // The slots are ready long before a request can come: the server thread
  // serves only after the recorder's ready wait.
  int failed = start_thread(&gRMT.ServerThd, &gRMT.server_thd_up, RMT_ServerThread, &gRMT, "ServerThd");
  failed += start_thread(&gRMT.SetNetworkThd, &gRMT.network_thd_up, RMT_SetNetworkThread, &gRMT,
                         "SetNetworkThd");
  failed += start_thread(&gRMT.SetHDDStatusThd, &gRMT.hdd_thd_up, RMT_SetHDDStatusThread, &gRMT,
                         "SetHDDStatusThd");
  for (int i = 0; i < slots; ++i) {
    pthread_mutex_init(&gRMT.wake[i].mutex, nullptr);
    pthread_cond_init(&gRMT.wake[i].cond, nullptr);
    gRMT.wake[i].waiting = false;
    reset_slot(&gRMT.state[i], param->channels);
    pthread_mutex_init(&gRMT.state[i].mutex, nullptr);
  }
  RMT_StreamInit(param->channels);
  pthread_mutex_lock(&gRMT.server_mutex);
  gRMT.sessions = gRMT.non_admin = gRMT.limited_sessions = 0;
  // 255 means nobody holds the role; 0 would name the first slot.
  gRMT.nAdminSlot = gRMT.nTalkSlot = kRmtNoSlot;
  pthread_mutex_unlock(&gRMT.server_mutex);
  pthread_mutex_init(&gRMT.lock, nullptr);
  CLK_SleepMs(1000);
  return failed;
}

void* RMT_ServerThread(void*) {
  COM_LogThread("RMT_ServerThread");
  COM_DBG("thread create\n");
  // Held until all three pointers are set, so that RMT_Destroy sees either no runtime or one it
  // can terminate.
  pthread_mutex_lock(&gRMT.server_mutex);
  gRMT.mpr = mprCreateMpr("HttpServer");
  mprAddLogFileListener(gRMT.mpr);
  mprSetLogSpec(gRMT.mpr, "stdout:1");
  mprStartMpr(gRMT.mpr, 0x10);
  gRMT.http = maCreateHttp();
  gRMT.server = maCreateServer(gRMT.http, "default", ".");
  // A stop that came before the runtime existed could not end its loop.
  if (gRMT.bStop.load()) mprTerminate(gRMT.mpr, 1);
  MaServer* server = gRMT.server;
  pthread_mutex_unlock(&gRMT.server_mutex);

  ROOT_Unlink(kRmtWebFailedPath);  // an earlier start's reason
  struct stat st;
  // An empty file is rebuilt before the first attempt. A missing one is left to configure(), which
  // rebuilds after a failure.
  if (ROOT_Stat(kRmtConfPath, &st) == 0 && st.st_size == 0) rebuild();
  const bool configured = configure(server) == 0;
  pthread_mutex_lock(&gRMT.server_mutex);
  // Published under the mutex for other threads; the decision below uses the local copy.
  gRMT.configured = configured;
  pthread_mutex_unlock(&gRMT.server_mutex);
  RMT_LinkDocumentRoot(kRmtConfPath, kRmtPageDir);
  RMT_RegisterForms(gRMT.model_id, gRMT.brand_id);
  // Two workers for each slot and one over: 4 slots give 9 threads, 16 give 33. Minimum and
  // maximum are equal, so the pool has a fixed size.
  const int pool = 2 * gRMT.slot_count + 1;
  mprSetThreads(pool, pool);
  if (gRMT.pCallback) {
    stamp("Wait here till pCallback() return");
    // Each call is given 1000 ms, and bStop is looked at between calls, so a stop during start-up
    // is not held up until the recorder is ready.
    while (!gRMT.bStop.load() && gRMT.pCallback(1000) != 1) {
    }
    stamp("We're alive - Calling maStartServers()");
  }
  bool started = false;
  if (!gRMT.bStop.load()) {
    if (!configured) {
      report_no_web("its configuration file does not configure");
    } else if (maStartServers(gRMT.http) < 0) {
      report_no_web("it cannot listen on its port");
    } else {
      started = true;
    }
  }
  if (started) {
    pthread_mutex_lock(&gRMT.server_mutex);
    // Set after the servers have started, because RMT_ReloadConfig reconfigures just while this is
    // true.
    gRMT.serving = true;
    pthread_mutex_unlock(&gRMT.server_mutex);
    // Stays in the event loop until mprTerminate ends it.
    mprServiceEvents(gRMT.mpr, 0, -1);
  }
  // Reached on every path, also when the server was never configured or started, so the runtime is
  // deleted by the thread that created it.
  release_server();
  COM_DBG("thread exit\n");
  return nullptr;
}

int RMT_Destroy() {
  for (int i = 0; i < gRMT.slot_count; ++i) {
    RMT_Session* s = &gRMT.state[i];
    // Slots showing live pictures have no playback worker to stop. viewMode goes back to 0 just
    // when the command succeeds.
    if (!s->bUsed || s->viewMode == 0) continue;
    if (g_pb.WebPlayback_IssueCommand(kPbCmdStop, 1000, 0, static_cast<uint32_t>(i), nullptr, nullptr) == 0)
      s->viewMode = 0;
    else
      COM_DBG("WebPlayback_IssueCommand STOP error\n");
  }
  if (gRMT.bStop.load() == 0) {
    pthread_mutex_lock(&gRMT.server_mutex);
    // Set under the mutex that wait_stop in the network forms holds while testing it, so a waiter
    // cannot miss the broadcast between its test and its wait.
    gRMT.bStop = 1;
    pthread_cond_broadcast(&gRMT.server_cond);
    pthread_mutex_unlock(&gRMT.server_mutex);
    // Sessions get up to five seconds each to notice the stop.
    for (int pass = 0; pass < 5; ++pass)
      for (int i = 0; i < gRMT.slot_count; ++i)
        if (gRMT.state[i].bUsed) CLK_SleepMs(1000);
    // The mutex keeps release_server from clearing and deleting mpr between the test and the call.
    pthread_mutex_lock(&gRMT.server_mutex);
    if (gRMT.mpr) mprTerminate(gRMT.mpr, 1);
    pthread_mutex_unlock(&gRMT.server_mutex);
  }
  CLK_SleepMs(1000);
  // Sessions ended by the watchdog are still stopping their workers.
  while (RMT_ClosesPending() > 0) CLK_SleepMs(50);
  // Joins come before any destroy below, since the threads use these locks until they return.
  if (gRMT.server_thd_up) pthread_join(gRMT.ServerThd, nullptr);
  if (gRMT.network_thd_up) pthread_join(gRMT.SetNetworkThd, nullptr);
  if (gRMT.hdd_thd_up) pthread_join(gRMT.SetHDDStatusThd, nullptr);
  gRMT.server_thd_up = gRMT.network_thd_up = gRMT.hdd_thd_up = false;
  pthread_mutex_destroy(&gRMT.server_mutex);
  pthread_cond_destroy(&gRMT.server_cond);
  for (int i = 0; i < gRMT.slot_count; ++i) {
    pthread_mutex_destroy(&gRMT.wake[i].mutex);
    pthread_cond_destroy(&gRMT.wake[i].cond);
    pthread_mutex_destroy(&gRMT.state[i].mutex);
  }
  pthread_mutex_destroy(&gRMT.lock);
  gRMT.slot_count = 0;  // the watchdog and the purge go back to doing nothing
  return 0;
}

int RMT_ReloadConfig() {
  pthread_mutex_lock(&gRMT.server_mutex);
  int rc = 0;
  // The mutex stays held during the reload, so release_server cannot delete the server under it.
  if (gRMT.server && gRMT.serving) {
    COM_DBG("calling maReConfigureServer(%s)\n", kRmtConfPath);
    rc = maReConfigureServer(gRMT.server, kRmtConfPath);
    if (rc < 0) COM_DBG("maReConfigureServer() return failed.\n");
    COM_DBG("maReConfigureServer() = %d\n", rc);
  }
  pthread_mutex_unlock(&gRMT.server_mutex);
  return rc;
}
