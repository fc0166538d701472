/*
 * Acts on 6-byte RQSL frames: it presses keys, calls monitors, reports status, and answers the
 * alarm hub and the keyboards. RQSL_CheckFrame accepts a frame, then RQSL_Decipher dispatches on
 * its command byte; what is sent back leaves through Keyboard_SendFrame or the alarm hub's own
 * functions. Two commands span several frames and collect in g_st: a key report needs 0xA9 and
 * then 0xAA, while a playback time takes its three parts in any order. The time since the last key
 * report helps decide when LED frames are due again.
 */
#include "serial/kb_rqsl.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "serial/alarm_hub.h"
#include "ui/state_table.h"

namespace {

constexpr uint32_t kAnswerSource = 6;
constexpr uint32_t kLedSource = 0;
constexpr int kReportStaleSec = 20;
constexpr int kLedUnitBase = 224;
constexpr uint32_t kDomeHoldBit = 1u << 22;  // word 1: the dome-control state keeps its hold
constexpr int kBrandNoLed = 6;               // its keyboards get all LEDs lit
constexpr int kBrandExt = 4;                 // record control and switches from the keyboard

// Key index to its bit in a key report and in the LED mask.
constexpr uint8_t kKeyBit[kRqslKeyIndexes] = {
    28, 24, 20, 16, 12, 8, 4, 0,  // channels 1-8
    29, 25, 21, 17, 13, 9, 5, 1,  // channels 9-16
    15, 18, 26, 23, 19, 31, 27, 22,  // DOME MODE SEQ MENU CALL PB PAUSE GOTO
    11, 14, 7, 6, 10, 2, 30,          // ESC UP ENTER LEFT DOWN RIGHT COPY
};
// The word-0 key of indexes 16-30.
constexpr uint32_t kKeyOf[kRqslKeyIndexes - 16] = {
    kKeyDome, kKeyMode, kKeySeq, kKeyMenu, kKeyCall, kKeyPb,    kKeyPause, kKeyGoto,
    kKeyEsc,  kKeyUp,   kKeyEnter, kKeyLeft, kKeyDown, kKeyRight, kKeyCopy,
};
// Entry 8 of kKeyOf, counted from 16. Reordering the key tables must move this index too.
constexpr int kIndexEsc = 24;

// Belongs to the incoming-command thread alone.
struct RqslState {
  // The 0xA9 frame sits at 0-5 and the 0xAA frame at 6-11. Byte 2 equal to 0xA9 marks that the
  // first half is there.
  uint8_t report[12];
  struct tm when;
  uint8_t parts;  // bit 0 year and month, 1 day and hour, 2 minute
};
RqslState g_st{};
std::atomic<int64_t> g_report_stamp{0};

// Brand-4 switches by selector: 0x62 the first, 0x61 the second, 0x60 the third.
int switch_index(uint8_t sel) { return sel >= 0x60 && sel <= 0x62 ? 0x62 - sel : -1; }

bool in_dome(const StateDesc* sd) {
  // An index outside the monitor array falls back to monitor 0.
  const int mon = sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->cur_mon : 0;
  return sd->mon[mon].cur_state.load() == &StateFunc_Dome;
}

void undefined() { COM_DBG("%s, %d: undefined command\n", COM_FILE_TAG, __LINE__); }

int answer(const StateDesc* sd, const uint8_t* req, uint8_t hi, uint8_t lo) {
  // The first two bytes of the request are swapped, so the reply goes back to its sender under the
  // same command.
  uint8_t a[kRqslFrameBytes] = {req[1], req[0], req[2], hi, lo, 0};
  a[5] = RQSL_Checksum(a, 5);
  return Keyboard_SendFrame(kAnswerSource, 0, Keyboard_LineWord(sd), 0, a, kRqslFrameBytes);
}

// Key code of command 0xA0's two characters; 0 for none.
int key_code(uint8_t a, uint8_t b) {
  // Above 0 is a code for Keyboard_EmulateKey, -1 is logged as undefined, and 0 is dropped
  // silently. The pair '0' 'C' gives channel key 12.
  switch (a) {
    case '0':
      if (b >= '1' && b <= '9') return b - '0';
      if (b >= 'A' && b <= 'G') return b - 'A' + 10;
      return -1;
    case 'C': return b == 'K' ? 39 : 0;
    case 'D':
      switch (b) {
        case 'D': return 31;
        case 'L': return 28;
        case 'R': return 29;
        case 'U': return 30;
        case 'Z': return 32;
      }
      return -1;
    case 'F': return b == 'F' ? 38 : -1;
    case 'K':
      switch (b) {
        case 'A': return 24;
        case 'E': return 18;
        case 'L': return 26;
        case 'S': return 22;
        case 'V': return 25;
      }
      return -1;
    case 'M':
      if (b == 'L' || b == 'R') {
        COM_DBG("MODE\n");
        return 21;
      }
      return -1;
    case 'R': return b == 'W' ? 37 : -1;
    case 'S':
      switch (b) {
        case '1':
        case '2':
        case '3': return 20;
        case 'K': return 23;
        case 'P': return 19;
        case 'R': return 27;
      }
      return -1;
    case 'U': return b == 'E' ? 17 : -1;
  }
  return -1;
}

uint16_t status_value(StateDesc* sd, uint8_t what, bool* known) {
  tKeyboardDownOps* d = Keyboard_DownOps();
  *known = true;
  switch (what) {
    case '1': return static_cast<uint16_t>(d->DVR_RecHeartbeat(0) & 0xFF);
    case '2': return static_cast<uint16_t>(d->DVR_QueryDiskStatus() & 0xFF);
    case '3': {
      uint64_t total = 0, free = 0;
      d->get_total_harddisk_info(&total, &free);
      const uint64_t gb = free / 1000000000ull;
      // Overwrite mode is reported as 0xFFFF whatever the free space. The size in units of 10^9
      // bytes is therefore capped at 0xFFFE; 500 of them go out as 01 F4.
      if (sd->pCfg && (rd_be32(sd->pCfg->raw, kCfgRecMode) & kRecModeOverwrite)) return 0xFFFF;
      return gb >= 0xFFFE ? 0xFFFE : static_cast<uint16_t>(gb);
    }
    case '4': return static_cast<uint16_t>(d->DVR_GetRecStateMask());
  }
  *known = false;
  return 0;
}

void status_query(StateDesc* sd, const uint8_t* f) {
  bool known = false;
  const uint16_t v = status_value(sd, f[4], &known);
  // An unknown query is logged but still answered, with the value 0.
  if (!known) undefined();
  const uint8_t hi = static_cast<uint8_t>(v >> 8), lo = static_cast<uint8_t>(v);
  COM_DBG("rtn cmd[%02x,%02x]\n", hi, lo);
  answer(sd, f, hi, lo);
}

void split_or_status(StateDesc* sd, const uint8_t* f) {
  if (f[3] == 'M' && f[4] >= '1' && f[4] <= '4') {
    COM_DBG("STE MODE %c\n", f[4]);
    // The page is set before the key is pressed, so it is already pending when the mode key is
    // handled.
    Keyboard_DownOps()->SetPendingSplitPage(f[4] - '0');
    Keyboard_EmulateKey(21);
  } else if (f[3] == 'R') {
    status_query(sd, f);
  } else {
    undefined();
  }
}

void call_monitor(StateDesc* sd, const uint8_t* f) {
  int idx = -1;
  if (f[3] == 'C' && f[4] >= '1' && f[4] <= '9') idx = f[4] - '1';
  // Indexes count from 0: '1' to '9' give 0-8 and 'A' to 'G' give 9-15.
  if (f[3] == 'C' && f[4] >= 'A' && f[4] <= 'G') idx = f[4] - 'A' + 9;
  if (idx < 0) return undefined();
  Keyboard_DownOps()->StateFunc_Call_Background(idx, sd);
}

void hub_answer(StateDesc* sd, const uint8_t* f) {
  AlarmHub_UpdateAliveTime();
  const int group = f[3] & kHubGroup2 ? 2 : 1;
  // A query reply needs no key target, since it just passes the input byte on. The outputs command
  // goes further: it queries the same group's inputs and then sends the stored outputs, for which
  // it needs the configuration.
  if (f[2] == kHubQuery) {
    Keyboard_DownOps()->DVR_SetExtAlarmIn(group, f[4]);
    return;
  }
  if (!sd || !sd->pCfg) return;
  uint8_t* raw = sd->pCfg->raw;
  const int addr = rd_u8(raw, kCfgRemoteId);
  AlarmHub_QueryInput(addr, raw + kCfgRs485Set, group, 0);
  AlarmHub_SetOutput(addr, rd_be32(raw, kCfgRs485Set), AlarmHub_StoredOutputs(), 0, group, 0);
}

void playback_part(StateDesc* sd, const uint8_t* f) {
  switch (f[2]) {
    case 0xBD:
      // struct tm counts years from 1900 and months from 0: year byte 24 becomes 124 (2024), and
      // month 5 becomes 4.
      g_st.when.tm_year = 100 + f[3];
      g_st.when.tm_mon = f[4] - 1;
      g_st.parts |= 1;
      COM_DBG("RECV YR/MON = %02x/%02x\n", f[3], f[4]);
      break;
    case 0xBE:
      g_st.when.tm_mday = f[3];
      g_st.when.tm_hour = f[4];
      g_st.parts |= 2;
      COM_DBG("RECV DAY/HR = %02x/%02x\n", f[3], f[4]);
      break;
    default:
      g_st.when.tm_min = f[3];
      g_st.parts |= 4;
      COM_DBG("RECV MIN/G = %02x/%c\n", f[3], f[4]);
      break;
  }
  // 7 is all three part bits. A part sent twice overwrites its earlier value and does not complete
  // the set.
  if (g_st.parts != 7) return;
  g_st.parts = 0;
  // The time is copied out and the collector cleared before the jump, so the next sequence starts
  // empty.
  struct tm when = g_st.when;
  when.tm_sec = 0;
  when.tm_isdst = -1;
  memset(&g_st.when, 0, sizeof g_st.when);
  Keyboard_DownOps()->StateFunc_Direct_Goto(&when, 0, sd);
}

uint32_t recorder_led_mask(const tKeyboardCtx* ctx) { return RQSL_UnitLedMask(ctx->unit_id.load()); }

void key_report(tKeyboardCtx* ctx, StateDesc* sd, const uint8_t* f) {
  if (f[2] == 0xA9) {
    memset(g_st.report, 0, sizeof g_st.report);
    memcpy(g_st.report, f, kRqslFrameBytes);
    return;
  }
  if (!sd) return;
  // A second half without a first is dropped.
  if (g_st.report[2] != 0xA9) {
    memset(g_st.report, 0, sizeof g_st.report);
    return;
  }
  // The age must be read before the stamp below renews it. The fresh stamp also keeps
  // RQSL_Send_LED_2_K5406, called further down, from finding the report stale and clearing
  // led_sent.
  const bool stale = RQSL_KeyReportTimer(kReportStaleSec, 1) == 1;
  RQSL_KeyReportTimer(kReportStaleSec, 0);
  memcpy(g_st.report + 6, f, kRqslFrameBytes);
  const uint8_t* r = g_st.report;
  const int brand = DVR_GetBrandId();
  // F0 3C in both halves is not decoded as keys: it is answered with the LED frames at once,
  // whatever led_sent holds.
  if (r[3] == 0xF0 && r[9] == 0xF0 && r[4] == 0x3C && r[10] == 0x3C) {
    ctx->led_sent = 1;
    COM_DBG("Brand[0x%02x]\n", brand);
    if (brand == kBrandNoLed) {
      COM_DBG("=================================\n");
      RQSL_Send_LED_2_K5406(ctx, 0);
    } else {
      RQSL_Send_LED_2_K5406(ctx, recorder_led_mask(ctx));
    }
  } else {
    // The first half gives the high 16 bits. A report with just r[3] = 0x10 sets bit 28, which
    // kKeyBit maps to channel 1.
    RQSL_InjectKeyBits(ctx, uint32_t{r[3]} << 24 | uint32_t{r[4]} << 16 | uint32_t{r[9]} << 8 | r[10]);
    COM_DBG("Brand[0x%02x]\n", brand);
    // Here brand 6 gets LED frames again only after more than 20 seconds without a report. The
    // others get them once until led_sent is cleared; exchange() tests and sets that flag in one
    // step.
    if (brand == kBrandNoLed) {
      if (stale) RQSL_Send_LED_2_K5406(ctx, 0);
    } else if (ctx->led_sent.exchange(1) == 0) {
      RQSL_Send_LED_2_K5406(ctx, recorder_led_mask(ctx));
    }
  }
  // Clearing the halves makes the next report start with a new 0xA9 frame.
  memset(g_st.report, 0, sizeof g_st.report);
}

uint32_t cam_word(int cam) {
  const uint8_t* rec = DVR_GetCamCfg(static_cast<unsigned>(cam));
  return rec ? rd_be32(rec, kCamEvtWord) : 0;
}

constexpr uint32_t kCamExtRec = 1u << 24;    // the camera obeys the keyboard's record control
constexpr uint32_t kCamExtRecOff = 1u << 25;  // the keyboard turned its recording off
constexpr uint32_t kCamCovert = 1u << 0;

// Brand 4's external record control: 0 on, 1 off, 2 query.
void record_control(StateDesc* sd, const uint8_t* f) {
  const uint8_t action = f[3], cam = f[4];
  if (action == 2) {
    if (cam > 15) return;
    answer(sd, f, cam, (cam_word(cam) & kCamExtRecOff) ? 0 : 1);
    return;
  }
  // Camera 0xFF addresses all 16 cameras.
  if (action > 1 || (cam > 15 && cam != 0xFF) || !sd->pCfg) return;
  MonDesc& m = sd->mon[sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->cur_mon : 0];
  uint32_t changed = 0;
  for (int c = 0; c < 16; ++c) {
    if (cam != 0xFF && c != cam) continue;
    uint8_t* rec = DVR_GetCamCfg(static_cast<unsigned>(c));
    uint32_t w = rd_be32(rec, kCamEvtWord);
    // Cameras without the external-control bit are skipped, even when addressed alone; the answer
    // still reports their state.
    if (!(w & kCamExtRec)) continue;
    const uint32_t bit = 1u << c;
    if (action == 0) {
      w &= ~kCamExtRecOff;
      sd->covert_mask &= ~bit;
      m.chbits_live |= bit;
      // Turning recording on shows the camera live again unless its own covert setting hides it,
      // so that setting is applied last.
      if (w & kCamCovert) {
        sd->covert_mask |= bit;
        m.chbits_live &= ~bit;
      }
    } else {
      w |= kCamExtRecOff;
      sd->covert_mask |= bit;
      m.chbits_live &= ~bit;
    }
    wr_be32(rec, kCamEvtWord, w);
    changed |= bit;
  }
  tKeyboardDownOps* d = Keyboard_DownOps();
  // Redraw and save follow the loop, so they work on the finished masks and camera words. Both run
  // even if no camera changed.
  d->RS485Cmd_to_RedrawDisp(sd);
  d->CFG_SaveCurrentConfig(sd->pCfg);
  uint8_t value = 0;
  if (cam == 0xFF) {
    // One byte holds the first eight cameras only. With cameras 1 and 2 off, counted from 0, the
    // value is 0xF9.
    for (int c = 0; c < 8; ++c)
      if (!(cam_word(c) & kCamExtRecOff)) value |= static_cast<uint8_t>(1u << c);
  } else {
    value = (cam_word(cam) & kCamExtRecOff) ? 0 : 1;
  }
  answer(sd, f, cam, value);
  d->system_log_add(7u << 24 | (action == 0 ? 0x10u : 0x20u), changed);
}

void switch_query(StateDesc* sd, const uint8_t* f) {
  const int k = switch_index(f[4]);
  if ((f[3] != 1 && f[3] != 3) || k < 0 || !sd->pCfg) return;
  // Each switch has two bytes: a flag that allows setting it, then its value. Selector 0x61 is
  // switch 1, with its value at offset 3. The reply is inverted: a stored 0 is answered as 1.
  const uint8_t value = sd->pCfg->raw[kCfgBrand4Switches + 2 * k + 1];
  answer(sd, f, f[3], value == 0 ? 1 : 0);
}

void switch_set(StateDesc* sd, const uint8_t* f) {
  if (f[3] > 1 || !sd->pCfg) return;
  const int k = switch_index(f[4]);
  uint8_t* sw = sd->pCfg->raw + kCfgBrand4Switches;
  // The value is stored as received, and only where the flag byte is set. No answer is sent, and
  // the configuration is saved even if nothing changed.
  if (k >= 0 && sw[2 * k]) sw[2 * k + 1] = f[3];
  Keyboard_DownOps()->CFG_SaveCurrentConfig(sd->pCfg);
}

}  // namespace

