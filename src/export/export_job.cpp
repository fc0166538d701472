// The export worker: one job at a time, from the work folder through the
// generator, signing and copy to the clean-up, with its stage and result
// in the export status.
#include "export/export_job.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <sys/stat.h>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/config_accessors.h"
#include "disk/disc_info.h"
#include "export/avi_build.h"
#include "export/export_copy.h"
#include "export/export_player.h"
#include "export/export_sign.h"
#include "hal/root_path.h"
#include "store/file_list.h"
#include "store/purge.h"

// Exports recorded material in the background and lets callers poll how far it got. EXP_Start
// filters a request, copies it into g_info and sets the start stage; EXP_Thread then wakes, leaves
// a second for a cancel and calls run_job, which prepares device, folder and time span before
// EXP_MainFrame carries out the steps. Progress goes back through gExpStatus under g_status_mu,
// while EXP_Start and the worker use g_info under g_job_mu. EXP_Create has to run before the first
// request, and EXP_Destory ends the worker. EXP_GenDirect bypasses the worker and generates in its
// caller's thread.
tExpGen gGenArray[4] = {};

namespace {

// Every file of the work tree, each beside its signature.
int sign_tree(tExpInfo* info, uint32_t sig_type) {
  int total = EXP_GetTotalFileCount(info->TmpDir, 1), done = 0;
  return EXP_SignDir(sig_type, info->TmpDir, 1, &total, &done) == 0 ? 0 : -1;
}
constexpr tExpSteps kSteps = {sign_tree, SIGN_GetPublicKeyFile, EXP_GenPlayer, EXP_CopyMain};
tExpSteps g_steps = kSteps;

tExpStatus gExpStatus = {};
pthread_mutex_t g_job_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_status_mu = PTHREAD_MUTEX_INITIALIZER;
// Waited on with g_job_mu and used for two events, a new request and a stop, so a woken waiter has
// to recheck its state.
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
pthread_t g_thread;
bool g_thread_made = false;
int g_run = 0;
tExpInfo g_info;  // the module's copy of the current request

// The overwrite reserve stays lowered while any generation runs.
std::mutex g_reserve_mu;
// Counted because the worker and EXP_GenDirect can generate at once: with two overlapping runs it
// goes 0, 1, 2, 1, 0, and the threshold changes only on the first and the last step.
int g_generating = 0;

void lower_reserve() {
  std::lock_guard<std::mutex> lk(g_reserve_mu);
  if (g_generating++ == 0) purge_set_export_threshold();
}
void restore_reserve() {
  std::lock_guard<std::mutex> lk(g_reserve_mu);
  if (--g_generating == 0) purge_set_normal_threshold();
}

// Holds g_status_mu for a scope. The mutex is not recursive, so code inside such a scope must not
// call EXP_Running, EXP_SetStage or another function that locks it again.
class StatusLock {
 public:
  StatusLock() { pthread_mutex_lock(&g_status_mu); }
  ~StatusLock() { pthread_mutex_unlock(&g_status_mu); }
};

bool stage_ok(int stage, const char* caller) {
  if (stage >= 0 && stage <= kExpStageCopy) return true;
  COM_DBG("%s : Stage = %d : out ot range\n", caller ? caller : "?", stage);
  return false;
}

// Runs the request's generator with the reserve lowered: its result, or
// -1 when the format has none.
int run_generator(tExpInfo* info) {
  const tExpGen gen = info->ExpFormat < 4 ? gGenArray[info->ExpFormat] : nullptr;
  lower_reserve();
  const int rc = gen ? gen(info) : -1;
  restore_reserve();
  if (!gen || rc != 0) {
    COM_DBG("Error!! gGenArray(%d, %p) return %d\n", info->ExpFormat, reinterpret_cast<void*>(gen), rc);
    return -1;
  }
  return 0;
}

void timing(const char* what, time_t at) {
  char when[32];
  COM_FormatTime(when, at);
  COM_DBG("[%s] - [%ld] - [%s]\n", when, static_cast<long>(at), what);
}

int EXP_MainFrame(tExpInfo* info) {
  info->reserved0 = -1;
  info->CurSize = 0;
  info->NormalListFd = info->EventListFd = -1;
  EXP_ChangeStage(kExpStageGen, 0, __func__);
  const time_t t_start = CLK_Time(nullptr);
  info->FakeDir[0] = '\0';
  if (t_start == static_cast<time_t>(-1)) {
    COM_DBG("time() error : %s\n", strerror(errno));
  } else {
    struct tm tm;
    if (!COM_GmTime(&tm, t_start + info->TzOffset))
      COM_DBG("localtime() error : %s\n", strerror(errno));
    else
      strftime(info->FakeDir, sizeof info->FakeDir, "/%Y%m%d/%H%M%S/", &tm);
  }
  int result = kExpOk;
  time_t t_sign = 0, t_copy = 0, t_remove = 0;
  if (run_generator(info) != 0) {
    result = kExpGenFailed;
    // Stopped at exit: nothing of the job stays behind.
    if (!EXP_Running()) COM_RemoveFileInDir(1, info->TmpDir);
  } else {
    bool copy = true;
    if (info->SigType == 1 || info->SigType == 2) {
      t_sign = CLK_Time(nullptr);
      EXP_ChangeStage(kExpStageSign, 0, __func__);
      if (g_steps.EXP_SignDir(info, info->SigType) != 0) {
        result = kExpSignFailed;
        copy = false;
      } else if (g_steps.SIGN_GetPublicKeyFile(info->TmpDir) != 0) {
        // Signed files without the key to check them: not an export.
        COM_DBG("public key export failed\n");
        result = kExpSignFailed;
        copy = false;
      }
      SIGN_StopAgent();
    } else if (info->SigType != 0) {
      COM_DBG("SigType = %d : not defined.\n", info->SigType);
      result = kExpBadSigType;
    }
    // A stop or a failed signing skips the copy, but the clean-up below still runs. An undefined
    // SigType leaves copy true, so its result stands unless a later step sets another one.
    if (copy && EXP_Running()) {
      t_copy = CLK_Time(nullptr);
      if (info->ExpFormat == kExpFormatDrv || info->ExpFormat == kExpFormatDvr) g_steps.EXP_GenPlayer(info);
      // CurSize counts the bytes of one step, so it returns to zero together with the percentage;
      // otherwise the copy would begin with the generated total already counted.
      info->CurSize = 0;
      EXP_ChangeStage(kExpStageCopy, 0, __func__);
      system_log_add(0x09000001, info->sChannel);
      // Packs two values into one word: bit 4 for an optical target, the format below it. A DRV
      // export to a disc logs 0x12.
      system_log_add(0x0900000A, (static_cast<uint32_t>(info->DevInfo.optical ? 1 : 0) << 4) | info->ExpFormat);
      system_log_add(0x09000004, static_cast<uint32_t>(info->sTime));
      system_log_add(0x09000005, static_cast<uint32_t>(info->eTime));
      const int rc = g_steps.EXP_CopyMain(info);
      if (rc != 0) {
        COM_DBG("EXP_CopyMain() error(%d)!\n", rc);
        result = kExpNotReady;
      }
      EXP_SetPercentage(100);
    }
    t_remove = CLK_Time(nullptr);
    if (COM_RemoveFileInDir(1, info->TmpDir) != 0) result = kExpRemoveFailed;
    if (info->bIso == 1) {
      char iso[300];
      // TmpDir ends in a slash, which the length minus one cuts off: /area/EXP_a1b2c3/ becomes
      // /area/EXP_a1b2c3.iso, a file beside the folder and so not removed with it.
      snprintf(iso, sizeof iso, "%.*s.iso", static_cast<int>(strlen(info->TmpDir)) - 1, info->TmpDir);
      ROOT_Unlink(iso);
    }
    if ((info->ExpFormat == kExpFormatDrv || info->ExpFormat == kExpFormatDvr) && info->PlayerTmpDir[0]) {
      struct stat st;
      // PlayerTmpDir is filled even when EXP_GenPlayer did not run or failed, and may then be just
      // a template; the stat limits the removal to a folder that exists.
      if (ROOT_Stat(info->PlayerTmpDir, &st) == 0 && COM_RemoveFileInDir(1, info->PlayerTmpDir) != 0)
        result = kExpRemoveFailed;
    }
  }
  timing("Generate Files", t_start);
  if (t_sign) timing("Signature Files", t_sign);
  if (t_copy) timing("Copy Files", t_copy);
  if (t_remove) timing("Remove Tmp Files", t_remove);
  const time_t t_end = CLK_Time(nullptr);
  char when[32];
  COM_FormatTime(when, t_end);
  COM_DBG("[%s] - [%ld] - [Export Stop] : used %ld sec\n", when, static_cast<long>(t_end),
          static_cast<long>(t_end - t_start));
  // The result before the idle stage: a reader that sees the job end must
  // not read the last job's result.
  EXP_SetLastResult(result);
  EXP_SetStage(kExpStageIdle, __func__);
  return result;
}

// Called with g_job_mu held, so no EXP_Start can replace g_info meanwhile. The early returns store
// a result but leave the stage as it is; EXP_Thread sets it to idle afterwards.
void run_job() {
  tExpInfo* info = &g_info;
  int result = kExpOk;
  if (!info->DevInfo.ready && info->DevInfo.optical) Dev_GetDiscInfo(&info->DevInfo);
  if (!info->DevInfo.ready && info->DeterrentNo < 1) {
    COM_DBG("device \"%s\" not ready\n", info->DevInfo.dev_path);
    EXP_SetLastResult(kExpNotReady);
    return;
  }
  info->TmpDir[0] = '\0';
  if ((result = EXP_GetTmpDir(info)) != 0) {
    COM_DBG("Can't get tmp dir(result = %d)\n", result);
    EXP_SetLastResult(kExpNoTmpDir);
    return;
  }
  // Ordered first, so that the clamp below works on the earlier time. With sTime 500, eTime 200
  // and recordings from 300 on, the swap gives 200 to 500 and the clamp 300 to 500.
  if (info->eTime < info->sTime) std::swap(info->sTime, info->eTime);
  int32_t first = 0, last = 0;
  if (playback_get_time_range(&first, &last) == 0) {
    COM_DBG("Time checking(sTime, start_t) = (%ld, %ld), start_t-sTime=%ld\n", static_cast<long>(info->sTime),
            static_cast<long>(first), static_cast<long>(first - info->sTime));
    if (first > info->sTime) {
      COM_DBG("start time must be changed!!!!!!!!!\n");
      info->sTime = first;
    } else {
      COM_DBG("start time don't need to be changed\n");
    }
  }
  COM_DBG("(sTime, eTime) = (%ld, %ld)\n", static_cast<long>(info->sTime), static_cast<long>(info->eTime));
  COM_DBG("(sRealTime, eRealTime) = (%ld, %ld)\n", static_cast<long>(info->sRealTime),
          static_cast<long>(info->eRealTime));
  result = EXP_MainFrame(info);
  if (result != 0) COM_DBG("EXP_MainFrame() return error(%d)\n", result);
}

// The worker's pause after a job, cut short by a stop. Called with the job
// mutex held; a stop signals under it, so it is never missed.
void pause_unless_stopped(int64_t ms) {
  // The deadline is absolute: after a wake-up by EXP_Start, or a spurious one, the loop waits for
  // the rest of the time and not for a full pause again. The wait releases g_job_mu, so a new
  // request can be stored meanwhile and is found by its stage afterwards.
  const struct timespec end = CLK_Deadline(CLOCK_MONOTONIC, ms);
  while (EXP_Running() && CLK_CondTimedWait(&g_cond, &g_job_mu, &end, CLOCK_MONOTONIC) != ETIMEDOUT) {
  }
}

// Sleeps until the stage leaves idle, runs the request and repeats until g_run is 0. g_job_mu is
// held from the stage check into the wait, and EXP_Start sets the stage and signals under it, so a
// request cannot slip in between check and wait. The stop is tested before the stage and therefore
// wins over a waiting request.
void* EXP_Thread(void*) {
  for (;;) {
    pthread_mutex_lock(&g_job_mu);
    bool take = false;
    for (;;) {
      pthread_mutex_lock(&g_status_mu);
      const int run = g_run, stage = gExpStatus.Stage;
      pthread_mutex_unlock(&g_status_mu);
      if (!run) break;
      if (stage == kExpStageIdle) {
        pthread_cond_wait(&g_cond, &g_job_mu);
        continue;
      }
      // A request may still be cancelled in this second.
      CLK_SleepMs(1000);
      // EXP_Cancel needs just the status mutex, so it gets through during the sleep although
      // g_job_mu is held; the stage is then idle and the loop goes back to waiting.
      if (EXP_CheckStage(kExpStageIdle, __func__) != 0) {
        take = true;
        break;
      }
    }
    if (!take) {
      pthread_mutex_unlock(&g_job_mu);
      break;
    }
    run_job();
    // When run_job returns early the stage is still at start; left there, the same request would
    // be taken again in the next round.
    if (EXP_GetStage(nullptr) != kExpStageIdle) EXP_SetStage(kExpStageIdle, __func__);
    pause_unless_stopped(1000);
    pthread_mutex_unlock(&g_job_mu);
    if (!EXP_Running()) break;
  }
  return nullptr;
}

}  // namespace

