/*
 * Lets a web client prepare, start and follow an export to the unit's burn device. setRemoteBurn
 * checks the client, then clears, fills or starts the shared request g_req; filling it also starts
 * a timed wait that will drop it. Starting hands over to remote_burn_start, which copies the
 * request, shrinks it with fit, runs the export while progress draws on the monitor, stores the
 * result and waits again before clearing. getRemoteBurn answers from the atomics, the export stage
 * and a copy of g_req. A setup must come before a start.
 */
#include "web/rmt_remote_burn.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/hx320_wrap.h"
#include "board/osd_text_rec.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/data_lifetime.h"
#include "core/user_priv.h"
#include "disk/dev_discovery.h"
#include "hal/root_path.h"
#include "export/export_job.h"
#include "export/quick_export.h"
#include "ui/msg_box.h"
#include "ui/play_keys.h"
#include "ui/qexport.h"
#include "ui/state_table.h"
#include "ui/unit_info.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_playback_forms.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"

namespace {

// Filled by position, so the order must follow the fields of tRmtBurnOps. EXP_GetFreeSize and
// EXP_EstSize have the same type: swapping them would still compile.
constexpr tRmtBurnOps kDefaults = {Dev_RescanScsiBus, Dev_Get,   FastBurn_Get_FB_Dev, EXP_GetFreeSize, EXP_EstSize,
                                   EXP_Start,         EXP_GetStage, EXP_GetLastResult, pthread_create};
tRmtBurnOps g_ops = kDefaults;

constexpr int kRows = kEventPageRows;
constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kMinFree = 10 * kMiB;
// Seconds of video that fit estimates at a time; a span no longer than this is estimated in one
// call.
constexpr int32_t kChunk = 900;
// Numbers for UI_Msg. Some of the texts are used as printf formats: collect, sign and write get
// the percentage, prepare gets the size in MB, and failed gets the result text. A text put under
// such a number must take that argument.
constexpr int kMsgRemoteBurn = 197, kMsgEstimating = 198, kMsgLessThan = 199, kMsgFreeSize = 126,
              kMsgTooLarge = 47, kMsgSizeZero = 48, kMsgCollect = 49, kMsgSign = 50, kMsgWrite = 51,
              kMsgPrepare1 = 52, kMsgPrepare = 53, kMsgOk = 54, kMsgFailed = 55;
constexpr const char* kHead = "<HTML><TITLE>Remote Burn</TITLE><BODY>\r\n";
constexpr const char* kTail = "</BODY></HTML>\r\n";
constexpr const char* kNotSetUp = "<H2>Export info hasn't been setup successfully, please set it up first</H2>\r\n\r\n";
constexpr const char* kEstimating = "<H2>Export module is busy on size estimating now</H2>\r\n\r\n";
constexpr const char* kJobRuns = "<H2>Export module is under working now</H2>\r\n";
constexpr const char* kNoItems = "<H2>No available items!</H2>";
constexpr const char* kStartFailed = "<H2>Exporting start failed</H2>\r\n";
// The burn's own result: none until its export job has ended.
constexpr int kNoResult = -1;

// The request and its rows: only under g_mu.
pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
tExpInfo g_req;
// One flag per row, in the order of the rows in g_req.pAlmList. g_req.Selected points at this
// array, so a reset zeroes it and never frees it.
uint32_t g_selected[kRows];

std::atomic<int> g_owner{-1};
// 1 from an accepted start until the fitted request has been published, then 0 while the export
// itself runs; g_burning spans both.
std::atomic<int> g_state{0};
std::atomic<bool> g_burning{false};  // estimate or export job of a started burn
// Each timeout wait runs under a generation; taking it over starts a new one.
std::atomic<uint32_t> g_wait_gen{0};
// Set while a timeout wait is running that take_over_wait may still end.
std::atomic<bool> g_waiting{false};
std::atomic<int> g_threads{0};
std::atomic<int> g_result{kNoResult};

// The setup's empty list files; a started job has used and removed them.
void remove_list_files() {
  // The names come from g_req, so this has to run before the request is zeroed. Empty names are
  // skipped, and an unlink that fails, as for a file already gone, is passed over silently.
  for (const char* name : {g_req.NormalList, g_req.EventList})
    if (name[0] && (name[0] == '/' ? ROOT_Unlink(name) : unlink(name)) == 0) COM_DBG("removed [%s]\n", name);
}

// The caller holds g_mu. The files and the row array are released first because the memset wipes
// the names and the pointer that lead to them. Resetting g_result with the owner keeps a new owner
// from reading the previous burn's result.
void reset_locked(int owner) {
  remove_list_files();
  g_owner = owner;
  g_result = kNoResult;
  delete[] static_cast<ent_list_row*>(g_req.pAlmList);
  memset(&g_req, 0, sizeof g_req);
  memset(g_selected, 0, sizeof g_selected);
}

// A running timeout wait ends without clearing the setup.
void take_over_wait() {
  // The exchange lets one caller alone take over a given wait. The new generation makes the
  // sleeping loop in remote_burn_timeout stop and skip its reset.
  if (!g_waiting.exchange(false)) return;
  ++g_wait_gen;
}

// Runs fn detached, so nobody joins it. The count goes up before the thread exists, because the
// thread lowers it itself and could end before this function returns; on failure it is taken back
// here.
bool start_thread(void* (*fn)(void*), void* arg) {
  pthread_t t;
  ++g_threads;
  const int rc = g_ops.pthread_create(&t, nullptr, fn, arg);
  if (rc != 0) {
    --g_threads;
    COM_DBG("pthread_create error : %s\n", strerror(rc));
    return false;
  }
  pthread_detach(t);
  return true;
}

// The monitor's state routine is one the unit shows live video in.
bool monitor_live(StateDesc* sd) {
  // cur_mon indexes sd->mon, so it is checked before use; a missing state description counts as
  // not live.
  if (!sd || sd->cur_mon < 0 || sd->cur_mon >= kMaxMonitors) return false;
  const StateRoutine* s = sd->mon[sd->cur_mon].cur_state.load();
  return s == &StateFunc_Live || s == &StateFunc_ZoomIn || s == &StateFunc_Freeze || s == &StateFunc_Seq ||
         s == &StateFunc_Call || s == &StateFunc_Dome;
}

uint32_t all_channels() {
  const int n = gRMT.channels;
  // One bit per channel: 16 channels give 0xFFFF. From 32 on the mask is written out, since
  // shifting a 32-bit value by 32 is undefined.
  return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}


// The rows a setup names: keys "Idx1", "Idx2", ... or the body's lines.
int read_rows(MaRequest* rq, bool body, int slot, ent_list_row* out, int count) {
  int idx[kRows];
  int n = 0;
  if (body) {
    size_t len = 0;
    const char* b = maGetBody(rq, &len);
    COM_DBG("the post data is :\n %.*s\n", static_cast<int>(b ? len : 0), b ? b : "");
    n = RMT_ParseEventLines(b, b ? len : 0, count, idx, kRows);
  } else {
    for (int i = 1; i <= count && n < kRows; ++i) {
      char key[16];
      snprintf(key, sizeof key, "Idx%d", i);
      // The default 65535 marks a missing key, so the keys must run without a gap: with Idx1 and
      // Idx3 only the first is taken.
      const long v = atol(RMT_GetVar(rq, key, "65535"));
      if (v == 65535 || v < 0 || v >= count) break;
      idx[n++] = static_cast<int>(v);
    }
  }
  int got = 0;
  for (int i = 0; i < n; ++i) {
    ent_list_row row{};
    // A row that can no longer be read ends the list; the rows before it are kept, and the caller
    // gets their count rather than the count asked for.
    if (RMT_EventRow(slot, idx[i], &row) != 0) break;
    // The list shows local times: the store's time goes into the request.
    row.event_time -= DVR_TimeZoneOffset();
    COM_DBG("idx=%d, trigger time = %ld\n", idx[i], static_cast<long>(row.event_time));
    out[got++] = row;
  }
  return got;
}

void show(StateDesc* sd, const char* text) {
  const int mon = sd ? sd->cur_mon : 0;
  OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s: %s", UI_Msg(sd, kMsgRemoteBurn), text);
}

void any_key_state(StateDesc* sd) {
  // The current state is kept in prev_state before it is replaced. The new state is not one
  // monitor_live accepts, so setups and starts are refused until the monitor leaves it.
  if (!sd || sd->cur_mon < 0 || sd->cur_mon >= kMaxMonitors) return;
  MonDesc& m = sd->mon[sd->cur_mon];
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
}

}  // namespace

