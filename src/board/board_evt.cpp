/*
 * Turns raw board inputs into held event groups once per check and reports the changes in a status
 * snapshot. The posting setters load the area's pointer, change a word under the mutex, let the
 * mutex go and then wake the event thread; without an area they answer -1. DVR_CheckFpgaStatus
 * copies the posted words in one locked step, then mixes them with the FPGA readings and works on
 * the groups unlocked.
 */
#include "board/board_evt.h"

#include <atomic>
#include <cstring>

#include "board/board_event.h"
#include "board/fpga.h"
#include "board/fpga_inputs.h"
#include "board/spi_dsp.h"
#include "common/debug_print.h"

namespace {

std::atomic<tBoardEvtArea*> g_area{nullptr};

const uint8_t* g_minpct[16];
const uint32_t* g_areas[16];

uint32_t fpga_motion(uint32_t enabled, uint32_t (*states)[18], int* pct) {
  return fpga_check_motion(enabled, g_minpct, g_areas, states, pct);
}
constexpr tBoardEvtInputs kInputs = {fpga_get_alarm_in, fpga_get_vloss, fpga_motion, SPI_QueryDspReady};
tBoardEvtInputs g_inputs = kInputs;

// Holds the area's mutex for one scope; the setters use an inner block so that it is free again
// before DVR_WakeBoardEvt runs.
struct Locked {
  explicit Locked(tBoardEvtArea* a) : a_(a) { pthread_mutex_lock(&a_->mutex); }
  ~Locked() { pthread_mutex_unlock(&a_->mutex); }
  tBoardEvtArea* a_;
};

uint32_t ch_bit(int ch) { return 1u << ch; }

// Debounce of one held group: a raw bit sets at once; a missing one clears
// only after the hold has passed since the cycle that last saw it.
bool debounce(tBoardEvtArea* a, tBoardEvtGroup* g, uint32_t raw, uint32_t word_bit, int64_t now, int hold,
              int count) {
  // Channels from count up keep the bits they had. With hold 2 and a bit last seen at second 100,
  // it still stands at 102 and clears at 103.
  for (int c = 0; c < count; ++c) {
    if (raw & ch_bit(c)) {
      g->cur |= ch_bit(c);
      a->ch_word[c] |= word_bit;
      g->seen[c] = now;
    } else if (now - g->seen[c] > hold) {
      g->cur &= ~ch_bit(c);
      a->ch_word[c] &= ~word_bit;
    }
  }
  if (g->cur == g->last) return false;
  // Only rising bits are fresh: last 0x5 and cur 0x6 give 0x2. The caller still needs the old last
  // for its log and must then copy cur into it, or the same change is reported again.
  g->fresh = g->cur & ~g->last;
  return true;
}

}  // namespace

void DVR_InitBoardEvtArea(tBoardEvtArea* a, uint32_t ch_mask) {
  memset(static_cast<void*>(a), 0, sizeof(*a));
  pthread_mutex_init(&a->mutex, nullptr);
  a->grp[kGrpAlarm].enable = ch_mask;
  a->grp[kGrpVloss].enable = 0xFFFF;
  a->grp[kGrpMotion].enable = 0xFFFF;
  a->grp[kGrpBlockOut].enable = 0xFFFF;
  // Differs from a first reading with no loss, so that pass already writes vloss_det.
  a->grp[kGrpVloss].last = 0xFFFF;
  // 2 equals neither 0 nor 1, so a channel's first link report passes the repeat test in
  // DVR_SetIpcamLinkBit, even a 0.
  memset(a->link_given, 2, sizeof(a->link_given));
  // Published last: a setter that sees the pointer finds the mutex ready.
  g_area.store(a);
}

tBoardEvtArea* DVR_BoardEvtArea() { return g_area.load(); }
void DVR_DropBoardEvtArea() { g_area.store(nullptr); }