uint8_t RQSL_Checksum(const uint8_t* buf, int count) {
  uint8_t x = 0;
  for (int i = 0; i < count; ++i) x ^= buf[i];
  return x;
}

int RQSL_CheckFrame(tKeyboardCtx* ctx, const uint8_t* buf, int count) {
  // The address is tested before the length, so a frame for another unit is refused from its first
  // byte. A unit id of -1 matches no byte.
  if (count <= 0 || buf[0] != ctx->unit_id.load()) return -1;
  if (count < kRqslFrameBytes) return 0;
  if (buf[5] != RQSL_Checksum(buf, 5)) return -1;
  return kRqslFrameBytes;
}

int RQSL_Decipher(tKeyboardCtx* ctx, uint8_t* f) {
  StateDesc* sd = ctx->target.load();
  const uint8_t cmd = f[2];
  // Without a key target only these two go on: neither path reads sd. A new command that works
  // without a target must be added here.
  if (!sd && cmd != kHubQuery && cmd != 0xA9) return 0;
  switch (cmd) {
    case 0xA0: {
      const int code = key_code(f[3], f[4]);
      if (code > 0) Keyboard_EmulateKey(code);
      if (code < 0) undefined();
      break;
    }
    case kHubQuery:
    case kHubOutputs: hub_answer(sd, f); break;
    case 0xA6: split_or_status(sd, f); break;
    case 0xA8: call_monitor(sd, f); break;
    case 0xA9:
    case 0xAA: key_report(ctx, sd, f); break;
    case 0xBD:
    case 0xBE:
    case 0xBF: playback_part(sd, f); break;
    case 0xE0:
      if (DVR_GetBrandId() == kBrandExt) record_control(sd, f);
      break;
    case 0x11:
      if (DVR_GetBrandId() == kBrandExt) switch_query(sd, f);
      break;
    case 0x1D:
      if (DVR_GetBrandId() == kBrandExt) switch_set(sd, f);
      break;
  }
  return 0;
}