tExpSteps* EXP_Steps() { return &g_steps; }
void EXP_ResetSteps() { g_steps = kSteps; }

int EXP_Create() {
  {
    StatusLock lk;
    if (g_run) return 0;
    gExpStatus = {};
    // Set before the thread exists, because EXP_Thread leaves at once when it finds 0. A failed
    // creation clears it again, so that a later call can retry.
    g_run = 1;
  }
  memset(&g_info, 0, sizeof g_info);
  const int rc = pthread_create(&g_thread, nullptr, EXP_Thread, nullptr);
  if (rc != 0) {
    COM_DBG("pthread_create() error = %d\n", rc);
    StatusLock lk;
    g_run = 0;
    return rc;
  }
  g_thread_made = true;
  return 0;
}

int EXP_Destory() {
  {
    StatusLock lk;
    // Cleared before g_job_mu is requested. A running job holds that mutex until it ends and
    // learns of the stop through EXP_Running; asking for the mutex first would mean waiting for
    // the whole job.
    g_run = 0;
    pthread_cond_broadcast(&g_cond);
  }
  if (!g_thread_made) return 0;
  // The worker waits with the job mutex: signalled under it, the stop is
  // never lost. A running job ends at its next step.
  pthread_mutex_lock(&g_job_mu);
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_job_mu);
  pthread_join(g_thread, nullptr);
  g_thread_made = false;
  return 0;
}