// Keeps the row pointers, not the rows, so the rows must outlive the checks that use them. A null
// argument clears its sixteen entries.
void DVR_SetMotionTables(const uint8_t* const* minpct, const uint32_t* const* areas) {
  for (int c = 0; c < 16; ++c) {
    g_minpct[c] = minpct ? minpct[c] : nullptr;
    g_areas[c] = areas ? areas[c] : nullptr;
  }
}

tBoardEvtInputs* DVR_BoardEvtInputs() { return &g_inputs; }
void DVR_ResetBoardEvtInputs() { g_inputs = kInputs; }

int DVR_SetGpsSpeedAlarm(uint32_t mask) {
  tBoardEvtArea* a = g_area.load();
  if (!a) return -1;
  {
    Locked lk(a);
    a->gps_speed = mask;
  }
  DVR_WakeBoardEvt();
  return 0;
}

int DVR_SetTextEventBit(int ch, int k, int on) {
  tBoardEvtArea* a = g_area.load();
  // Text words are 16 bits wide: a channel from 16 up has no place.
  if (!a || ch < 0 || ch >= 16 || k < 0 || k >= kEvtTextGroups) return -1;
  {
    Locked lk(a);
    if (on)
      a->text[k] = static_cast<uint16_t>(a->text[k] | ch_bit(ch));
    else
      a->text[k] = static_cast<uint16_t>(a->text[k] & ~ch_bit(ch));
  }
  DVR_WakeBoardEvt();
  return 0;
}

int DVR_SetIpcamEventBit(int ch) {
  tBoardEvtArea* a = g_area.load();
  if (!a || ch < 0 || ch >= kEvtChannels) return -1;
  {
    Locked lk(a);
    // Latched until the next check takes it; two posts before that count as one event, which the
    // hold then stretches.
    a->ipcam_evt |= ch_bit(ch);
  }
  DVR_WakeBoardEvt();
  return 0;
}

int DVR_SetIpcamLinkBit(int ch, int on) {
  tBoardEvtArea* a = g_area.load();
  if (!a || ch < 0 || ch >= kEvtChannels) return -1;
  const uint8_t v = on ? 1 : 0;
  {
    Locked lk(a);
    if (a->link_given[ch] == v) return 0;
    a->link_given[ch] = v;
    if (v)
      a->ipcam_link |= ch_bit(ch);
    else
      a->ipcam_link &= ~ch_bit(ch);
  }
  DVR_WakeBoardEvt();
  return 0;
}

int DVR_SetBlockOutBits(uint32_t mask) {
  tBoardEvtArea* a = g_area.load();
  if (!a) return -1;
  {
    Locked lk(a);
    a->blockout = mask;
  }
  DVR_WakeBoardEvt();
  return 0;
}

int DVR_SetExtAlarmInBits(uint32_t bits) {
  tBoardEvtArea* a = g_area.load();
  if (!a) return -1;
  {
    Locked lk(a);
    a->ext_alarm = bits;
  }
  DVR_WakeBoardEvt();
  return 0;
}

