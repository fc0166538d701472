/*
 * Turns checked Morvane frames into emulated keys, background monitor calls and reply frames.
 * Morvane_CheckFrame finds where a frame ends; Morvane_Decipher then drops frames for another
 * recorder, turns away keyboards that do not hold this one, and dispatches the rest. Key codes go
 * through Morvane_KeyToAction to Keyboard_EmulateKey, and replies go through answer() to the line.
 * Two pieces of state outlive a frame: the holder in the context, and the call mode, which makes
 * channel keys request a call instead of a key press.
 */
#include "serial/kb_morvane.h"

#include <atomic>
#include <initializer_list>

#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "ui/state_table.h"

namespace {

constexpr uint8_t kLead = 0xFF;
constexpr uint8_t kCmdKeyboard = 8;
constexpr uint8_t kCmdCallMon = 0x11;
constexpr uint32_t kAnswerSource = 6;
constexpr uint8_t kAnswerFlags = 0x01;
constexpr int kCallSequence = 255;

// Written by the incoming-command thread; tests read it.
std::atomic<uint8_t> g_call_mode{0};

// Looks at monitor 0 alone. A null descriptor gives null, so the three tests below are then false.
const StateRoutine* main_state(const StateDesc* sd) { return sd ? sd->mon[0].cur_state.load() : nullptr; }
bool in_live(const StateDesc* sd) { return main_state(sd) == &StateFunc_Live; }
bool in_dome(const StateDesc* sd) { return main_state(sd) == &StateFunc_Dome; }
bool in_menu(const StateDesc* sd) { return main_state(sd) == &StateFunc_Menu; }

// [FF][N][08][code][keyboard][recorder][bytes..., zero to N][check]
int answer(const StateDesc* sd, const uint8_t* req, uint8_t code, int n, std::initializer_list<uint8_t> bytes) {
  // Bytes not filled here stay zero and pad the payload. n must not exceed kMorvaneMaxN, or the
  // check byte at n + 1 falls outside the array. With n = 7, two bytes go to 6 and 7, the check to
  // 8, and 9 bytes are sent.
  uint8_t a[kMorvaneMaxN + 2] = {kLead, static_cast<uint8_t>(n), kCmdKeyboard, code, req[5], req[4]};
  int i = 6;
  for (uint8_t b : bytes)
    if (i <= n) a[i++] = b;
  a[n + 1] = Morvane_Checksum(a + 1, n);
  return Keyboard_SendFrame(kAnswerSource, 0, Keyboard_LineWord(sd), kAnswerFlags, a, n + 2);
}

int who_holds(const tKeyboardCtx* ctx, const StateDesc* sd, const uint8_t* req) {
  const int owner = ctx->owner.load();
  return owner >= 0 ? answer(sd, req, 3, 7, {0x01, static_cast<uint8_t>(owner)}) : answer(sd, req, 3, 7, {0x11, 0});
}

void call(int idx, StateDesc* sd) { Keyboard_DownOps()->StateFunc_Call_Background(idx, sd); }

void key(tKeyboardCtx* ctx, StateDesc* sd, const uint8_t* f) {
  const uint8_t code = f[6];
  const bool live = in_live(sd);  // before the key moves the state
  Morvane_KeyToAction(code, ctx);
  if (code == 0x70) {
    answer(sd, f, 4, 7, {0, static_cast<uint8_t>(in_menu(sd) ? 2 : 0)});
  } else if (code == 0x20 && live) {
    // Morvane_KeyToAction ignores 0x20 (32), so this toggle is the key's whole effect.
    const bool was_on = g_call_mode.load() != 0;
    answer(sd, f, 4, 7, {0, static_cast<uint8_t>(was_on ? 0 : 4)});
    g_call_mode = was_on ? 0 : 1;
    answer(sd, f, 0x0A, 8, {static_cast<uint8_t>(was_on ? 0 : 4), 0, 0});
  }
}

void take(tKeyboardCtx* ctx, const StateDesc* sd, const uint8_t* f) {
  int none = -1;
  // Succeeds only from -1: a repeated take by the holder leaves the owner as it is and still gets
  // the three answers.
  ctx->owner.compare_exchange_strong(none, f[5]);
  // An N below 5 is raised to hold the reply's header. At N = 5, f[6] is the request's check byte,
  // and answer() leaves it out because index 6 is past N.
  const int n = f[1] < 5 ? 5 : f[1];
  answer(sd, f, 5, n, {f[6]});
  answer(sd, f, 4, 7, {0, 0});
  g_call_mode = 0;
  answer(sd, f, 0x0A, 8, {2, 0, 0});
}

void release(tKeyboardCtx* ctx, const StateDesc* sd, const uint8_t* f) {
  // The call mode stays as it was; the next take clears it.
  ctx->owner = -1;
  answer(sd, f, 6, f[1] < 5 ? 5 : f[1], {f[6]});
}

}  // namespace

