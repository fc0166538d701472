// The record decision and write of one frame, and what a full or failing
// disk does to the record thread.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "board/board_up_ops.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/mnt_info.h"
#include "core/prog_exit.h"
#include "hal/root_path.h"
#include "core/alarm_out.h"
#include "core/config_accessors.h"
#include "core/disk_alarm.h"
#include "core/board_ops.h"
#include "core/disk_seq.h"
#include "disk/kmsg.h"
#include "core/net_ops.h"
#include "core/rec_callbacks.h"
#include "core/rec_faults.h"
#include "core/rec_files.h"
#include "core/rec_store.h"
#include "core/rec_thread_internal.h"
#include "core/ring_slot.h"
#include "core/ui_ops.h"
#include "common/model_traits.h"
#include "common/state/state_desc.h"
#include "net/alert.h"
#include "store/rec_sched.h"

namespace {

constexpr uint32_t kAlarmDiskFull = 0x04000000;
constexpr int64_t kFullCheckMs = 1000;
constexpr int64_t kOpenRetryMs = 1000;

bool disk_alarm_brand(const StateDesc* sd) {
  return BRAND_Has(sd->brand_id, kBrandDiskAlarms) &&
         (rd_be32(pCfg->raw, kCfgWord2104) & 0x80);
}

// The relays follow the disk conditions; no event record, driven at once.
void drive_relays() { DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1); }

bool disk_unusable(const StateDesc* sd) {
  return Nr_MntHD.load() == 0 || HdState.load() < 0 || RecDiskFull.load() ||
         sd->manual_rec_mode.load() == 2;
}

// Ends this instance's events (the other instance owns its own).
void end_own_events(RecCtx* c) {
  uint32_t mine = RecAlarmState.load() & c->ch_mask;
  for (int ch = 0; ch < 32; ++ch) {
    if (!(mine & (1u << ch))) continue;
    REC_Store()->pre_alarm_update_db(static_cast<uint32_t>(ch), RecLiveTime.load());
  }
  RecAlarmState.fetch_and(~mine);
}

// Caller holds HdStateMutex and RecFileMutex.
void disk_full(StateDesc* sd) {
  if (sd->disk_usage != 100) {
    sd->disk_usage = 100;
    CORE_UiOps()->OsdShowRecStatus();
  }
  if (!RecDiskFull.load()) {
    // With overwrite off nothing makes room by itself: the user is mailed,
    // unless the nearly-full pass already did for this episode.
    const bool overwrite = sd->pCfg && (rd_be32(sd->pCfg->raw, kCfgRecMode) & kRecModeOverwrite);
    const bool mail = sd->brand_id == 0xF3 || (!overwrite && !sd->disk_full_ind);
    tAlertAlarm a{};
    time_t now = CLK_Time(nullptr);
    BOARD_TimeText(kTimeTextBrand, a.time_text, sizeof a.time_text, now);
    uint32_t t = static_cast<uint32_t>(now);
    for (int i = 0; i < 4; ++i) a.time_le[i] = static_cast<uint8_t>(t >> (8 * i));
    a.event = kAlarmDiskFull;
    static_assert(sizeof(a) >= kAlertBodySize);
    CORE_NetOps()->Alert_BuildnAdd_tAlertAlarmStruct(kAlertAllDestinations, kAlertEventStart,
                                                     reinterpret_cast<uint8_t*>(&a), nullptr, 0);
    sd->disk_full_ind = 1;
    COM_DBG("[%s() %d] disks full: recording pauses until one has room\n", __func__, __LINE__);
    DVR_SetDiskAlarmState(0x200, 1);
    drive_relays();
    if (mail) mailingAlarmForDiskErr(2);
  }
  RecDiskFull = 1;
  HdState.fetch_and(~1);
}

void skip_frame(RecCtx* c, const StateDesc* sd, int ch) {
  pthread_mutex_lock(&RecFileMutex);
  if (disk_unusable(sd)) DVR_SetExtIOOutput(2, 1);
  bool no_ip_video = sd->ipcam_mask == sd->ipcam_vloss_mask;
  if (RecFileOpened && (no_ip_video || HdState.load() < 0)) {
    COM_DBG("[%s() %d] Nr_MntHD:%d HdState:%x ch_active:%x RecDiskFull=%d evt_only:%d alarm_state=%x\n",
            __func__, __LINE__, Nr_MntHD.load(), uint32_t(HdState.load()), DVR_GetRecordingChMask(),
            RecDiskFull.load(), sd->curr_sched ? sd->curr_sched->event_only : 0,
            RecAlarmState.load());
    uint32_t ended = RecAlarmState.load();
    DVR_CloseRecFilesLocked(ended);
    RecAlarmState.fetch_and(~ended);
    if (disk_alarm_brand(sd) && DVR_SetDiskAlarmState(0x80, 1) == 1) drive_relays();
  }
  if (++c->led_count % 10 == 0) {
    CORE_BoardOps()->fpga_set_status_led6(0);
    c->led_phase = 0;
  }
  DVR_SetRecordingCh(ch, false);
  end_own_events(c);
  pthread_mutex_unlock(&RecFileMutex);
}

