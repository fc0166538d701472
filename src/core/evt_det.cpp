/*
 * Runs the event thread, which turns records of alarm, motion, video loss, block-out, speed and
 * exception state into outputs, messages and recording changes. EvtDetThread waits for a record,
 * EVT_DeriveMasks compares it with the one before, and the state is published in the descriptor
 * before the schedule, the actions and the display run. In test mode a relay check takes the place
 * of the actions. The previous record stays local to the thread, so a pass can act on changes as
 * well as on the current state. Creating and joining share an unlocked flag and must not overlap.
 */
#include "core/evt_det.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "board/board_up_ops.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/alarm_mail.h"
#include "core/alarm_ops.h"
#include "core/alarm_out.h"
#include "core/audio_path.h"
#include "core/config_accessors.h"
#include "core/evt_display.h"
#include "core/evt_ring.h"
#include "core/net_ops.h"
#include "core/pb_ops.h"
#include "core/ui_ops.h"
#include "core/web_dome.h"
#include "net/dial.h"
#include "net/mail.h"
#include "store/rec_sched.h"

namespace {

constexpr int kStartQuietSec = 5;
constexpr size_t kCamDomeProto = 40;  // camera record: dome protocol, address, event preset
constexpr size_t kCamDomeAddr = 41;
constexpr size_t kCamPreset = 125;

const uint8_t* cfg() { return DVR_GetStateDesc()->pCfg->raw; }
uint32_t cfg_word(size_t off) { return rd_be32(cfg(), off); }

int clamp_ch(int n) { return n < 0 ? 0 : n > kMaxChannels ? kMaxChannels : n; }
int video_chnr(const StateDesc* sd) {
  return clamp_ch(sd->TotalChNum > 0 ? sd->TotalChNum : sd->total_chnr);
}

// Motion of block-out channels and block-out of motion channels are dropped.
void effective(const tEvtState& r, int chnr, uint32_t* motion, uint32_t* block) {
  *motion = r.motion;
  *block = r.blockout;
  // Example with channel 1 unflagged and channel 2 flagged for block-out: motion 0x06 becomes 0x02
  // and block-out 0x06 becomes 0x04. A channel without a camera record keeps its bits.
  for (int ch = 0; ch < chnr; ++ch) {
    const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
    if (!cam) continue;
    if (rd_be32(cam, 0) & kCamFlagBlockOut) *motion &= ~(1u << ch);
    else *block &= ~(1u << ch);
  }
}

// Relaxed stores keep each word whole, but a reader may still see a mix of old and new words
// across the record.
void store_word(uint32_t& w, uint32_t v) { std::atomic_ref<uint32_t>(w).store(v, std::memory_order_relaxed); }

// Other threads read the current record word by word without the mutex.
// The display, the record thread and the soft watchdog read the channel
// state block, so it follows the same record in the same pass.
void publish(StateDesc* sd, const tEvtState& r, uint32_t motion) {
  const uint32_t* src = reinterpret_cast<const uint32_t*>(&r);
  uint32_t* dst = reinterpret_cast<uint32_t*>(&sd->evt_state);
  for (size_t i = 0; i < sizeof(r) / 4; ++i) store_word(dst[i], src[i]);
  tChStateBlock& cs = sd->ch_state;
  store_word(cs.vloss_mask, r.vloss);
  store_word(cs.alarm_mask, r.alarm);
  store_word(cs.motion_mask, motion);
}

// The alert carries its time and masks low byte first.
void wr_le(uint8_t* p, size_t off, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

pthread_t g_thread;
bool g_running;

void* det_entry(void* sd) { return EvtDetThread(sd); }

bool brand_quiet_start(int brand) { return brand == 254 || brand == 5; }

void test_mode(StateDesc* sd, const tEvtMasks& m) {
  int n = DVR_GetRelayOutCnt();
  if (n <= 0) n = 1;
  int rel[3] = {0, 0, 0}, evt = 0;
  for (int ch = 0; ch < 32; ++ch) {
    if (!(m.cur.alarm & (1u << ch))) continue;
    evt = 1;
    // With three outputs, channels 0 to 2 drive their own relay and channel 3 gives k = 3, which
    // switches all three; the pattern repeats from channel 4.
    int k = (4 % n == 0) ? ch % n : ch % (n + 1);
    if (k == 3) rel[0] = rel[1] = rel[2] = 1;
    else rel[k] = 1;
  }
  if (!DVR_GetUpgradeState()) CORE_AlarmDevOps()->fpga_set_status_led7(evt);
  CORE_AlarmDevOps()->fpga_set_relay(rel[0], rel[1], rel[2]);
  DVR_StoreRelayOutState(&rel[0], &rel[1], &rel[2]);
  CORE_AlarmUiOps()->OsdShowTestMenu_ExtIOStatus();
  (void)sd;
}

uint32_t any_event(const tEvtMasks& m, int ch, bool ended) {
  uint32_t bit = 1u << ch;
  if (ended)
    return ((m.end_alarm | m.end_motion | m.end_vloss | m.end_speed | m.end_block) & bit) ||
           m.end_exc[ch];
  return ((m.new_alarm | m.new_motion | m.new_vloss | m.new_speed | m.new_block) & bit) ||
         m.new_exc[ch];
}

void actions(StateDesc* sd, const tEvtMasks& m) {
  tCoreAlarmDevOps* dev = CORE_AlarmDevOps();
  int brand = DVR_GetBrandId();
  int chnr = clamp_ch(sd->total_chnr);
  int vchnr = video_chnr(sd);
  sd->audio_alarm_mask = 0;
  DVR_SetDiskAlarmState(64, m.cur.vloss_det != 0);
  int a = 0, b = 0, c = 0, evt = 0, audio = 0;
  DVR_RelayOutControl(&m.cur, &a, &b, &c, &evt, &audio, 0);

  // Exception scan: the hub sees the channels before the first new one.
  uint32_t new_exc_bit = 0, exc_mask = 0;
  // Example: exceptions standing on channels 1 and 5 and a new one on 3 give exc_mask 0x02 and
  // new_exc_bit 0x08.
  for (int ch = 0; ch < vchnr; ++ch) {
    if (m.new_exc[ch]) {
      new_exc_bit = 1u << ch;
      break;
    }
    if (m.cur.exception[ch]) exc_mask |= 1u << ch;
  }
  uint32_t outputs = m.motion | m.cur.alarm | m.cur.vloss_det | m.cur.speed | exc_mask | m.blockout;
  CORE_AlarmUiOps()->AlarmHub_SetOutput(rd_u8(cfg(), kCfgRemoteId), cfg_word(kCfgRs485Set),
                                        outputs, 1, 0, 0);

  if ((brand == 2 || brand == 7) && !DVR_GetDeterrentMode()) {
    // Ended events come before new ones, and each loop serves only the lowest matching channel, so
    // in a pass with both the call for the new event is last.
    for (int ch = 0; ch < chnr; ++ch)
      if (any_event(m, ch, true) && DVR_IsAudioAlarmEnabled(ch)) {
        DVR_PlayDeterrentClip(ch, 0, 0);
        break;
      }
    for (int ch = 0; ch < chnr; ++ch)
      if (any_event(m, ch, false) && DVR_IsAudioAlarmEnabled(ch)) {
        DVR_PlayDeterrentClip(ch, 1, 0);
        break;
      }
  }

  bool anything_new =
      m.new_alarm | m.new_motion | m.new_vloss | m.new_speed | m.new_block | new_exc_bit;
  uint32_t now = static_cast<uint32_t>(CLK_Time(nullptr));
  if (anything_new) {
    const uint32_t fresh = m.new_alarm | m.new_motion | m.new_vloss | m.new_speed | m.new_block;
    for (int ch = 0; ch < vchnr; ++ch) {
      const uint32_t bit = 1u << ch;
      const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
      // For exceptions only the channel found by the scan above moves its dome, and a preset of 0
      // is passed over.
      if (!((fresh & bit) || bit == new_exc_bit) || !cam || !cam[kCamPreset]) continue;
      WebDomeCmd(kDomeSourceEvt, ch + 1, 0x1000, cam[kCamDomeProto], cam[kCamDomeAddr],
                 cam[kCamPreset], 0);
      COM_DBG("Go ch%d Dome Preset %d\n", ch + 1, cam[kCamPreset]);
    }
    bool no_mail = false;
    if (brand == 4 && rd_u8(cfg(), kCfgBrand4Stream)) {
      COM_DBG("STOP:record video and send any notification!!!\n");
      no_mail = true;
    }
    if (brand == 4 && rd_u8(cfg(), kCfgByte14630)) {
      COM_DBG("STOP:Email notification!!!\n");
      no_mail = true;
    }
    if ((cfg_word(kCfgWord2104) & 0x4) && !no_mail) {
      MailContent mail;
      ALARM_MailHead(&mail, sd);
      // The mail lists everything active now, while the alert further down carries only what is
      // new.
      mail.u.alm.AlmIn = m.cur.alarm;
      mail.u.alm.Motion = m.motion;
      mail.u.alm.VLoss = m.cur.vloss_det;
      mail.u.alm.OverSpeed = m.cur.speed;
      mail.u.alm.BlockOut = m.blockout;
      for (int ch = 0; ch < 32; ++ch) {
        mail.u.alm.Exception[ch] = m.cur.exception[ch];
        if (m.cur.exception[ch])
          COM_DBG("[%s() %d] ====mail_content.u.alm.Exception[%d]=%04X ====\n", __func__,
                  __LINE__, ch, m.cur.exception[ch]);
      }
      ALARM_QueueMail(&mail);
    }
    if (cfg_word(kCfgDialOut) & 1) dev->DIAL_Execute(kDialCmdAlarmSms, nullptr);
    uint8_t body[kEvtAlertBody];
    EVT_AlertBody(body, now, m.new_alarm, m.new_vloss, m.new_motion, m.new_speed, m.new_block,
                  m.new_exc, vchnr);
    CORE_NetOps()->Alert_BuildnAdd_tAlertAlarmStruct(-1, 0, body, nullptr, 0);
  } else if (brand == 4 &&
             (m.end_alarm | m.end_motion | m.end_vloss | m.end_speed | m.end_block)) {
    // Reached only when nothing new came in this pass, so an end that coincides with a new event
    // sends no alert of its own.
    uint8_t body[kEvtAlertBody];
    EVT_AlertBody(body, now, m.end_alarm, m.end_vloss, m.end_motion, 0, 0, nullptr, vchnr);
    COM_DBG("ADD EVENT ALERT[%s][%04x][%04x][%04x][%04x][%04x]*********\n",
            reinterpret_cast<char*>(body), m.new_motion, m.new_vloss, m.new_alarm, m.new_speed, 0);
    CORE_NetOps()->Alert_BuildnAdd_tAlertAlarmStruct(-1, 1, body, nullptr, 0);
  }

  if (!DVR_GetUpgradeState()) dev->fpga_set_status_led7(evt);
  dev->fpga_set_relay(a, b, c);
  DVR_StoreRelayOutState(&a, &b, &c);

  if (!DVR_GetDeterrentMode()) {
    for (int ch = 0; ch < chnr; ++ch)
      if (DVR_IsAudioAlarmEnabled(ch)) {
        // One enabled channel is enough, as there is a single state for the whole unit. It is
        // stored before the wake so that the calls below run with the new value.
        DeterrentState = static_cast<uint8_t>(audio);
        AUDIO_Wake();
        DVR_DigitalDeterrentControl(sd);
        break;
      }
  }
}

void schedule(StateDesc* sd, const tEvtMasks& m) {
  tCoreAlarmUiOps* ui = CORE_AlarmUiOps();
  int brand = DVR_GetBrandId();
  uint32_t recmode = cfg_word(kCfgRecMode);
  // A change of video loss updates the schedule; other records only go through
  // DVR_RecSchedControl, which brand 12 skips while one of the two low mode bits is set.
  if (m.vloss_changed) {
    if (ui->quick_setup_state() == 0) ui->ShowBitrate_QORecord();
    BOARD_UpOps()->Update_RecSchedule();
    if ((recmode & 0x20000) && sd->Chipsets > 2)
      for (int chip = 2; chip < sd->Chipsets; ++chip) {
        uint8_t table[kSchedSlots];
        rec_sched_update_chip_slots(chip, sd, table);
      }
    if (brand == 245 || brand == 195 || brand == 194) {
      // IP cameras hold the last channel numbers, so subtracting them leaves the analog ones;
      // detection is switched on for those that have video.
      int analog = clamp_ch(sd->total_chnr - sd->total_ipcam);
      for (int ch = 0; ch < analog; ++ch)
        if (!(m.cur.vloss & (1u << ch))) CORE_AlarmDevOps()->HX320_SetVlossDetect(ch, 1);
    }
  } else if (!(brand == 12 && (recmode & 3))) {
    CORE_AlarmDevOps()->DVR_RecSchedControl(nullptr, 3);
  }
}

}  // namespace

// Edges come from masking one record with the complement of the other: alarms 0x3 before and 0x6
// now give new 0x4 and ended 0x1.
void EVT_DeriveMasks(const tEvtState& cur, const tEvtState& prev, uint32_t last_vloss, int chnr,
                     tEvtMasks* m) {
  m->cur = cur;
  m->prev = prev;
  uint32_t pmotion, pblock;
  // Both records are filtered with the settings of this moment, so changing a camera's block-out
  // flag does not by itself look like a new or ended event.
  effective(cur, clamp_ch(chnr), &m->motion, &m->blockout);
  effective(prev, clamp_ch(chnr), &pmotion, &pblock);
  m->new_alarm = cur.alarm & ~prev.alarm;
  m->new_motion = m->motion & ~pmotion;
  m->new_vloss = cur.vloss_det & ~prev.vloss_det;
  m->new_speed = cur.speed & ~prev.speed;
  m->new_block = m->blockout & ~pblock;
  m->end_alarm = prev.alarm & ~cur.alarm;
  m->end_motion = pmotion & ~m->motion;
  m->end_vloss = prev.vloss_det & ~cur.vloss_det;
  m->end_speed = prev.speed & ~cur.speed;
  m->end_block = pblock & ~m->blockout;
  for (int ch = 0; ch < 32; ++ch) {
    m->new_exc[ch] = cur.exception[ch] & ~prev.exception[ch];
    m->end_exc[ch] = prev.exception[ch] & ~cur.exception[ch];
  }
  // Compared with last_vloss instead of prev, so the thread's first pass can hand in the same
  // record twice and still find a change against what is displayed.
  m->vloss_changed = cur.vloss != last_vloss;
}

void EVT_AlertBody(uint8_t out[kEvtAlertBody], uint32_t t, uint32_t alarm, uint32_t vloss,
                   uint32_t motion, uint32_t speed, uint32_t block, const uint16_t* exc,
                   int vchnr) {
  memset(out, 0, kEvtAlertBody);
  char text[48] = {};
  BOARD_TimeText(kTimeTextBrand, text, sizeof text, static_cast<time_t>(t));
  memcpy(out, text, 28);
  wr_le(out, 48, t, 4);
  // Two bytes hold channels 0 to 15: mask 0x0104 is stored as 04 01.
  wr_le(out, 52, alarm, 2);
  wr_le(out, 54, vloss, 2);
  wr_le(out, 56, motion, 2);
  wr_le(out, 58, speed, 2);
  wr_le(out, 62, block, 2);
  if (!exc) return;
  for (int ch = 0; ch < vchnr && 68 + 2 * ch + 2 <= static_cast<int>(kEvtAlertBody); ++ch) {
    // Exceptions are stored high byte first, unlike the fields above; the loop limit keeps the
    // last pair inside the body.
    wr_be16(out, 68 + 2 * static_cast<size_t>(ch), exc[ch]);
    if (exc[ch])
      COM_DBG("[%s() %d] ====alarm_info.u.pos.exception [%d]=%04X ====\n", __func__, __LINE__, ch,
              exc[ch]);
  }
}

void* EvtDetThread(void* arg) {
  StateDesc* sd = static_cast<StateDesc*>(arg);
  DVR_ThreadEnter(kThEvt);
  COM_DBG("ThreadStatus = 0X%x\n", ThreadStatus.load());
  while (!ProgExit.load() && !sd->system_ready.load()) CLK_SleepMs(100);
  while (!ProgExit.load()) {
    uint32_t r = CORE_PbDevOps()->SPI_QueryDspReady();
    if (r) break;
    COM_DBG("[%ld] SPI_QueryDspReady() = 0x%X\n", static_cast<long>(CLK_Time(nullptr)), r);
    CLK_SleepMs(100);
  }
  if (!ProgExit.load()) {
    CLK_SleepMs(1000);
    sd->rec_status = CORE_UiOps()->OsdShowRecStatus();
  }
  // Events already active at the start become the baseline: they are published, but give no new
  // bits and so no mail or alert.
  tEvtState cur = sd->evt_state, prev{};
  tEvtMasks m;
  // The start-up drew every window as lost; the first pass shows what the
  // board has now, without waiting for it to change.
  EVT_DeriveMasks(cur, cur, sd->ch_state.vloss_mask, sd->total_chnr, &m);
  publish(sd, cur, m.motion);
  if (m.vloss_changed && !ProgExit.load()) {
    schedule(sd, m);
    EVT_Display(sd, m);
  }
  uint32_t last_vloss = cur.vloss;
  while (!ProgExit.load()) {
    prev = cur;
    if (!EVT_WaitState(sd, &cur)) {
      COM_DBG("Time to leave!!\n");
      break;
    }
    if (brand_quiet_start(DVR_GetBrandId()) && sd->start_time) {
      // An alarm raised in second 3 and still set in a record from second 8 counts as new then,
      // because the skipped record never became the baseline.
      if (CLK_Time(nullptr) - sd->start_time <= kStartQuietSec) {
        cur = prev;  // ignored: the next record compares with the one before
        continue;
      }
      sd->start_time = 0;
    }
    EVT_DeriveMasks(cur, prev, last_vloss, sd->total_chnr, &m);
    publish(sd, cur, m.motion);
    schedule(sd, m);
    if (sd->test_mode) {
      int mon = sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->cur_mon : 0;
      if (CORE_AlarmUiOps()->ext_io_test_page(mon)) test_mode(sd, m);
    } else {
      actions(sd, m);
    }
    EVT_Display(sd, m);
    last_vloss = cur.vloss;
  }
  DVR_ThreadLeave(kThEvt);
  COM_DBG("[%s() %d] Exit Successfully\n", __func__, __LINE__);
  return nullptr;
}

int DVR_CreateEvtDetThread(StateDesc* sd) {
  // The flag stays set until the join, even if the thread has already ended, so starting a new
  // thread needs a join first.
  if (g_running) return 0;
  const int rc = pthread_create(&g_thread, nullptr, det_entry, sd);
  if (rc != 0) {
    COM_DBG("[%s() %d] pthread_create: %s\n", __func__, __LINE__, strerror(rc));
    return -1;
  }
  g_running = true;
  return 0;
}

void DVR_JoinEvtDetThread() {
  if (!g_running) return;
  // Wakes a thread blocked in EVT_WaitState. It leaves its loop only on ProgExit or a false result
  // from that wait, and until then the join does not return.
  EVT_Wake(DVR_GetStateDesc());
  pthread_join(g_thread, nullptr);
  g_running = false;
}
