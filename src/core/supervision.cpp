/*
 * Keeps the recorder's slow-changing states current from one repeating pass. A pass obtains the
 * total and free bytes of the disks, compares the free bytes with the record reserve, takes the
 * no-space or the has-space branch, and then applies the extra low-space warning of two brands.
 * The latches in tSuperState carry over between passes, so alerts go out when a state is entered
 * and not again while it lasts. StateDesc carries the resulting indicators, and a re-activation
 * request arrives through an atomic flag that a later pass consumes.
 */
#include "core/supervision.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "board/board_up_ops.h"
#include "board/fpga.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/process_runner.h"
#include "common/state/state_desc.h"
#include "core/alarm_out.h"
#include "core/board_requests.h"
#include "core/buzzer.h"
#include "core/config_accessors.h"
#include "core/disk_alarm.h"
#include "core/net_ops.h"
#include "core/rec_faults.h"
#include "core/rec_files.h"
#include "core/rec_sched_ctl.h"
#include "core/ui_ops.h"
#include "hal/hal.h"
#include "net/alert.h"
#include "store/disk_totals.h"
#include "store/purge.h"
#include "store/record_writer.h"

namespace {

constexpr int kPassMs = 3000;
constexpr int64_t kDayMs = 86400000;
constexpr uint64_t kBrandFullBytes = 5ull << 30;
constexpr uint32_t kRecCopyLed = 0x80;
constexpr uint32_t kDiskAlarmOut = 0x200;

// The table starts with a callable function, so retry_eth0 can call the row without a null check.
void lan_nothing() {}
constexpr tSuperOps kDefaults = {lan_nothing};
tSuperOps g_ops = kDefaults;

// Reads a big-endian configuration word. pCfg is not checked here; DVR_SupervisionPass returns
// early when it is null.
uint32_t cfg32(const StateDesc* sd, size_t off) { return rd_be32(sd->pCfg->raw, off); }

template <typename F>
void each_monitor_on(const StateDesc* sd, F f) {
  for (int m = 0; m < 6; ++m)
    if (sd->monbits_on & (1u << m)) f(m);
}

void drive_relays() { DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1); }

// The whole masked field has to equal 0x200: a word of 0x1200 matches, 0x220 does not.
bool disk_alarm_out(const StateDesc* sd) { return (cfg32(sd, kCfgWord2104) & 0x3E0) == kDiskAlarmOut; }

void set_disk_alarm(const StateDesc* sd, int on) {
  // Switching on depends on the configured output, switching off does not, so an alarm raised
  // before the setting changed can still be cleared.
  if (on && !disk_alarm_out(sd)) return;
  DVR_SetDiskAlarmState(kDiskAlarmOut, on);
  drive_relays();
}

}  // namespace

void DVR_QueueDiskAlert(uint32_t kind) {
  tAlertAlarm a{};
  const time_t now = CLK_Time(nullptr);
  BOARD_TimeText(kTimeTextBrand, a.time_text, sizeof a.time_text, now);
  const uint32_t t = static_cast<uint32_t>(now);
  // Stored low byte first whatever the processor's byte order: 0x01020304 becomes 04 03 02 01.
  // Text and number come from the same clock reading, so they agree.
  for (int i = 0; i < 4; ++i) a.time_le[i] = static_cast<uint8_t>(t >> (8 * i));
  a.event = kind;
  CORE_NetOps()->Alert_BuildnAdd_tAlertAlarmStruct(kAlertAllDestinations, kAlertEventStart,
                                                   reinterpret_cast<uint8_t*>(&a), nullptr, 0);
}

