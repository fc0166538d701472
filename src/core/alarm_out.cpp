/*
 * Turns alarm events, device errors, disk conditions and manual switches into relay levels, and
 * shows the disk condition on the monitors. DVR_RelayOutControl combines all relay sources from
 * scratch at each call; the disk display calls it without a record, so it reuses the last event
 * state kept in g_copy. Simple shared values are atomics, while g_copy has a mutex because it is a
 * whole struct. Disk mail, external inputs and the deterrent audio route are handled beside this,
 * with outside calls going through replaceable tables.
 */
#include "core/alarm_out.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/board_up_ops.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/alarm_mail.h"
#include "core/alarm_ops.h"
#include "core/audio_path.h"
#include "core/config_accessors.h"
#include "core/disk_alarm.h"
#include "core/pb_ops.h"
#include "core/ui_ops.h"
#include "board/main_board_requests.h"
#include "hal/hal.h"
#include "net/mail.h"
#include "store/purge.h"

namespace {

// Covers the five selector values 0x20 to 0x200. They are compared as a whole, so two bits set
// together match none of them.
constexpr uint32_t kRelayBSelMask = 0x3E0;
constexpr int kDiskMons = 6;

// Index 0 is relay A, 1 is B and 2 is C, here and in g_driven.
std::atomic<int> g_manual[3];
// The levels last stored, which may differ from what a call without drive has just computed.
std::atomic<int> g_driven[3];
std::atomic<uint8_t> g_dev_err;
std::atomic<uint32_t> g_ext_alarm_in;
std::atomic<int> g_upgrade;
std::atomic<int> g_disk_event;
// What each monitor shows: 0 nothing, 1 no disk, 2 full, 3 almost full, 4 error. These are not the
// result codes of DVR_ShowDiskStatusOsd, where no disk is 2 and full is 1.
std::atomic<int> g_shown[kDiskMons];

// The record the last call with one handed in; calls without use it.
pthread_mutex_t g_copy_mu = PTHREAD_MUTEX_INITIALIZER;
tEvtState g_copy;

const uint8_t* cfg() { return DVR_GetStateDesc()->pCfg->raw; }
uint32_t cfg_word(size_t off) { return rd_be32(cfg(), off); }

bool brand_in(int brand, std::initializer_list<int> set) {
  for (int b : set)
    if (b == brand) return true;
  return false;
}

// Relay B on brands 254 and 5: the cameras (0x20) or one disk condition.
bool relay_b_from_disk(uint32_t sel) {
  // With selector 0x80 only disk bit 0x04 counts. 0x20 falls to the default, because
  // DVR_RelayOutControl handles the cameras itself.
  uint8_t bits = DVR_GetDiskAlarmBits();
  switch (sel) {
    case 0x40: return bits & 0x02;
    case 0x80: return bits & 0x04;
    case 0x100: return bits & 0x08;
    case 0x200: return bits & 0x10;
    default: return false;
  }
}

}  // namespace

int DVR_SetUpgradeState(int state) {
  g_upgrade = state;
  return 0;
}
int DVR_GetUpgradeState() { return g_upgrade.load(); }

int DVR_SetDevErrOutput(int type, int on) {
  // Type 2 counts for every brand, type 1 for the four listed; anything else is ignored and still
  // gives 0.
  bool takes = type == 2 || (type == 1 && brand_in(DVR_GetBrandId(), {254, 5, 6, 230}));
  if (!takes) return 0;
  if (on) g_dev_err.fetch_or(1);
  else g_dev_err.fetch_and(static_cast<uint8_t>(~1u));
  return 0;
}

// Stored as 0 or 1, so that the OR in DVR_RelayOutControl yields a plain level.
void DVR_SetManualRelayA(int v) { g_manual[0] = v > 0; }
void DVR_SetManualRelayB(int v) { g_manual[1] = v > 0; }
void DVR_SetManualRelayC(int v) { g_manual[2] = v > 0; }
int DVR_GetRelayOutA() { return g_driven[0].load(); }
int DVR_GetRelayOutB() { return g_driven[1].load(); }
int DVR_GetRelayOutC() { return g_driven[2].load(); }