int RQSL_Send_LED_2_K5406(tKeyboardCtx* ctx, uint32_t mask) {
  COM_DBG("=================================\n");
  // After a long silence the flag is cleared, so that the next key report sends the LEDs again.
  if (RQSL_KeyReportTimer(kReportStaleSec, 1) == 1) ctx->led_sent = 0;
  const uint8_t unit = static_cast<uint8_t>(ctx->unit_id.load());
  // The 0xAB half carries the mask's high 16 bits and the 0xAC half the low 16; mask 0xEFFFFFFF
  // gives EF FF, then FF FF. Each half has its own check over its first five bytes.
  uint8_t f[2 * kRqslFrameBytes] = {0x00, unit, 0xAB, static_cast<uint8_t>(mask >> 24), static_cast<uint8_t>(mask >> 16),
                                    0,    0x00, unit, 0xAC, static_cast<uint8_t>(mask >> 8),
                                    static_cast<uint8_t>(mask), 0};
  f[5] = RQSL_Checksum(f, 5);
  f[11] = RQSL_Checksum(f + 6, 5);
  StateDesc* sd = ctx->target.load();
  if (!sd) return 0;
  return Keyboard_SendFrame(kLedSource, 0, Keyboard_LineWord(sd), 0, f, sizeof f);
}