int DVR_CheckFpgaStatus(tBoardEvtArea* a, tEvtState* snap, uint32_t ch_mask, int64_t now, int hold, int count) {
  if (count > kEvtChannels) count = kEvtChannels;
  uint32_t speed, blockout, ext, ipcam_evt, link;
  uint16_t text[kEvtTextGroups];
  {
    Locked lk(a);
    speed = a->gps_speed;
    blockout = a->blockout;
    ext = a->ext_alarm;
    ipcam_evt = a->ipcam_evt;
    // Cleared under the same lock as the read, or an event posted in between would be lost.
    a->ipcam_evt = 0;
    link = a->ipcam_link;
    memcpy(text, a->text, sizeof(text));
  }

  // The reader reports a closed contact as a set bit. A normally-open input
  // (polarity bit set) is in alarm while its contact is closed, a
  // normally-closed one while its contact is open.
  tBoardEvtGroup* g = &a->grp[kGrpAlarm];
  // With contacts 0x5, polarity 0x3 and enable 0xF the XOR gives 0x6 and the alarm mask 0x9: input
  // 0 is normally open and now closed, input 3 normally closed and now open. External bits join
  // after the enable mask, which therefore does not filter them.
  const uint32_t alarm_raw = ((~(g_inputs.alarm_in() ^ g->aux) & g->enable) & 0xFFFF) | ext;
  if (debounce(a, g, alarm_raw, kChWordAlarm, now, hold, count)) {
    COM_DBG("alarm [0x%X] => [0x%X] - new [0x%X]\n", g->last, g->cur, g->fresh);
    g->last = g->cur;
    snap->alarm = g->cur & 0xFFFF;
  }

  g = &a->grp[kGrpMotion];
  // Kept in the area: the level bars show them between checks.
  memset(a->motion_state, 0, sizeof(a->motion_state));
  memset(a->motion_pct, 0, sizeof(a->motion_pct));
  // ch_mask limits the FPGA's bits alone; camera events are filtered by the group's enable.
  const uint32_t motion_raw =
      (g_inputs.motion(g->enable, a->motion_state, a->motion_pct) & ch_mask) | (ipcam_evt & g->enable);
  if (debounce(a, g, motion_raw, kChWordMotion, now, hold, count)) {
    COM_DBG("motion [0x%X] => [0x%X] - new [0x%X]\n", g->last, g->cur, g->fresh);
    g->last = g->cur;
    snap->motion = g->cur & 0xFFFF;
  }

  g = &a->grp[kGrpSpeed];
  if (debounce(a, g, speed, kChWordSpeed, now, hold, count)) {
    COM_DBG("speed [0x%X] => [0x%X] - new [0x%X]\n", g->last, g->cur, g->fresh);
    g->last = g->cur;
    snap->speed = g->cur & 0xFFFF;
  }

  g = &a->grp[kGrpBlockOut];
  if (debounce(a, g, blockout, kChWordBlockOut, now, hold, count)) {
    COM_DBG("blockout [0x%X] => [0x%X] - new [0x%X]\n", g->last, g->cur, g->fresh);
    g->last = g->cur;
    snap->blockout = g->cur & 0xFFFF;
  }

  for (int k = 0; k < kEvtTextGroups; ++k) {
    g = &a->grp[kGrpText0 + k];
    // The last text group's bit is 0x10 << 15 = 0x80000, just below kChWordBlockOut.
    if (!debounce(a, g, text[k], kChWordText0 << k, now, hold, count)) continue;
    COM_DBG("Exc.%d [0x%X] => [0x%X] - new [0x%X]\n", k + 1, g->last, g->cur, g->fresh);
    g->last = g->cur;
    // Turns the table round: the group has a bit per channel, the snapshot a word per channel with
    // a bit per event, so channel 3 in group 2 sets bit 2 of exception[3].
    for (int c = 0; c < kEvtChannels; ++c) {
      if (g->cur & ch_bit(c))
        snap->exception[c] = static_cast<uint16_t>(snap->exception[c] | (1u << k));
      else
        snap->exception[c] = static_cast<uint16_t>(snap->exception[c] & ~(1u << k));
    }
  }

  // Video loss is reported as the board sees it, without hold.
  g = &a->grp[kGrpVloss];
  const uint32_t vloss_raw = (g_inputs.vloss() & ch_mask) | link;
  // Written on every pass and before the enable mask, unlike vloss_det.
  snap->vloss = vloss_raw;
  g->cur = vloss_raw & g->enable;
  if (g->cur != g->last) {
    g->fresh = g->cur & ~g->last;
    for (int c = 0; c < kEvtChannels; ++c) {
      if (g->cur & ch_bit(c))
        a->ch_word[c] |= kChWordVloss;
      else
        a->ch_word[c] &= ~kChWordVloss;
    }
    COM_DBG("vloss [0x%X] => [0x%X] - new [0x%X]\n", g->last, g->cur, g->fresh);
    COM_DBG("(vidloss, loss_det) = (0x%X, 0x%X)\n", vloss_raw, g->cur);
    g->last = g->cur;
    snap->vloss_det = g->cur & 0xFFFF;
  }

  a->any = 0;
  for (const tBoardEvtGroup& each : a->grp) a->any |= each.cur;
  return 0;
}