// A null pointer leaves that relay's stored level as it was.
int DVR_StoreRelayOutState(const int* a, const int* b, const int* c) {
  if (a) g_driven[0] = *a;
  if (b) g_driven[1] = *b;
  if (c) g_driven[2] = *c;
  return 0;
}

// The channel count is tested before the variant: model 96 with 8 channels has 2 relays whatever
// its variant. With 16 channels and variant 3, brand 2 has 2 and brand 254 has 3.
int DVR_GetRelayOutCnt() {
  const StateDesc* sd = DVR_GetStateDesc();
  int brand = DVR_GetBrandId();
  int chnr = sd->total_chnr;
  switch (sd->model_id) {
    case 6: case 8: case 9: case 128:
      return 1;
    case 96: case 104: case 112: case 120:
      if (chnr == 4 || chnr == 8) return 2;
      if (sd->board_variant == 3) return brand_in(brand, {2, 7}) ? 2 : 3;
      return 3;
    case 33:
      return (chnr == 4 || chnr == 8 || brand_in(brand, {2, 7})) ? 2 : 3;
    default:
      COM_DBG("[0x%X] undefined ralay out cnt\n", sd->model_id);
      return 2;
  }
}

// Any output pointer may be null. Without drive the levels are only computed, but the audio alarm
// mask is still updated.
int DVR_RelayOutControl(const tEvtState* rec, int* pa, int* pb, int* pc, int* pevt, int* paudio,
                        int drive) {
  StateDesc* sd = DVR_GetStateDesc();
  tEvtState st;
  pthread_mutex_lock(&g_copy_mu);
  // Copied under the lock and then used as a local, so one call works on a single consistent state
  // without holding the mutex.
  if (rec) g_copy = *rec;
  st = g_copy;
  pthread_mutex_unlock(&g_copy_mu);

  int brand = DVR_GetBrandId();
  uint32_t sel = cfg_word(kCfgWord2104) & kRelayBSelMask;
  bool sel_brand = brand_in(brand, {254, 5});
  int a = 0, b = 0, c = 0, evt = 0, audio = 0;
  if (brand_in(brand, {254, 5, 6, 230, 2}) && g_dev_err.load()) a = 1;
  if (sel_brand && relay_b_from_disk(sel)) b = 1;
  if (brand == 6 && (DVR_GetDiskAlarmBits() & 0x20)) b = 1;

  int relays = DVR_GetRelayOutCnt();
  // Capped so that the channel loop stays within the per-channel data even if the configured count
  // is larger.
  int chnr = sd->total_chnr > kMaxChannels ? kMaxChannels : sd->total_chnr;
  // One bit per channel: motion 0x1 and speed 0x4 give 0x5, so channels 0 and 2 count as active.
  // Exceptions are kept per channel and are tested separately in the loop.
  uint32_t any = st.alarm | st.motion | st.vloss_det | st.speed | st.blockout;
  for (int ch = 0; ch < chnr; ++ch) {
    const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
    if (!cam) continue;
    if (!(any & (1u << ch)) && !st.exception[ch]) continue;
    if (DVR_IsAudioAlarmEnabled(ch) && !DVR_GetDeterrentMode()) {
      // Bits are only added here; an event that ends does not take its bit away.
      sd->audio_alarm_mask.fetch_or(1u << ch);
      audio = 1;
    }
    uint32_t w = rd_be32(cam, 0);
    if (w & kCamFlagRelayA) a = 1;
    // On brands 254 and 5 relay B has one chosen source, so cameras reach it only with selector
    // 0x20. Other brands let the camera flag through directly.
    if ((w & kCamFlagRelayB) && (!sel_brand || sel == 0x20)) b = 1;
    evt = 1;
    // A camera can switch relay C only on units with three relays.
    if (w & kCamFlagRelayC) c = relays == 3 ? 1 : 0;
  }
  // Joined last, so a manual switch can hold a relay on but cannot turn off one that an alarm
  // needs.
  a |= g_manual[0].load();
  b |= g_manual[1].load();
  c |= g_manual[2].load();
  if (pa) *pa = a;
  if (pb) *pb = b;
  if (pc) *pc = c;
  if (pevt) *pevt = evt;
  if (paudio) *paudio = audio;
  if (drive) {
    CORE_AlarmDevOps()->fpga_set_relay(a, b, c);
    // Stored with the drive, so that the DVR_GetRelayOut functions report what was sent.
    DVR_StoreRelayOutState(&a, &b, &c);
  }
  return 0;
}