uint32_t EXP_VisibleChannels(uint32_t mask, int channel_count) {
  const StateDesc* sd = DVR_GetStateDesc();
  if (!sd || !sd->pCfg || !DVR_CovertProtected() || DVR_CovertAuthorized(sd->cur_mon)) return mask;
  // The mask has 32 bits, and a shift by 32 or more is undefined. Clearing bit 2 for a covert
  // third channel turns 0x0F into 0x0B.
  const int n = channel_count < 32 ? channel_count : 32;
  for (int ch = 0; ch < n; ++ch) {
    const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
    if (cam && (rd_be32(cam, 0) & kCamFlagCovert) && (mask >> ch & 1)) {
      COM_DBG("channel %d is covert!\n", ch + 1);
      mask &= ~(1u << ch);
    }
  }
  return mask;
}

int EXP_Running() {
  StatusLock lk;
  return g_run;
}

int EXP_Start(tExpInfo* info) {
  if (!info) {
    COM_DBG("pInfo == NULL\n");
    return -1;
  }
  info->sChannel = EXP_VisibleChannels(info->sChannel, info->ChannelCount);
  if (info->pAlmList && info->Selected) {
    const auto* rows = static_cast<const ent_list_row*>(info->pAlmList);
    for (int i = 0; i < info->Arraysize; ++i)
      if (info->Selected[i] && (rows[i].channel >= 32 || !(info->sChannel >> rows[i].channel & 1))) {
        info->Selected[i] = 0;
        COM_DBG("pInfo->Selected[%d] become 0\n", i);
      }
  }
  // Waits while the worker runs a job. Holding the mutex until the stage is set keeps the worker
  // from taking a half-filled request.
  pthread_mutex_lock(&g_job_mu);
  {
    StatusLock lk;
    gExpStatus.Percentage = 0;
    // A shallow copy: pAlmList and Selected still point to the caller's arrays.
    g_info = *info;
  }
  const tDevInfo& d = info->DevInfo;
  const uint64_t free_b = d.optical ? (d.disc.total_capacity - d.disc.used_capacity) * 1024 : d.stat.free_bytes;
  COM_DBG("EXP_SetStage(EXP_STAGE_START)\n");
  COM_DBG("Use %s,%s,%s,%s,%s : %s, %d,%d,%d,%d : %llu MB\n", d.model, d.dev_path, d.sg_path,
          d.ready ? "Ready" : "Not Ready", d.optical ? "CD-ROM" : "HDD",
          d.host_type == kHostTypeAta ? "ATA" : d.host_type == kHostTypeUsb ? "USB" : "IEEE-1394", d.host, d.channel,
          d.target, d.lun, static_cast<unsigned long long>(free_b >> 20));
  {
    StatusLock lk;
    gExpStatus.Stage = kExpStageStart;
    pthread_cond_signal(&g_cond);
  }
  pthread_mutex_unlock(&g_job_mu);
  return 0;
}