// Walks the body line by line without relying on a terminating NUL. With count 5,
// "Idx1=4\r\nIdx2=0" gives 4 and 0: strtol stops at the carriage return, and the last line needs
// no newline. A null body gives 0.
int RMT_ParseEventLines(const char* body, size_t len, int count, int* idx, int max) {
  int n = 0;
  size_t at = 0;
  for (int i = 1; body && i <= count && n < max && at < len; ++i) {
    const char* line = body + at;
    const char* nl = static_cast<const char*>(memchr(line, '\n', len - at));
    const size_t line_len = nl ? static_cast<size_t>(nl - line) : len - at;
    at += line_len + (nl ? 1 : 0);
    char want[16];
    const int w = snprintf(want, sizeof want, "Idx%d=", i);
    // The length is compared first so that memcmp stays inside the line. The prefix includes the
    // equals sign, so "Idx10=" does not pass for "Idx1=".
    if (line_len < static_cast<size_t>(w) || memcmp(line, want, static_cast<size_t>(w)) != 0) break;
    // The number ends with the line, which need not end with a NUL.
    char num[16] = {};
    const size_t k = line_len - static_cast<size_t>(w) < sizeof num - 1 ? line_len - static_cast<size_t>(w) : sizeof num - 1;
    memcpy(num, line + w, k);
    char* end = nullptr;
    const long v = strtol(num, &end, 10);
    COM_DBG("got one line: %.*s\n", static_cast<int>(line_len), line);
    if (end == num || v < 0 || v >= count) break;
    COM_DBG("parse of Idx%d = %ld\n", i, v);
    idx[n++] = static_cast<int>(v);
  }
  return n;
}