namespace {

void set_usage(StateDesc* sd, int used) {
  // The measuring code calls this on each pass; the comparison keeps the status from being redrawn
  // when the percentage stands still.
  if (sd->disk_usage == used) return;
  sd->disk_usage = used;
  CORE_UiOps()->OsdShowRecStatus();
}

void retry_eth0(StateDesc* sd, tSuperState* st) {
  // Bit 0 of the network word must be set and bits 1, 5 and 8 clear; otherwise the remaining tries
  // are kept for a later pass.
  if ((cfg32(sd, kCfgNet1) & 0x123) != 1 || st->eth0_retry <= 0) return;
  printf("To restart eth0, retry left %d times\n", st->eth0_retry);
  COM_System("ifdown eth0", nullptr);
  CLK_SleepMs(1000);
  const int rc = COM_System("ifup eth0", nullptr);
  // A failed ifup uses up one try. Success sets the count to 0 below, so no later pass takes the
  // working link down again.
  --st->eth0_retry;
  if (rc == 0) {
    CLK_SleepMs(1000);
    g_ops.LanToMenuItems();
    st->eth0_retry = 0;
  }
}

void leave_disk_full(StateDesc* sd, tSuperState* st) {
  sd->disk_full_ind = 0;
  st->disk_full = 0;
  DVR_SetDiskAlarmState(kDiskAlarmOut, 0);
  drive_relays();
}

// The 'Record re-activation' request: the brand disk-full state starts over.
std::atomic<int> g_reactivate{0};

void reactivate(StateDesc* sd) {
  // The request is consumed only in state 0; in another state it stays pending for a later pass.
  if (g_reactivate.load() != 1 || sd->disk_full_state.load() != 0) return;
  sd->disk_full_state = 1;
  g_reactivate = 0;
  set_disk_alarm(sd, 1);
}

void no_space(StateDesc* sd, tSuperState* st, bool recording) {
  if (!recording && (cfg32(sd, kCfgRecMode) & kRecCopyLed)) fpga_set_led_copy(sd->cur_mon, 0);
  reactivate(sd);
  // Shows 100 although some bytes below the reserve may be free; space() never reports more than
  // 99.
  set_usage(sd, 100);
  // The latch is still 0 on the first pass without space, so the alert, the alarm output and the
  // mail happen once per episode.
  if (st->no_space == 0) {
    DVR_QueueDiskAlert(kAlertNoSpace);
    sd->no_space_ind = 1;
    set_disk_alarm(sd, 1);
    if (sd->brand_id == 243) mailingAlarmForDiskErr(2);
  }
  st->no_space = 1;
}

void space(StateDesc* sd, tSuperState* st, bool overwrite, uint64_t total, uint64_t free_b) {
  if (total != 0) {
    // The usage is measured with overwrite on too: a no-space pass left 100
    // behind, and the disk has room again.
    int used = static_cast<int>(100 - free_b * 100 / total);
    // The free share is rounded down, so usage rounds up: 25 GB free of 1000 gives 100 - 2 = 98,
    // while 30 GB gives 97. The cap keeps 100 for the no-space state.
    if (used >= 100) used = 99;
    set_usage(sd, used);
    // With overwriting on, 98 % is no alarm condition, so a state left from before the setting
    // changed is simply ended.
    if (overwrite) {
      if (st->disk_full) leave_disk_full(sd, st);
    } else if (used <= 97 && st->disk_full) {
      leave_disk_full(sd, st);
      CORE_UiOps()->OsdShowRecStatus();
    } else if (used >= 98 && st->disk_full != 1) {
      DVR_QueueDiskAlert(kAlertDiskFull98);
      st->disk_full = 1;
      sd->disk_full_ind = 1;
      set_disk_alarm(sd, 1);
      mailingAlarmForDiskErr(2);
    }
  } else if (overwrite && st->disk_full) {
    leave_disk_full(sd, st);
  }
  // Still set from the previous pass when the disk has just regained its reserve, so the output is
  // switched off once and not on each pass.
  if (st->no_space) {
    DVR_SetDiskAlarmState(kDiskAlarmOut, 0);
    drive_relays();
  }
  st->no_space = 0;
  sd->no_space_ind = 0;
}

// Brands 0xFE and 5 warn with a beep and "DISK FULL" below 5 GiB free.
void brand_full(StateDesc* sd, const tSuperState* st, bool overwrite, bool recording, uint64_t free_b) {
  if ((sd->brand_id != 0xFE && sd->brand_id != 5) || overwrite || st->no_space || free_b >= kBrandFullBytes)
    return;
  // Works on a copy that is written back below. While recording the state is 3; once recording
  // ends it drops to 0 and falls through to 1 in the same call, which raises the alarm. Later
  // calls in state 1 beep instead.
  uint32_t s = sd->disk_full_state.load();
  if (recording) s = 3;
  else if (s == 3) s = 0;
  if (s == 0) {
    s = 1;
    g_reactivate = 0;
    set_disk_alarm(sd, 1);
  } else if (s == 1) {
    DVR_Beep(400, 0, 0);
  }
  sd->disk_full_state = s;
  // State 3 draws nothing, so the warning is not refreshed while recording runs.
  if (s <= 2)
    each_monitor_on(sd, [](int m) {
      BOARD_UpOps()->OsdShowStateInfo(m, "DISK FULL", 11, 1);
      CORE_UiOps()->SetGuiStatusIcon(m, 2, 1, 11, 1);
    });
}

void measure_disks(StateDesc* sd, tSuperState* st) {
  pthread_mutex_lock(&HdStateMutex);
  // With no usable disk the usage becomes 0 and the latches stay as they were.
  if (HdState.load() < 0 || Nr_MntHD.load() <= 0) {
    if (sd->disk_usage != 0) set_usage(sd, 0);
    pthread_mutex_unlock(&HdStateMutex);
    return;
  }
  // Bit 4 marks a measurement in progress. The mutex covers only the change of the bit, so it is
  // not held through a long purge; each way out past this point must clear the bit again.
  HdState.fetch_or(4);
  pthread_mutex_unlock(&HdStateMutex);

  const bool overwrite = cfg32(sd, kCfgRecMode) & kRecModeOverwrite;
  const bool recording = RecFileOpened.load() != 0;
  uint64_t total = 0, free_b = 0;
  int disks = Nr_MntHD.load();
  // Recordings are deleted only when the user chose overwriting (or set a
  // stop mark for it): with overwrite off a full disk stops recording.
  if (overwrite || get_purge_stop_file_no() != 0) {
    pthread_mutex_lock(&RecFileMutex);
    disks = purge_routine(&total, &free_b);
    pthread_mutex_unlock(&RecFileMutex);
    // The sync comes after RecFileMutex is released, so users of that lock need not wait for it.
    hal_sync();
  } else {
    get_total_harddisk_info(&total, &free_b);
  }
  // Has to precede no_space: with the state at 3, reactivate() leaves a pending request alone
  // while these brands record.
  if (recording && (sd->brand_id == 0xFE || sd->brand_id == 5)) sd->disk_full_state = 3;
  // The reserve counts once per disk: three disks need three times the size. A negative count is
  // taken as 0, since converting it to unsigned would give a huge need.
  const uint64_t need = static_cast<uint64_t>(get_record_reserve_size()) * static_cast<uint64_t>(disks > 0 ? disks : 0);
  if (free_b < need)
    no_space(sd, st, recording);
  else
    space(sd, st, overwrite, total, free_b);
  // Runs last because it tests the no-space latch that the branch above has just updated.
  brand_full(sd, st, overwrite, recording, free_b);

  pthread_mutex_lock(&HdStateMutex);
  HdState.fetch_and(~4);
  pthread_mutex_unlock(&HdStateMutex);
}

}  // namespace