int EXP_Cancel() { return EXP_SetStage(kExpStageIdle, __func__); }

int EXP_WaitEnd() {
  while (EXP_GetStage(nullptr) != kExpStageIdle) {
    struct timespec ts = {1, 0};
    if (CLK_NanoSleep(&ts, nullptr) != 0) COM_DBG("nanosleep() error!\n");
  }
  return EXP_GetLastResult();
}

int EXP_GetStage(int* percent) {
  StatusLock lk;
  if (percent) *percent = gExpStatus.Percentage;
  return gExpStatus.Stage;
}

int EXP_GetPercentage() {
  StatusLock lk;
  return gExpStatus.Percentage;
}

int EXP_GetLastResult() {
  StatusLock lk;
  return gExpStatus.LastExpResult;
}

int EXP_SetStage(int stage, const char* caller) {
  if (!stage_ok(stage, caller)) return -1;
  StatusLock lk;
  gExpStatus.Stage = stage;
  return 0;
}

int EXP_ChangeStage(int stage, int percent, const char* caller) {
  if (!stage_ok(stage, caller)) return -1;
  StatusLock lk;
  gExpStatus.Stage = stage;
  gExpStatus.Percentage = percent;
  return 0;
}

int EXP_CheckStage(int stage, const char* caller) {
  if (stage < 0 || stage > kExpStageCopy) {
    COM_DBG("Stage = %d : out ot range\n", stage);
    return -1;
  }
  (void)caller;
  StatusLock lk;
  return gExpStatus.Stage == stage ? 0 : -1;
}