tRmtBurnOps* RMT_BurnOps() { return &g_ops; }
void RMT_ResetBurnOps() { g_ops = kDefaults; }

int RMT_GetRemoteBurnState() { return g_state.load(); }
int RMT_RemoteBurnOwner() { return g_owner.load(); }
int RMT_RemoteBurnThreads() { return g_threads.load(); }

void RMT_ResetRemoteBurn(int owner) {
  pthread_mutex_lock(&g_mu);
  reset_locked(owner);
  pthread_mutex_unlock(&g_mu);
}

void RMT_RemoteBurnRequest(tExpInfo* out) {
  pthread_mutex_lock(&g_mu);
  *out = g_req;
  pthread_mutex_unlock(&g_mu);
  // The copied pointers still lead to arrays owned by the shared request, which a later reset may
  // free, so the caller does not get them.
  out->pAlmList = nullptr;
  out->Selected = nullptr;
}

// Claims a new generation, which ends an older wait, then sleeps in steps of 100 ms: 120 seconds
// are 1200 steps. It leaves early when the owner becomes -1 or another generation starts. Its own
// count in g_threads is lowered here, so whoever runs it must have raised that count.
void* remote_burn_timeout(void* arg) {
  const int n = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  const uint32_t gen = ++g_wait_gen;
  g_waiting = true;  // a wait still running under an older generation ends
  for (int step = 0; step < n * 10 && g_owner.load() != -1 && g_wait_gen.load() == gen; ++step) CLK_SleepMs(100);
  pthread_mutex_lock(&g_mu);
  // Not taken over: the setup (or the finished burn) is cleared.
  if (g_wait_gen.load() == gen) {
    reset_locked(-1);
    g_waiting = false;
  }
  pthread_mutex_unlock(&g_mu);
  --g_threads;
  return nullptr;
}