// Caller holds RecFileMutex with the files open. The store's result.
int write_frame(RecCtx* c, HX320Hdr* s, sram_struct* d, bool for_normal, bool audio,
                const StateDesc* sd) {
  tRecStoreOps* st = REC_Store();
  const uint8_t* base = c->arg->buf_base;
  const uint8_t* vid = base + uint32_t{s->voff};
  const uint8_t* aud = base + uint32_t{s->aoff};
  int ch = static_cast<int>(d->channel);
  if (audio) {
    RecThreadStatics(static_cast<int>(uint32_t{s->asz}), 3);
    return st->write_frame(d, aud, vid, 0);
  }
  uint32_t sema = SLOT_GetSema(s);
  uint32_t evt_only = s->evt_only;
  if (for_normal && (d->event_bits || ((sema & 2) && !evt_only))) {
    RecThreadStatics(static_cast<int>(uint32_t{s->vsz}), 2);
    int r = st->write_frame(d, aud, vid, 1);
    DVR_SetRecordingCh(ch, true);
    if (++c->led_count % 10 == 0) {
      CORE_BoardOps()->fpga_set_status_led6(c->led_phase);
      c->led_phase ^= 1;
    }
    return r;
  }
  RecThreadStatics(0, 0);
  DVR_SetRecordingCh(ch, false);
  uint32_t m = sd->model_id;
  if (MODEL_Has(m, kModelStampedOnce))
    return uint64_t{s->TS} == 0 ? st->write_frame(d, aud, vid, 0) : 0;
  if (MODEL_Has(m, kModelNoPlainWrite)) return 0;
  return st->write_frame(d, aud, vid, 0);
}

bool lost_disk_error(int e) {
  return e == ENOENT || e == EBADF || e == EBADFD || e == EIO || e == EPERM || e == EROFS;
}

// A disk that failed: take it out, then reboot (ext) or go on with the others.
int disk_failure(RecCtx* c) {
  char mp[256] = {0}, dev[kMntTextMax] = {0}, type[kMntTypeMax] = {0};
  REC_Store()->get_cur_mp(mp);
  get_mnt_info(mp, dev, type);
  DVR_HdStopSequence(5, 0);
  REC_Store()->rm_dev_from_mt(dev);
  if (strncmp(type, "ext", 3) == 0) {
    struct stat sb{};
    const int32_t num = stat(ROOT_Path(dev).c_str(), &sb) == 0
                            ? static_cast<int32_t>(((major(sb.st_rdev) & 0xFF) << 8) | (minor(sb.st_rdev) & 0xFF))
                            : 0;
    // A fresh report under the I/O-error rule: it alerts and mails.
    tKMSGEntry* rule = DVR_IOErrRule();
    rule->runCount = 0;
    rule->countdown = 0;
    REC_FaultOps()->DVR_IOErr(num, rule);
    // The reboot request does not come back on the board: leave as a stopped thread.
    DVR_ThreadLeave(c->arg->thread_id);
    PEX_CallOps()->ProgExitRoutine(kExitTypeReboot, 2);
    return -1;
  }
  DVR_HdStartSequence(6);
  return 0;
}

bool full_disk_error(int w) { return w == -ENOSPC || w == -EDQUOT; }

void write_failed(RecCtx* c, int w) {
  COM_DBG("[%s() %d] ERROR: record_add_fields() returns %d (%s) and fails! Close all files!\n",
          __func__, __LINE__, w, strerror(-w));
  c->led_phase = 0;
  uint32_t ended = RecAlarmState.load();
  if (full_disk_error(w)) {
    // A full disk is not a failed one: it stays mounted and the thread
    // waits for room instead of opening a pair that cannot grow.
    pthread_mutex_lock(&HdStateMutex);
    pthread_mutex_lock(&RecFileMutex);
    DVR_CloseRecFilesLocked(ended);
    RecAlarmState.fetch_and(~ended);
    disk_full(DVR_GetStateDesc());
    c->full_check_ms = CLK_MonoMs();
    pthread_mutex_unlock(&RecFileMutex);
    pthread_mutex_unlock(&HdStateMutex);
  } else {
    c->err = -w;
    DVR_CloseRecFiles(ended);
    RecAlarmState.fetch_and(~ended);
  }
  CORE_BoardOps()->fpga_set_status_led6(0);
}