// ---- the disk line ----

namespace {

constexpr int kInfoSlot = 11;

bool disk_error(const StateDesc* sd) {
  // At most 32 list entries are looked at; a single negative status is enough for an error.
  int n = sd->disk_cnt > 32 ? 32 : sd->disk_cnt;
  if (n <= 0) return false;
  for (int i = 0; i < n; ++i)
    if (sd->disk_list[i].status < 0) return true;
  return false;
}

void draw(int mon, const char* text, int bit) {
  BOARD_UpOps()->OsdShowStateInfo(mon, text, kInfoSlot, 1);
  CORE_UiOps()->SetGuiStatusIcon(mon, 2, bit, 0, 1);
}

}  // namespace

// One condition wins, in the order error, no disk, full, almost full. Drawing and relay work
// happen only when a monitor's shown state changes or redraw is set, so repeated polling is cheap.
// The result is 4, 2, 1 or 3 in that same order, or 0. Monitors that are off or have a menu open
// add nothing to it.
int DVR_ShowDiskStatusOsd(int redraw) {
  StateDesc* sd = DVR_GetStateDesc();
  tCoreAlarmUiOps* ui = CORE_AlarmUiOps();
  bool err = disk_error(sd);
  // A count of 0 means no disk only once system_ready is set, so the line does not appear during
  // start-up.
  bool no_disk = sd->system_ready.load() && Nr_MntHD.load() <= 0;
  bool full = DVR_GetDiskFullState() != 0;
  bool almost = sd->no_space_ind != 0;
  // When overwriting is on, a full disk is normal operation: the line is cleared instead of drawn,
  // and the relays are not driven for it.
  bool quiet_full = cfg_word(kCfgRecMode) & kRecModeOverwrite;
  bool bookmark = get_purge_stop_file_no() != 0;
  bool alarm_brand = brand_in(DVR_GetBrandId(), {254, 5});
  int result = 0;
  for (int mon = 0; mon < kDiskMons; ++mon) {
    if (!(sd->monbits_on & (1u << mon))) continue;
    int type = ui->menu_node_type(mon);
    if (type >= 0) {
      if (redraw) continue;
      if (g_shown[mon] && type != 1 && type != 3 && type != 4) CORE_UiOps()->OsdClearStatusSlot(mon, 1);
      // Forgetting the shown state makes the line come back after the menu closes, as the next
      // call sees a change.
      g_shown[mon] = 0;
      continue;
    }
    bool live = ui->is_live_view(mon);
    bool again = redraw != 0;
    if (err) {
      if (g_shown[mon] != 4 || again) {
        draw(mon, "DISK ERROR", 0);
        // All null with drive set: the relays are recomputed from the last event record, now with
        // the current disk bits.
        DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
        if (live) CORE_UiOps()->OsdClearStatusSlot(mon, 0);
        g_shown[mon] = 4;
      }
      result = 4;
    } else if (no_disk) {
      if (g_shown[mon] != 1 || again) {
        // A purge stop file suppresses the text, yet the state below is still recorded, so this
        // branch is not repeated at every poll.
        if (!bookmark) draw(mon, "NO DISK", 2);
        if (live) CORE_UiOps()->OsdClearStatusSlot(mon, 0);
        g_shown[mon] = 1;
      }
      result = 2;
    } else if (full) {
      if (g_shown[mon] != 2 || again) {
        if (quiet_full) {
          CORE_UiOps()->OsdClearStatusSlot(mon, 1);
        } else if (!bookmark) {
          draw(mon, "DISK FULL", 1);
          DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
        }
        if (alarm_brand) CORE_UiOps()->OsdShowRecStatus();
        else if (live) CORE_UiOps()->OsdClearStatusSlot(mon, 0);
        g_shown[mon] = 2;
      }
      result = 1;
    } else if (almost) {
      if (g_shown[mon] != 3 || again) {
        if (!quiet_full) {
          draw(mon, "ALMOST FULL", 4);
          DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
        } else {
          CORE_UiOps()->OsdClearStatusSlot(mon, 1);
        }
        if (live) {
          CORE_UiOps()->OsdClearStatusSlot(mon, 0);
          CORE_UiOps()->OsdShowRecStatus();
        }
        g_shown[mon] = 3;
      }
      result = 3;
    } else if (g_shown[mon]) {
      // The condition has gone: the line is removed once and the recording status is drawn again.
      CORE_UiOps()->OsdClearStatusSlot(mon, 1);
      g_shown[mon] = 0;
      CORE_UiOps()->OsdShowRecStatus();
    }
  }
  if (result == 0) ui->ClearGuiStatusIcon(2);
  else DVR_SetExtIOOutput(2, 1);
  return result;
}