namespace {

// Shortens a copy of the request until it fits avail; false with the
// reason shown when it cannot.
bool fit(StateDesc* sd, tExpInfo& r, ent_list_row* rows, uint64_t avail) {
  // Every running total starts at this reserve, 7 MiB for an optical device and 5 MiB for others,
  // so the data has to fit in less than the whole free space.
  const uint64_t reserve = r.DevInfo.optical ? 0x700000 : 0x500000;
  if (r.DataType == kExpDataEvent && r.Arraysize > 0) {
    uint64_t total = reserve;
    int keep = 0;
    for (int i = 0; i < r.Arraysize; ++i) {
      // Each event is estimated alone through a copy with one row and a flag of its own, so these
      // calls leave the request's row count and flags as they are.
      tExpInfo one = r;
      one.Arraysize = 1;
      one.pAlmList = &rows[i];
      uint32_t flag = 1;
      one.Selected = &flag;
      const uint64_t est = g_ops.EXP_EstSize(&one);
      COM_DBG("the estimate size for event no %llu is : %llu bytes\n",
              static_cast<unsigned long long>(rows[i].event_no), static_cast<unsigned long long>(est));
      total += est;
      // Rows are kept from the front. With 100 MiB free on an optical device and events of 40 MiB,
      // the totals are 47, 87 and 127, so two events stay.
      if (total >= avail) break;
      ++keep;
    }
    // A single event is still tried when even the first seems too big; the full estimate below
    // decides whether it is refused.
    if (keep < 1) keep = 1;
    COM_DBG("we could export %d events, total estimate size is %llu\n", keep, static_cast<unsigned long long>(total));
    r.pAlmList = rows;
    r.Arraysize = keep;
  } else if (static_cast<int64_t>(r.eTime) - r.sTime > kChunk) {
    const int32_t s = r.sTime, e = r.eTime;
    uint64_t total = reserve;
    int count = 0;
    bool cut = false;
    // The last chunk is cut at the end of the span: 2000 seconds are estimated as 900, 900 and
    // 200.
    for (int32_t cs = s; cs < e && !cut; cs += kChunk) {
      tExpInfo chunk = r;
      chunk.sTime = cs;
      chunk.eTime = cs + kChunk < e ? cs + kChunk : e;
      COM_DBG("pre-estimate count = %d, start time = %ld, end time = %ld\n", count++, static_cast<long>(chunk.sTime),
              static_cast<long>(chunk.eTime));
      total += g_ops.EXP_EstSize(&chunk);
      // The span then ends with the chunk that reached the limit. With 100 MiB free on a
      // non-optical device and chunks of 40 MiB, the totals are 45, 85 and 125, so the end lies
      // 2700 seconds after the start.
      if (total >= avail) {
        r.sTime = s;
        r.eTime = chunk.eTime;
        cut = true;
      }
    }
    if (!cut) r.sTime = s, r.eTime = e;
    COM_DBG("pre-estimate result count = %d\n", count);
  }
  // This call gets the shortened request itself, not a copy, since remote_burn_start publishes r's
  // fields and passes the same r to EXP_Start.
  uint64_t est = g_ops.EXP_EstSize(&r);
  COM_DBG("First estimate result: (avail_sz, RBExpInfo.EstSize) = (%llu, %llu)\n",
          static_cast<unsigned long long>(avail), static_cast<unsigned long long>(est));
  const char* why = nullptr;
  if (est == 0) {
    why = UI_Msg(sd, kMsgSizeZero);
  } else if (r.DataType == kExpDataNormal && r.eRealTime != 0) {
    // A real end at or before the start leaves no video to export. Otherwise the end moves to the
    // real end and the estimate is repeated for that span.
    if (r.eRealTime <= r.sTime) {
      why = UI_Msg(sd, kMsgTooLarge);
    } else {
      r.eTime = r.eRealTime;
      est = g_ops.EXP_EstSize(&r);
      if (est == 0) why = UI_Msg(sd, kMsgSizeZero);
    }
  } else if (r.DataType == kExpDataEvent && est >= avail) {
    // The estimate of all rows together can reach the limit although the single estimates did not.
    // One row is then given up and the rest tried once more; a lone event has nothing to give up.
    if (r.Arraysize <= 1) {
      why = UI_Msg(sd, kMsgTooLarge);
    } else {
      --r.Arraysize;
      est = g_ops.EXP_EstSize(&r);
      if (est == 0 || est >= avail) why = est == 0 ? UI_Msg(sd, kMsgSizeZero) : UI_Msg(sd, kMsgTooLarge);
    }
  }
  if (why) {
    COM_DBG(est == 0 ? "Required size is zero: (avail_sz, RBExpInfo.EstSize) = (%llu, %llu)\n"
                     : "Required size too large: (avail_sz, RBExpInfo.EstSize) = (%llu, %llu)\n",
            static_cast<unsigned long long>(avail), static_cast<unsigned long long>(est));
    DVR_OsdClearAll(sd ? sd->cur_mon : 0);
    show(sd, why);
    return false;
  }
  COM_DBG("Final estimate result: (avail_sz, RBExpInfo.EstSize) = (%llu, %llu)\n",
          static_cast<unsigned long long>(avail), static_cast<unsigned long long>(est));
  return true;
}

// Polls the export stage and redraws the box until the stage is idle, so it returns only when the
// job has ended. The caller can then ask for the result.
void progress(StateDesc* sd, const tExpInfo& r) {
  const int mon = sd ? sd->cur_mon : 0;
  const char* head = UI_Msg(sd, kMsgRemoteBurn);
  for (;;) {
    int pct = 0;
    const int stage = g_ops.EXP_GetStage(&pct);
    if (stage == kExpStageIdle) break;
    char text[512];
    int msg = stage == kExpStageGen ? kMsgCollect : stage == kExpStageSign ? kMsgSign : stage == kExpStageCopy ? kMsgWrite : 0;
    // The job is still running in this stage, so the box does not show 100 percent before the
    // stage changes.
    if (stage == kExpStageCopy && pct >= 100) pct = 99;
    if (msg) {
      snprintf(text, sizeof text, UI_Msg(sd, msg), pct);
    } else if (r.EstSize > static_cast<uint64_t>(kMiB)) {
      snprintf(text, sizeof text, UI_Msg(sd, kMsgPrepare), static_cast<int>(r.EstSize / kMiB));
    } else {
      snprintf(text, sizeof text, "%s", UI_Msg(sd, kMsgPrepare1));
    }
    OsdShowMessageBox(mon, 1, 10, 0x40000, 0, "%s: %s", head, text);
    CLK_SleepMs(msg ? 1000 : 2000);
  }
}

}  // namespace