void RQSL_KeyBitsToKeymap(Keymap* map, tKeyboardCtx* ctx, uint32_t bits) {
  StateDesc* sd = ctx->target.load();
  if (!sd) return;
  const bool dome = in_dome(sd);
  Keymap k = RELEASE_KEYMAP;
  // In the dome state the hold bit is cleared for every report, and only the Esc key further down
  // sets it again.
  if (dome) k.w1 &= ~kDomeHoldBit;
  bool channel = false;
  for (int i = 0; i < kRqslKeyIndexes && bits; ++i) {
    const uint32_t bit = 1u << kKeyBit[i];
    if (!(bits & bit)) continue;
    bits &= ~bit;
    if (i < 16) {
      // A pressed key is a cleared bit in the map, so flipping the channel's mask bits in the
      // release map presses it.
      k.w0 ^= sd->chkey_mask[i].w0;
      k.w1 ^= sd->chkey_mask[i].w1;
      channel = true;
      continue;
    }
    k.w0 &= ~kKeyOf[i - 16];
    if (i == kIndexEsc && dome) k.w1 |= kDomeHoldBit;
  }
  if (map) *map = k;
  Keyboard_InjectKeyMap(&k);
  // A channel key is released at once by a second map with no bits, and that call cannot recurse
  // again. Other keys stay down until a later map leaves them out. The null argument keeps the
  // first map in *map.
  if (channel) RQSL_KeyBitsToKeymap(nullptr, ctx, 0);
}