// Any nonzero value is stored as 1, because reactivate() tests for exactly 1.
void DVR_SetRecReactivate(int on) { g_reactivate = on ? 1 : 0; }

tSuperOps* SUP_Ops() { return &g_ops; }
void SUP_ResetOps() { g_ops = kDefaults; }

void DVR_SupervisionPass(tSuperState* st) {
  StateDesc* sd = DVR_GetStateDesc();
  // The steps below read the configuration through pCfg without testing it, so this check must
  // stay first.
  if (sd->test_mode || sd->reinit_mode || !sd->pCfg) return;
  if (sd->over_heat) {
    fpga_set_status_led7(0);
    each_monitor_on(sd, [](int m) {
      BOARD_UpOps()->OsdShowStateInfo(m, "OVER HEAT", 11, 1);
      CORE_UiOps()->SetGuiStatusIcon(m, 2, 3, 11, 1);
    });
  }
  if (DVR_RecSchedControl(nullptr, 2) == 0) each_monitor_on(sd, [](int m) { CORE_UiOps()->OsdClearStatusSlot(m, 1); });
  if (DVR_DstEnabled()) {
    st->dst_ms += kPassMs;
    // 28,800 passes add up to exactly one day, which is not yet past it, so the first push comes
    // on pass 28,801. Restarting at 3,000 counts that pass, and later pushes follow 28,800 passes
    // apart.
    if (st->dst_ms > kDayMs) {
      DVR_PushClockBlock();
      st->dst_ms = kPassMs;
    }
  }
  retry_eth0(sd, st);
  measure_disks(sd, st);
}

void DVR_SupervisionLoop(int eth0_retry) {
  tSuperState st;
  st.eth0_retry = eth0_retry;
  while (ProgExit.load() == 0) {
    DVR_SupervisionPass(&st);
    // Sleeps in six steps of 500 ms, so the exit flag is noticed within about half a second. The
    // time a pass takes comes on top of the 3 s.
    for (int i = 0; i < kPassMs / 500 && ProgExit.load() == 0; ++i) CLK_SleepMs(500);
  }
}