// Works on private copies so that g_mu is not held during the estimate and the export, which can
// take long. Every path, also one that never started a job, ends in the any-key state and the wait
// that clears the setup.
void* remote_burn_start(void*) {
  StateDesc* sd = DVR_GetStateDesc();
  pthread_mutex_lock(&g_mu);
  tExpInfo r = g_req;
  const int rows_n = g_req.Arraysize;
  auto* rows = new ent_list_row[kRows]{};
  // The whole array is copied whatever the row count, which relies on setup allocating exactly
  // kRows rows.
  if (g_req.pAlmList) memcpy(rows, g_req.pAlmList, sizeof(ent_list_row) * kRows);
  // The job clears the flags of rows it will not export: its own copy.
  uint32_t selected[kRows];
  memcpy(selected, g_selected, sizeof selected);
  pthread_mutex_unlock(&g_mu);
  r.pAlmList = rows_n > 0 ? rows : nullptr;
  r.Selected = selected;
  // LimitSize is signed, so a negative value becomes 0 here instead of a huge unsigned size.
  const uint64_t avail = r.LimitSize > 0 ? static_cast<uint64_t>(r.LimitSize) : 0;
  bool started = false;
  if (r.LimitSize < kMinFree) {
    COM_DBG("Free size = %d MB, less than the limit size.\n", static_cast<int>(r.LimitSize / kMiB));
    g_state = 0;
    DVR_OsdClearAll(sd ? sd->cur_mon : 0);
    char text[128];
    snprintf(text, sizeof text, "%s %s %d MB", UI_Msg(sd, kMsgFreeSize), UI_Msg(sd, kMsgLessThan), 10);
    show(sd, text);
  } else {
    OsdShowMessageBox(sd ? sd->cur_mon : 0, 1, 10, 0x40000, 0x100, "%s: %s", UI_Msg(sd, kMsgRemoteBurn),
                      UI_Msg(sd, kMsgEstimating));
    g_state = 1;
    const bool ok = fit(sd, r, rows, avail);
    // What the client reads back: the fitted span, rows and estimate.
    pthread_mutex_lock(&g_mu);
    g_req.sTime = r.sTime;
    g_req.eTime = r.eTime;
    g_req.eRealTime = r.eRealTime;
    g_req.Arraysize = r.Arraysize;
    // A fit that failed publishes 0, which getRemoteBurn answers as no data to export.
    g_req.EstSize = ok ? r.EstSize : 0;
    pthread_mutex_unlock(&g_mu);
    // Cleared only after the fitted values are in g_req, because getRemoteBurn answers from the
    // request as soon as it no longer sees 1.
    g_state = 0;
    if (ok) started = g_ops.EXP_Start(&r) == 0;
  }
  if (started) {
    progress(sd, r);
    DVR_PrepareBurn(0);
    DVR_OsdClearAll(sd ? sd->cur_mon : 0);
    const int result = g_ops.EXP_GetLastResult();
    g_result = result;
    COM_DBG("remote burn of slot %d ended: result %d\n", g_owner.load(), result);
    char text[600];
    const int n = result == 0 ? snprintf(text, sizeof text, "%s", UI_Msg(sd, kMsgOk))
                              : snprintf(text, sizeof text, UI_Msg(sd, kMsgFailed), QE_ResultText(result));
    // The 2 stands for the colon and space that show puts after the heading. snprintf returns the
    // full length even when it cut the text, so a heading of 11 characters leaves room for 499; a
    // longer text is replaced by a short fixed one.
    const size_t head = strlen(UI_Msg(sd, kMsgRemoteBurn)) + 2;
    if (n < 0 || head + static_cast<size_t>(n) > 512)
      OsdShowMessageBox(sd ? sd->cur_mon : 0, 1, 2, 0x10, 0, "%s",
                        result == 0 ? "RemoteBurn: Export OK\nPress Any Key" : "RemoteBurn: Export Failed\nPress Any Key");
    else
      show(sd, text);
  }
  delete[] rows;
  // From here the owner may clear the setup or, once the monitor is live again, make a new one,
  // even while the wait below is running.
  g_burning = false;
  any_key_state(sd);
  // remote_burn_timeout lowers the count once for itself, and the line after it lowers it for this
  // thread, which start_thread had counted.
  ++g_threads;  // the inline wait counts as its own
  remote_burn_timeout(reinterpret_cast<void*>(static_cast<intptr_t>(kRbSetupWaitSeconds)));
  --g_threads;
  return nullptr;
}

