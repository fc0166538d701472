/*
 * Connects the keyboard protocols to the rest of the recorder. The configured brand picks one
 * protocol; Keyboard_CheckFrame tests incoming bytes with it and returns the slot that
 * Keyboard_HandleCmd then needs. The handlers come back here to press keys through
 * Keyboard_EmulateKey or to send bytes through Keyboard_SendFrame. They share one context with the
 * unit id, the holder and the key target; until a target is set, emulated keys are dropped.
 */
#include "serial/keyboard.h"

#include <cstring>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/alarm_out.h"
#include "core/config_accessors.h"
#include "core/rec_callbacks.h"
#include "serial/dome.h"
#include "serial/dome_repeat.h"
#include "serial/kb_morvane.h"
#include "serial/kb_rqsl.h"
#include "store/disk_totals.h"
#include "ui/keymap.h"
#include "ui/live_ops.h"
#include "ui/rec_status.h"
#include "ui/state_ops.h"

// The row number is the slot: slot_of_brand() and Keyboard_HandleCmd count on RQSL at 0 and
// Morvane at 1.
const tKeyboardProtocol kKeyboardProtocols[kKeyboardSlots] = {
    {"RQSL", RQSL_CheckFrame, RQSL_Checksum, RQSL_Decipher},
    {"Morvane", Morvane_CheckFrame, Morvane_Checksum, Morvane_Decipher},
};

namespace {

// No holder, no unit id and no target. Both protocols refuse or ignore frames while the unit id is
// -1.
tKeyboardCtx g_ctx = {PTHREAD_MUTEX_INITIALIZER, {-1}, {-1}, {0}, {nullptr}};

constexpr tKeyboardDownOps kDefaultDownOps = {
    DVR_PutKeymap,       SetPendingSplitPage, RS485Cmd_to_RedrawDisp, StateFunc_Call_Background,
    StateFunc_Direct_Goto, DVR_SetExtAlarmIn, CFG_SaveCurrentConfig,  system_log_add,
    DVR_RecHeartbeat,    DVR_QueryDiskStatus, get_total_harddisk_info, DVR_GetRecStateMask,
};
// A writable copy: the protocols call through it, so an entry can be replaced and later restored
// by Keyboard_ResetDownOps.
tKeyboardDownOps g_down = kDefaultDownOps;

// The one protocol a brand uses: its keyboards never speak the other.
int slot_of_brand() { return DVR_GetBrandId() == kKeyboardMorvaneBrand ? 1 : 0; }

constexpr int kCodeRelease = 17;
constexpr int kCodeCall = 39;
// Like kCodeRelease, but waits kReleaseMs first; Keyboard_EmulateKey uses it to end its own key
// presses.
constexpr int kCodeLateRelease = 59;
constexpr int kReleaseMs = 100;

// Word-0 keys of codes 18-58; 0 where the code is not a key. Code 23 is the
// lock flag of word 1.
struct KeyCode {
  uint32_t w0;
  // True when no release follows by itself: the key stays down until the caller sends another
  // code, such as 17.
  bool held;
};
constexpr KeyCode key_of(int code) {
  switch (code) {
    case 18: return {kKeyEsc, false};
    case 19: return {kKeyMenu, false};
    case 20: return {kKeySeq, false};
    case 21: return {kKeyMode, false};
    case 22: return {kKeyDome, false};
    case 24: return {kKeyPause, false};
    case 25: return {kKeyPb, false};
    case 26:
    case 27: return {kKeyGoto, false};
    case 28: return {kKeyLeft, true};
    case 29: return {kKeyRight, true};
    case 30: return {kKeyUp, true};
    case 31: return {kKeyDown, true};
    case 32: return {kKeyEnter, false};
    case 33: return {kKeyUp | kKeyLeft, true};
    case 34: return {kKeyUp | kKeyRight, true};
    case 35: return {kKeyLeft | kKeyDown, true};
    case 36: return {kKeyDown | kKeyRight, true};
    // The same keys as 28 and 29, but released automatically.
    case 37: return {kKeyLeft, false};
    case 38: return {kKeyRight, false};
    case kCodeCall: return {kKeyCall, true};
    case 57: return {kKeyDd, false};
    case 58: return {kKeyCopy, false};
    default: return {0, false};
  }
}

// The sign and the size are kept apart, so *diff is never negative: 1.5 s against 2 s gives sign
// -1 and 0.5 s.
void timespec_norm_diff(int64_t a_ns, int64_t b_ns, int* sign, timespec* diff) {
  const int64_t d = a_ns - b_ns;
  *sign = d > 0 ? 1 : d < 0 ? -1 : 0;
  const int64_t m = d < 0 ? -d : d;
  diff->tv_sec = static_cast<time_t>(m / 1000000000);
  diff->tv_nsec = static_cast<long>(m % 1000000000);
}

}  // namespace

tKeyboardCtx* Keyboard_Ctx() { return &g_ctx; }

void Keyboard_ResetCtx() {
  pthread_mutex_lock(&g_ctx.lock);
  g_ctx.owner = -1;
  g_ctx.unit_id = -1;
  g_ctx.led_sent = 0;
  g_ctx.target = nullptr;
  pthread_mutex_unlock(&g_ctx.lock);
  // The protocols keep state outside the context, so it has to be reset as well.
  RQSL_ResetState();
  Morvane_ResetState();
}

tKeyboardDownOps* Keyboard_DownOps() { return &g_down; }
void Keyboard_ResetDownOps() { g_down = kDefaultDownOps; }