int DVR_QueryDiskStatus() {
  int r = DVR_ShowDiskStatusOsd(0);
  // exchange reads and clears the flag in one step, so an event is reported once and one set
  // meanwhile is not lost. It overrides the polled result, but the display has already been
  // updated.
  if (g_disk_event.exchange(0)) return 2;
  return r;
}

void DVR_SetDiskEventFlag() { g_disk_event = 1; }

int DVR_GetShownDiskState(int mon) {
  return mon >= 0 && mon < kDiskMons ? g_shown[mon].load() : 0;
}

// ---- mail ----

void ALARM_MailHead(MailContent* m, const StateDesc* sd) {
  // This wipes the whole record, so callers must fill in their own fields after the head.
  memset(m, 0, sizeof(*m));
  m->Retry = 5;
  m->Time = static_cast<uint32_t>(CLK_Time(nullptr));
  m->TimeZone = rd_u8(sd->pCfg->raw, kCfgTimeZoneIndex);
  m->u_type = 0;
  if (DVR_GetBrandId() == 243)
    snprintf(m->ExtraHeader, sizeof(m->ExtraHeader), "X-QRTM-DDNS: true\r\n");
  else
    snprintf(m->ExtraHeader, sizeof(m->ExtraHeader), "X-Model: %s\r\nX-SW: %s\r\n",
             sd->model_name, sd->fw_version);
}

int ALARM_QueueMail(const MailContent* m) {
  const char* to = reinterpret_cast<const char*>(cfg() + kCfgMailTo);
  // Bounded because the configuration field may be full without a NUL.
  if (strnlen(to, kCfgMailToLen) <= 3) return 0;
  return CORE_AlarmDevOps()->Mail_AddQueue(m);
}

int mailingAlarmForDiskErr(int code) {
  const StateDesc* sd = DVR_GetStateDesc();
  // Either of two settings stops the mail: the brand 4 byte when it is not zero, or a cleared bit
  // 0x4 in the notice word. Both give 0, the same as a missing recipient.
  if (DVR_GetBrandId() == 4 && rd_u8(cfg(), kCfgBrand4Stream)) {
    COM_DBG("STOP:record video and send any notification!!!\n");
    return 0;
  }
  if (!(cfg_word(kCfgWord2104) & 0x4)) {
    COM_DBG("Email Notice is not enabled, no Disk Error Alarm\n");
    return 0;
  }
  COM_DBG("mailing disk error message now, type = 0x%04X\n", code);
  MailContent m;
  ALARM_MailHead(&m, sd);
  m.u.alm.DBState = static_cast<uint16_t>(code);
  return ALARM_QueueMail(&m);
}