void RQSL_InjectKeyBits(tKeyboardCtx* ctx, uint32_t bits) { RQSL_KeyBitsToKeymap(nullptr, ctx, bits); }

uint32_t RQSL_KeysToLedMask(int key_index) {
  if (key_index < 0 || key_index >= kRqslKeyIndexes || (key_index >= 24 && key_index <= 27)) return 0xFFFFFFFFu;
  // Index 0 has bit 28, so its mask is 0xEFFFFFFF.
  return ~(1u << kKeyBit[key_index]);
}

uint32_t RQSL_UnitLedMask(int unit_id) {
  // Unit 224 is index 0 and unit 254 is index 30; unit 255 gives index 31, which clears no bit.
  return unit_id < kLedUnitBase ? 0xFFFFFFFFu : RQSL_KeysToLedMask(unit_id - kLedUnitBase);
}

int RQSL_KeyReportTimer(int seconds, int mode) {
  // The monotonic clock keeps a change of the recorder's date from making a report look old or
  // new.
  const int64_t now = CLK_Now(CLOCK_MONOTONIC).tv_sec;
  if (mode == 0) {
    g_report_stamp = now;
    return 0;
  }
  // Whole seconds, and strictly more: with a limit of 20, a difference of 20 gives 0 and 21 gives
  // 1.
  return now - g_report_stamp.load() > seconds ? 1 : 0;
}

void RQSL_ResetState() {
  g_st = RqslState{};
  g_report_stamp = 0;
}