namespace {

// The setup of "ExportSetup..." values; the answer lines written.
void setup(MaRequest* rq, int slot, const char* v) {
  auto is = [v](const char* w) { return strncmp(v, w, strlen(w)) == 0; };
  const bool span_local = is("ExportSetup&StartTime");
  const bool span_real = is("ExportSetup&StartRealTime");
  const bool by_keys = is("ExportSetup&Idx1");
  const bool by_body = is("ExportSetup&ExportEvent");
  long s = 0, e = 0;
  int events = 0;
  if (span_local || span_real) {
    s = atol(RMT_GetVar(rq, span_local ? "StartTime" : "StartRealTime", "0"));
    e = atol(RMT_GetVar(rq, span_local ? "EndTime" : "EndRealTime", "0"));
    COM_DBG(span_local ? "got start time = %ld, end time = %ld\n" : "got start real time = %ld, end real time = %ld\n",
            s, e);
    if (s <= 0 || e <= 0) {
      maWriteStr(rq, "<H2>Input Error, we cannot get correct video to export</H2>\r\n");
      return;
    }
  } else if (by_keys || by_body) {
    // A request without a session has no event list of its own.
    events = slot == kRmtNoSlot ? 0 : RMT_EventCount(slot);
    COM_DBG("RMT_event_list_no[thd_id]=%d\n", events);
    if (events < 1) {
      maWriteStr(rq, kNoItems);
      return;
    }
  } else {
    maWriteStr(rq, "<p>Input Error, we cannot get correct video to export</p>\r\n");
    return;
  }
  // The device table is static and shared by all requests, so its own mutex covers the scan, the
  // listing and the choice. The chosen entry is copied to dev before the lock is released.
  static tDevInfo devs[kDevMaxUnits];
  static pthread_mutex_t devs_mu = PTHREAD_MUTEX_INITIALIZER;
  tDevInfo dev{};
  pthread_mutex_lock(&devs_mu);
  memset(devs, 0, sizeof devs);
  g_ops.Dev_RescanScsiBus();
  const int n = g_ops.Dev_Get(devs);
  const bool found = g_ops.FastBurn_Get_FB_Dev(devs, n, &dev) >= 0;
  pthread_mutex_unlock(&devs_mu);
  if (!found) {
    COM_DBG("No Prefered Export Device\n");
    maWriteStr(rq, "<H2>Device searching failed, no device is exportable, ");
    maWriteStr(rq, "please checking if disc is inserted or device has been setup</H2>\r\n");
    return;
  }
  // The rows are read before the request is touched (the list has its own lock).
  auto* rows = new ent_list_row[kRows]{};
  const int chosen = by_keys || by_body ? read_rows(rq, by_body, slot, rows, events) : 0;
  StateDesc* sd = DVR_GetStateDesc();

  pthread_mutex_lock(&g_mu);
  // Frees what an earlier setup held and makes this slot the owner. From here to the unlock r is
  // the shared request itself.
  reset_locked(slot);
  tExpInfo& r = g_req;
  r.TzOffset = DVR_TimeZoneOffset();
  if (span_local || span_real) {
    time_t st = s, et = e;
    const time_t lt = DVR_GetDataLifetimeStart();
    if (lt != 0) {
      // Times before the data lifetime start are moved up to it. A span from 100 to 200 with the
      // lifetime starting at 150 becomes 150 to 200.
      if (st < lt) st = lt;
      if (et < lt) et = lt;
    }
    COM_DBG("got start time = %ld, end time = %ld\n", static_cast<long>(st), static_cast<long>(et));
    if (span_local) {
      // The zone offset comes off first, because the daylight saving offset is looked up for the
      // time without it. Start and end are looked up separately, as a span can cross a change.
      DVR_RemoveTimeZoneOffset(&st);
      DVR_RemoveTimeZoneOffset(&et);
      st -= DVR_GetDstOffset(st, nullptr);
      et -= DVR_GetDstOffset(et, nullptr);
    }
    r.sTime = static_cast<int32_t>(st);
    r.eTime = static_cast<int32_t>(et);
    r.eRealTime = r.eTime;
    r.DataType = kExpDataNormal;
    delete[] rows;
  } else {
    for (int i = 0; i < chosen; ++i) {
      g_selected[i] = 1;
      COM_DBG("%d event, trigger time = %ld\n", i, static_cast<long>(rows[i].event_time));
    }
    COM_DBG("event list count = %d\n", chosen);
    // The request takes ownership of the array here; reset_locked frees it. The span branch above
    // frees it at once, having no rows.
    r.pAlmList = rows;
    // Events carry no span. Equal times also keep fit out of its chunk loop.
    r.sTime = r.eTime = -1;
    r.DataType = kExpDataEvent;
    r.Arraysize = chosen;
  }
  r.Selected = g_selected;
  r.DevInfo = dev;
  maWriteFmt(rq, "<p>DeviceName=[%s]</p>\r\n", dev.model);
  const long sel = atol(RMT_GetVar(rq, "SelectChannel", "0"));
  // The value is a channel mask. With 16 channels, 5 selects bits 0 and 2, while 0, a missing key
  // or 70000 selects all of them.
  r.sChannel = sel >= 1 && sel <= static_cast<long>(all_channels()) ? static_cast<uint32_t>(sel) : all_channels();
  COM_DBG("RBExpInfo.sChannel = %x\n", r.sChannel);
  r.ExpFormat = kExpFormatDrv;
  COM_DBG("the format is : %d\n", r.ExpFormat);
  maWriteStr(rq, "<p>ExportFormat=[DRV]</p>\r\n");
  r.SigType = 2;
  COM_DBG("the signature is : %d\n", r.SigType);
  maWriteStr(rq, "<p>Signature=[1]</p>\r\n");
  r.bFinalize = 0;
  r.bErase = dev.optical && dev.disc.type2 == 3 ? 1 : 0;
  COM_DBG("did we erase? : %d\n", r.bErase);
  maWriteStr(rq, r.bErase ? "<p>DiscErasing=[1]</p>\r\n" : "<p>DiscErasing=[0]</p>\r\n");
  r.bFrame = 1;
  r.bAudio = 1;
  uint32_t h = 0, w = 0;
  DVR_GetRecResolution(&h, &w);
  r.bVidWid = w;
  r.bVidHGHT = h;
  r.LimitSizeExport = 1;
  // The free size is asked with the request as argument, so the device must already be in it.
  // remote_burn_start later compares this stored value with the 10 MiB minimum and does not ask
  // again.
  r.LimitSize = static_cast<int64_t>(g_ops.EXP_GetFreeSize(&r));
  maWriteFmt(rq, "<p>AvailSize=[%ld MB]</p>\r\n", static_cast<long>(r.LimitSize / kMiB));
  COM_DBG("The limit size of device is %llu\n", static_cast<unsigned long long>(r.LimitSize));
  r.bLocation = 0;
  if (sd) {
    r.GpsTrackMask = sd->vehicle_power ? 3 : 0;
    r.IdxPerSecond = sd->capture_rate;
    r.ChannelCount = sd->total_chnr;
    r.FirstDiskLetter = static_cast<int8_t>(sd->first_ide_letter);
  }
  // Becomes 0 only when the configuration is present and bit 18 of its recording mode is set;
  // without a configuration it is 1.
  r.bMpeg4 = pCfg && (rd_be32(pCfg->raw, kCfgRecMode) & (1u << 18)) ? 0 : 1;
  // The file names are kept in the request so that the next reset can remove the files.
  EXP_MakeListFile(r.NormalList, sizeof r.NormalList, "NORMAL_XXXXXX", &r.NormalListFd);
  EXP_MakeListFile(r.EventList, sizeof r.EventList, "EVENT_XXXXXX", &r.EventListFd);
  pthread_mutex_unlock(&g_mu);
  start_thread(remote_burn_timeout, reinterpret_cast<void*>(static_cast<intptr_t>(kRbSetupWaitSeconds)));
}

}  // namespace