// ---- inputs, time sync, deterrent ----

int DVR_SetExtAlarmIn(int group, uint32_t bits) {
  int chnr = DVR_GetStateDesc()->total_chnr;
  uint32_t mask = chnr <= 4 ? 0x0F : chnr <= 8 ? 0xFF : 0xFFFF;
  uint32_t w = g_ext_alarm_in.load();
  // Each group replaces its own byte and keeps the other. Group 2 with bits 0x03 gives 0x0300 on a
  // 16-channel unit, but the mask removes it on one with 8.
  if (group == 1) w = (w & ~0xFFu) | (bits & 0xFF);
  else if (group == 2) w = (w & ~0xFF00u) | ((bits & 0xFF) << 8);
  else return 0;
  w &= mask;
  g_ext_alarm_in = w;
  CORE_AlarmDevOps()->DVR_SetExtAlarmInBits(w);
  return 0;
}

uint32_t DVR_GetExtAlarmIn() { return g_ext_alarm_in.load(); }

int DVR_SetAutoTimeSync(int on) {
  uint8_t arg[4];
  // The argument is passed as four bytes in big-endian order, whatever the processor's own order.
  wr_be32(arg, 0, static_cast<uint32_t>(on));
  int fd = MainBoardFd.load();
  int rc = hal_ioctl(fd, kHX320_AUTO_TIME_SYNC, arg);
  if (rc < 0) COM_DBG("ioctl(%d, 0x%08X) failed: %s\n", fd, kHX320_AUTO_TIME_SYNC, strerror(errno));
  return rc;
}

// The monitors that are on decide whether the audio may be switched. State 0 restores normal sound
// unless one is busy or an audio alarm is pending; any other state takes the audio over only when
// all of them are live.
int DVR_DigitalDeterrentControl(StateDesc* sd) {
  tCoreAlarmUiOps* ui = CORE_AlarmUiOps();
  uint8_t state = DeterrentState.load();
  bool any = false, busy = false, not_live = false;
  for (int m = 0; m < kDiskMons; ++m) {
    if (!(sd->monbits_on & (1u << m))) continue;
    any = true;
    int k = ui->monitor_audio_class(m);
    busy |= k == kMonAudioBusy;
    not_live |= k != kMonAudioLive;
  }
  if (!any) return 0;
  // Both indexes fall back to 0 when out of range, before they are used on the arrays.
  int mon = sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->cur_mon : 0;
  const MonDesc& md = sd->mon[mon];
  int idx = md.sp_mode_idx >= 0 && md.sp_mode_idx < kMaxLayouts ? md.sp_mode_idx : 0;
  if (state == 0) {
    if (busy || sd->audio_alarm_mask.load()) return 0;
    sd->audio.dsp_mode = 0;
    // A layout with a single window gets route 0, one with more gets 1. The channel is the first
    // of the layout's list, or 0 when it has no list.
    sd->audio.route = md.win_cnt[idx] == 1 ? 0 : 1;
    sd->audio.ach = md.ch_list[idx] ? md.ch_list[idx][0] : 0;
    CORE_PbUiOps()->DVR_SetAudioState(&sd->audio);
    return 0;
  }
  if (not_live) return 0;
  sd->audio.dsp_mode = 1;
  sd->audio.route = 5;
  CORE_PbUiOps()->DVR_SetAudioState(&sd->audio);
  CORE_PbDevOps()->SPI_SetDecodeModeAll(1);
  return 0;
}

// Clears the remembered state only. No relay is driven here, so the hardware keeps its levels
// until the next call that drives it.
void ALARM_ResetOutputs() {
  for (auto& v : g_manual) v = 0;
  for (auto& v : g_driven) v = 0;
  for (auto& v : g_shown) v = 0;
  g_dev_err = 0;
  g_ext_alarm_in = 0;
  g_upgrade = 0;
  g_disk_event = 0;
  pthread_mutex_lock(&g_copy_mu);
  g_copy = tEvtState{};
  pthread_mutex_unlock(&g_copy_mu);
}