// Room comes back without the record thread being told (the overwrite, a
// removed file): look at most once a second, quietly, and resume on it.
void look_for_room(RecCtx* c, StateDesc* sd) {
  int64_t now = CLK_MonoMs();
  if (c->full_check_ms >= 0 && now - c->full_check_ms < kFullCheckMs) return;
  c->full_check_ms = now;
  if (!REC_Store()->has_room()) return;
  pthread_mutex_lock(&HdStateMutex);
  pthread_mutex_lock(&RecFileMutex);
  if (RecDiskFull.exchange(0)) {
    sd->disk_full_ind = 0;
    if (DVR_SetDiskAlarmState(0x200, 0) == 1) drive_relays();
    COM_DBG("[%s() %d] a disk has room again: recording resumes\n", __func__, __LINE__);
  }
  pthread_mutex_unlock(&RecFileMutex);
  pthread_mutex_unlock(&HdStateMutex);
}

}  // namespace

void REC_PassEnd(RecCtx* c, bool wait) {
  // At a real pace every frame ends a pass: passes this close share one
  // write, and an idle thread comes back within one wait to write them. A
  // pinned clock would hold them for ever: there every pass writes.
  constexpr int64_t kMinPassMs = 20;
  const int64_t now = CLK_MonoMs();
  if (!wait && !CLK_IsFake() && now - c->flush_ms < kMinPassMs) return;
  // An idle thread never waits for the lock: whoever holds the files writes
  // or closes them anyway.
  if (wait) pthread_mutex_lock(&RecFileMutex);
  else if (pthread_mutex_trylock(&RecFileMutex) != 0) return;
  int w = RecFileOpened && REC_Store()->flush ? REC_Store()->flush() : 0;
  c->unwritten = 0;  // written, or dropped with the closed files
  c->flush_ms = now;
  pthread_mutex_unlock(&RecFileMutex);
  if (w != 0) write_failed(c, w);
}

int REC_RecordFrame(RecCtx* c, HX320Hdr* s, sram_struct* d, bool for_normal, bool audio) {
  StateDesc* sd = DVR_GetStateDesc();
  int ch = static_cast<int>(d->channel);
  if (RecLiveTime.load() == 0) {
    // Without a valid clock nothing is recorded and no file is opened for it.
    if (!c->no_time_logged) COM_DBG("[%s() %d] no valid record time yet: frames not recorded\n",
                                    __func__, __LINE__);
    c->no_time_logged = true;
    return 0;
  }
  if (RecDiskFull.load()) look_for_room(c, sd);
  uint32_t unit = sd->total_chnr >= 32 ? 0xFFFFFFFFu : (1u << sd->total_chnr) - 1;
  pthread_mutex_lock(&HdStateMutex);
  bool all_lost = unit && (DVR_GetRecStateMask() & unit) == unit;
  bool evt_only_idle = uint32_t{s->evt_only} && RecAlarmState.load() == 0;
  if (disk_unusable(sd) || all_lost || evt_only_idle) {
    skip_frame(c, sd, ch);
    pthread_mutex_unlock(&HdStateMutex);
  } else {
    pthread_mutex_lock(&RecFileMutex);
    // A disk that refuses files is asked again at most once a second, and
    // the refusal is logged once per error: retried on every frame, it
    // would flood the log and starve recording on the other disks. Open
    // files need no clock, so a frame that finds them open reads none.
    const int64_t now = RecFileOpened ? 0 : CLK_MonoMs();
    if (!RecFileOpened && (c->open_fail_ms < 0 || now - c->open_fail_ms >= kOpenRetryMs)) {
      int r = REC_Store()->open_file();
      c->open_fail_ms = -1;
      if (r == 0) {
        HdState.fetch_or(1);
        RecFileOpened = 1;
        c->open_fail_logged = 0;
      } else if (full_disk_error(r)) {
        disk_full(sd);
        c->full_check_ms = CLK_MonoMs();
      } else {
        HdState.fetch_and(~1);
        c->err = -r;
        c->open_fail_ms = now;
        if (c->open_fail_logged != r)
          COM_DBG("[%s() %d] ERROR: record_open_file() returns %d (%s) and fails!\n", __func__,
                  __LINE__, r, strerror(-r));
        c->open_fail_logged = r;
      }
    }
    pthread_mutex_unlock(&HdStateMutex);
    int w = 0;
    if (RecFileOpened) {
      s->rec_time = RecLiveTime.load();
      d->rec_time_t = s->rec_time;
      if (disk_alarm_brand(sd) && DVR_SetDiskAlarmState(0x80, 0) == 1) drive_relays();
      w = write_frame(c, s, d, for_normal, audio, sd);
    }
    pthread_mutex_unlock(&RecFileMutex);
    if (w != 0) write_failed(c, w);
  }
  if (lost_disk_error(c->err)) {
    c->err = 0;
    return disk_failure(c);
  }
  return 0;
}