int EXP_SetLastResult(int code) {
  StatusLock lk;
  gExpStatus.LastExpResult = code;
  COM_DBG("gExpStatus.LastExpResult = %d\n", code);
  return 0;
}

int EXP_SetPercentage(int percent) {
  StatusLock lk;
  gExpStatus.Percentage = percent;
  return 0;
}

void EXP_AddProgress(tExpInfo* info, uint64_t bytes) {
  info->CurSize += bytes;
  info->UpdateCount = (info->UpdateCount + 1) % 10;
  // UpdateCount wraps to 0 on each tenth call, and the other nine return here without taking the
  // status lock; CurSize has counted them already. The EstSize test also keeps the division below
  // from dividing by zero.
  if (info->UpdateCount != 0 || info->EstSize == 0) return;
  if (info->bLocation != 0 && info->bLocation != 2) return;
  // Estimates undercount by design: a step past its estimate shows 99
  // until it ends, never a percentage that starts again from 0.
  const uint64_t pct = info->CurSize * 100 / info->EstSize;
  // With an EstSize of 400, a CurSize of 300 gives 75, while 500 gives 125 and is shown as 99.
  EXP_SetPercentage(pct > 99 ? 99 : static_cast<int>(pct));
}

int EXP_GetTmpDir(tExpInfo* info) {
  char area[256];
  const int rc = avi_build_set_tmp_dir(area, info->EstSize, info->FirstDiskLetter, info->DevInfo.dev_path);
  if (rc != 0) {
    COM_DBG("get tmp dir error(%llu)\n", static_cast<unsigned long long>(info->EstSize));
    return -1;
  }
  // The area is a mount point: short.
  snprintf(info->PlayerTmpDir, sizeof info->PlayerTmpDir, "%.200s/PLAYER_XXXXXX", area);
  char dir[232];
  snprintf(dir, sizeof dir, "%.200s/EXP_XXXXXX", area);
  // mkdtemp on the host path, the folder kept as its board path.
  std::string host = ROOT_ResolveForWrite(dir);
  if (host.empty() || !mkdtemp(host.data())) {
    COM_DBG("mkdtemp(%s) error : %s\n", dir, strerror(errno));
    return -1;
  }
  // mkdtemp filled in the six X of the host path; the same six characters go into the board path,
  // which names the folder for the rest of the job. TmpDir gets a closing slash that the .iso name
  // in EXP_MainFrame counts on.
  memcpy(dir + strlen(dir) - 6, host.data() + host.size() - 6, 6);
  snprintf(info->TmpDir, sizeof info->TmpDir, "%s/", dir);
  return 0;
}

int EXP_GenDirect(tExpInfo* info) {
  if (!info) return -1;
  info->NormalListFd = info->EventListFd = -1;
  if (EXP_GetTmpDir(info) != 0) {
    avi_build_remove_list(info->NormalList);
    avi_build_remove_list(info->EventList);
    return -1;
  }
  return run_generator(info);
}

void EXP_MakeListFile(char* name, size_t size, const char* templ, int32_t* fd) {
  // The board's "/", never the folder the program was started from.
  snprintf(name, size, "/%s", templ);
  const int f = ROOT_Mkstemp(name);
  if (f < 0) {
    COM_DBG("mkstemp(%s) error : %s\n", name, strerror(errno));
    name[0] = '\0';
  } else {
    // Just the file and its unique name are wanted. With *fd at -1, nothing later takes it for an
    // open list.
    close(f);
  }
  *fd = -1;
}