void setRemoteBurn(MaRequest* rq, const char*, const char*, const char* query) {
  const char* v = query ? query : "";
  maWriteStr(rq, kHead);
  int rank = 0;
  pthread_mutex_lock(&gRMT.lock);
  int slot = getAuthID(rq, &rank);
  pthread_mutex_unlock(&gRMT.lock);
  // The form lies under "/auth/": without a session the Digest user asks.
  if (slot == kRmtNoSlot) rank = RMT_DigestRank(rq);
  if (RMT_CheckItemPriv(rq, "setRemoteBurn", rank, kPrivItemExport) != 0) return;
  const int owner = g_owner.load();
  // Another client's setup or burn blocks everything, clearing included. The owner itself passes
  // and may replace or clear its own setup.
  if (owner != -1 && owner != slot) {
    maWriteStr(rq, "<H2>This function is been using, please try it later</H2>\r\n");
    maWriteStr(rq, kTail);
    return;
  }
  if (!strncmp(v, "ExportClear", 11)) {
    // Refused during a burn, since a reset would remove the list files and free the owner under
    // the running job. This branch comes before the live-monitor check, so a setup can be cleared
    // while a menu is open.
    if (g_burning.load()) {
      maWriteStr(rq, g_state.load() ? kEstimating : kJobRuns);
    } else {
      // A running wait is ended too: it would clear a later setup.
      ++g_wait_gen;
      RMT_ResetRemoteBurn(-1);
      maWriteStr(rq, "<p>The remote burn setup has been clean up</p>\r\n");
    }
    maWriteStr(rq, kTail);
    return;
  }
  // The stage tells of a job in the export module; g_burning also covers the burn's own stretches
  // before and after that job.
  if (g_ops.EXP_GetStage(nullptr) != 0 || g_burning.load()) {
    maWriteStr(rq, kJobRuns);
  } else if (g_state.load() != 0) {
    maWriteStr(rq, kEstimating);
  } else if (!monitor_live(DVR_GetStateDesc())) {
    maWriteStr(rq, "<H2>Please leaving menu as live on local machine</H2>\r\n\r\n");
  } else if (!strncmp(v, "ExportStart", 11)) {
    if (g_owner.load() == -1) {
      maWriteStr(rq, kNotSetUp);
    } else {
      // The setup's wait ends here; the burn clears the request itself.
      take_over_wait();
      pthread_mutex_lock(&g_mu);
      const int64_t limit = g_req.LimitSize;
      pthread_mutex_unlock(&g_mu);
      // Set before the thread exists, so a second start arriving in between is already refused.
      g_state = 1;
      g_burning = true;
      g_result = kNoResult;
      if (!start_thread(remote_burn_start, nullptr)) {
        // No burn and no wait to clear the setup: clear it here.
        g_state = 0;
        g_burning = false;
        RMT_ResetRemoteBurn(-1);
        maWriteStr(rq, kStartFailed);
      } else if (limit < kMinFree) {
        maWriteFmt(rq, "<H2>Free Size Less Than %d MB</H2>", 10);
      } else {
        maWriteStr(rq, "<p>Exporting start successfully</p>\r\n");
      }
    }
  } else if (!strncmp(v, "ExportSetup", 11)) {
    setup(rq, slot, v);  // a new setup's wait replaces the old one
  } else {
    maWriteStr(rq, "<p>Input Error, we cannot get correct video to export</p>\r\n");
  }
  maWriteStr(rq, kTail);
}