uint8_t Morvane_Checksum(const uint8_t* buf, int count) {
  uint8_t sum = 0;
  for (int i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + buf[i]);
  // The check brings the sum to 0 modulo 256: bytes 07 08 add up to 0F, so it is F1.
  return static_cast<uint8_t>(-sum);
}

int Morvane_CheckFrame(tKeyboardCtx*, const uint8_t* buf, int count) {
  if (count <= 0 || buf[0] != kLead) return -1;
  if (count < 2) return 0;
  const int n = buf[1];
  // Take and release echo N in their replies, so this limit also keeps answer() inside its buffer.
  if (n > kMorvaneMaxN) return -1;
  if (n > count - 2) return 0;
  if (buf[n + 1] != Morvane_Checksum(buf + 1, n)) return -1;
  return n + 2;
}

int Morvane_Decipher(tKeyboardCtx* ctx, uint8_t* f) {
  // The frame counts recorders from 0, so unit 1 is addressed as 0. A unit id of -1 matches no
  // frame.
  if (f[4] + 1 != ctx->unit_id.load()) return 0;
  StateDesc* sd = ctx->target.load();
  const int owner = ctx->owner.load();
  if (owner >= 0 && owner != f[5]) {
    who_holds(ctx, sd, f);
    return 0;
  }
  if (f[2] == kCmdKeyboard) {
    switch (f[3]) {
      case 1: who_holds(ctx, sd, f); break;
      case 2: key(ctx, sd, f); break;
      case 5: take(ctx, sd, f); break;
      case 6: release(ctx, sd, f); break;
    }
  } else if (f[2] == kCmdCallMon && f[3] == 1 && f[6] == 1) {
    if (f[7] == 0x29) call(kCallSequence, sd);
    if (f[7] >= 0x30 && f[7] <= 0x3F) call(f[7] - 0x30, sd);
  }
  return 0;
}

void Morvane_KeyToAction(int code, tKeyboardCtx* ctx) {
  StateDesc* sd = ctx->target.load();
  const bool calling = g_call_mode.load() != 0;
  int k = 0;
  switch (code) {
    case 0: case 1: case 17: case 20: case 28: case 29: case 30: case 31: case 32: case 40: case 81:
    case 148: case 156: case 180: case 188: return;
    case 18: k = 58; break;
    case 19: k = in_live(sd) ? 39 : 25; break;
    case 33: k = 24; break;
    case 34: k = 21; break;
    case 41:
      if (calling) return call(kCallSequence, sd);
      k = 20;
      break;
    case 70: case 71: case 72: case 73: {
      // Channel keys 7, 15, 6 and 14, pressed in the dome state alone; elsewhere they would act as
      // plain channel keys.
      constexpr int kDomeKeys[] = {7, 15, 6, 14};
      if (!in_dome(sd)) return;
      k = kDomeKeys[code - 70];
      break;
    }
    case 80: case 113: k = 32; break;
    case 112: k = in_live(sd) ? 19 : 18; break;
    case 114: k = in_live(sd) ? 26 : 18; break;
    case 115: case 119: k = 57; break;
    case 116: case 117: k = 39; break;
    case 118: k = 22; break;
    case 129: case 131:
      if (!in_dome(sd)) return;
      k = code == 129 ? 8 : 16;
      break;
    case 132: k = 28; break;
    case 140: k = 29; break;
    case 144: k = 30; break;
    case 176: k = 31; break;
    default:
      if (code >= 48 && code <= 63) {
        // Code 50 requests call index 2 in call mode, but presses channel key 3 otherwise.
        if (calling) return call(code - 48, sd);
        k = code - 47;
        break;
      }
      if ((code >= 64 && code <= 69) || (code >= 95 && code <= 111)) return;
      COM_DBG("%s, %d: undefined command\n", COM_FILE_TAG, __LINE__);
      return;
  }
  Keyboard_EmulateKey(k);
}

int Morvane_CallMode() { return g_call_mode.load(); }
void Morvane_ResetState() { g_call_mode = 0; }