int Keyboard_CheckFrame(const uint8_t* buf, int count, int* slot) {
  if (!buf || count <= 0) return -1;
  const int s = slot_of_brand();
  const tKeyboardProtocol& p = kKeyboardProtocols[s];
  if (!p.check) return -1;
  // The unit id cannot change through Keyboard_SetUnitId during the check. A check function must
  // not take this lock itself.
  pthread_mutex_lock(&g_ctx.lock);
  const int r = p.check(&g_ctx, buf, count);
  pthread_mutex_unlock(&g_ctx.lock);
  if (r > 0 && slot) *slot = s;
  return r;
}

int Keyboard_HandleCmd(int slot, uint8_t* frame) {
  const tKeyboardProtocol& p = kKeyboardProtocols[slot == 1 ? 1 : 0];
  if (!p.handle || !frame) return -1;
  // Called without the lock, because a handler that presses a key can sleep for 100 ms.
  return p.handle(&g_ctx, frame);
}

int Keyboard_SetUnitId(int unit) {
  pthread_mutex_lock(&g_ctx.lock);
  g_ctx.unit_id = unit;
  pthread_mutex_unlock(&g_ctx.lock);
  Dome_SetUnitId(static_cast<uint32_t>(unit));
  return 0;
}

int Keyboard_SetKeyTarget(StateDesc* sd) {
  pthread_mutex_lock(&g_ctx.lock);
  g_ctx.target = sd;
  pthread_mutex_unlock(&g_ctx.lock);
  return 0;
}

int Keyboard_InjectKeyMap(const Keymap* map) {
  return map ? g_down.DVR_PutKeymap(g_ctx.target.load(), *map) : -1;
}

int Keyboard_EmulateKey(int code) {
  StateDesc* sd = g_ctx.target.load();
  if (code <= 0 || code > kCodeLateRelease || !sd) return 0;
  Keymap map = RELEASE_KEYMAP;
  bool held = false;
  if (code <= 16) {
    if (code > sd->total_chnr) return 0;
    // Only the channel's own mask bits are cleared, which presses that key alone.
    map = {~sd->chkey_mask[code - 1].w0, ~sd->chkey_mask[code - 1].w1};
  } else if (code == kCodeRelease) {
    held = true;
  } else if (code == 23) {
    map.w1 &= ~kKm1Lock;
  } else if (code == kCodeLateRelease) {
    // The wait comes before the release is injected, so the key stays down for about 100 ms. The
    // calling thread is blocked meanwhile.
    CLK_SleepMs(kReleaseMs);
    held = true;
  } else {
    const KeyCode k = key_of(code);
    if (!k.w0) return 0;
    map.w0 &= ~k.w0;
    held = k.held;
  }
  Keyboard_InjectKeyMap(&map);
  // Ends after one further call, since the late release counts as held.
  if (!held) Keyboard_EmulateKey(kCodeLateRelease);
  return 1;
}

int Keyboard_TimevalDiff(const timeval* a, const timeval* b, timespec* diff) {
  int sign = 0;
  timespec_norm_diff((int64_t{a->tv_sec} * 1000000 + a->tv_usec) * 1000,
                     (int64_t{b->tv_sec} * 1000000 + b->tv_usec) * 1000, &sign, diff);
  return sign;
}

int Keyboard_TimespecDiff(const timespec* a, const timespec* b, timespec* diff) {
  int sign = 0;
  timespec_norm_diff(int64_t{a->tv_sec} * 1000000000 + a->tv_nsec, int64_t{b->tv_sec} * 1000000000 + b->tv_nsec,
                     &sign, diff);
  return sign;
}

// Returns 1 and shortens *interval to what is left; otherwise *interval is unchanged. With 500 ms
// and 200 ms elapsed, 300 ms remain; at 500 ms the result is 0, and at 600 ms it is -1. A time
// before `last` also gives -1.
int Keyboard_IntervalRemain(const timeval* now, const timeval* last, timespec* interval) {
  timespec elapsed;
  const int forward = Keyboard_TimevalDiff(now, last, &elapsed);
  if (forward <= 0) return forward;
  timespec rest;
  const int r = Keyboard_TimespecDiff(interval, &elapsed, &rest);
  if (r <= 0) return r;
  *interval = rest;
  return 1;
}

void Keyboard_NoOp() {}

uint32_t Keyboard_LineWord(const StateDesc* sd) {
  return sd && sd->pCfg ? rd_be32(sd->pCfg->raw, kCfgRs485Set) : 0;
}

int Keyboard_SendFrame(uint32_t source, uint32_t flags_word, uint32_t line, uint8_t frame_flags,
                       const uint8_t* bytes, int len) {
  // An empty or oversized frame is not sent and gives 0; the limit protects the copy below.
  if (len <= 0 || len > kDomeFrameBytes) return 0;
  tDomeParam param{};
  tDome_Interface rec{};
  Dome_Setup_tDome_Interface(&rec, source, 0, 0, &param, kDomePathRaw, flags_word, line);
  tDomeFrame frame{};
  tDomeSendCmd cmd;
  Dome_Setup_SendCmd(&rec, &cmd, &frame, nullptr);
  // Filled in after Dome_Setup_SendCmd, so nothing it writes to the frame can replace these
  // fields.
  frame.flags = frame_flags;
  memcpy(frame.bytes, bytes, static_cast<size_t>(len));
  frame.length = static_cast<uint8_t>(len);
  return Dome_Repeat_Cmd_Send(&cmd);
}