void getRemoteBurn(MaRequest* rq, const char*, const char*, const char* query) {
  const char* v = query ? query : "";
  maWriteStr(rq, "<HTML><Title>Remote Burn Status</Title><BODY>\r\n");
  // During the estimate the request does not yet hold the fitted values, and without an owner
  // there is none, so neither case goes further.
  if (g_state.load() == 1 || g_owner.load() == -1) {
    maWriteStr(rq, g_state.load() == 1 ? kEstimating : kNotSetUp);
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  if (!strncmp(v, "EstimateResult", 14)) {
    // One copy under the lock keeps size, span and row count from the same moment.
    pthread_mutex_lock(&g_mu);
    const tExpInfo r = g_req;
    pthread_mutex_unlock(&g_mu);
    COM_DBG("(RBExpInfo.LimitSize, RBExpInfo.EstSize) = (%llu, %llu)\n", static_cast<unsigned long long>(r.LimitSize),
            static_cast<unsigned long long>(r.EstSize));
    if (r.EstSize == 0) {
      maWriteStr(rq, "<H2>No Data For Exporting</H2>");
    } else if (r.LimitSize < kMinFree) {
      maWriteFmt(rq, "<H2>Free Size Less Than %d MB</H2>", 10);
    } else {
      // Whole MiB, rounded down: 5.5 MiB is reported as 5.
      maWriteFmt(rq, "<p>EstimateSize=[%ld MB]</p>\r\n", static_cast<long>(r.EstSize / kMiB));
      if (r.DataType == kExpDataNormal) {
        maWriteFmt(rq, "<p>VideoStartTime=[%d]</p>\r\n", r.sTime);
        maWriteFmt(rq, "<p>VideoEndTime=[%d]</p>\r\n", r.eTime);
      } else {
        maWriteFmt(rq, "<p>EventCount=[%d]</p>\r\n", r.Arraysize);
      }
    }
    return;
  }
  if (!strncmp(v, "ExportResult", 12)) {
    // A burn refused before its job started keeps kNoResult, so it is answered as failed too.
    maWriteStr(rq, g_result.load() == 0 ? "<p>Success</p>" : "<H2>Last Export Result Failed!</H2>");
    return;
  }
  int pct = 0;
  const int stage = g_ops.EXP_GetStage(&pct);
  if (stage == kExpStageIdle) {
    maWriteStr(rq, "<p>Video Exporting Finished Or No Video Under Exporting</p>\r\n");
  } else {
    const char* what = stage == kExpStageGen    ? "File Collecting"
                       : stage == kExpStageSign ? "Signaturing"
                       : stage == kExpStageCopy ? "Video Exporting"
                                                : "Export Module Initializing";
    if (stage == kExpStageCopy && pct >= 100) pct = 99;
    maWriteFmt(rq, "<p>state=[%s]</p>\r\n", what);
    maWriteFmt(rq, "<p>percentage=[%d]</p>\r\n", pct);
  }
  maWriteStr(rq, kRmtPageEnd);
}
