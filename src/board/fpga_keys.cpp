// The front-panel key reader: key registers and jog dial sampled every
// 10 ms, debounced over three samples, with hold-and-repeat, the idle key
// map and a ring of four maps towards the command thread.
#include "board/fpga_keys.h"

#include "board/fpga.h"
#include "board/fpga_window.h"
#include "common/clock.h"
#include "common/debug_print.h"

namespace {

constexpr uint64_t kDialForward = uint64_t{1} << 28;
constexpr uint64_t kDialBack = uint64_t{1} << 29;
constexpr int kHoldMs = 400;    // held this long before repeating
constexpr int kRepeatMs = 60;   // then one map per 70 ms (counted in 10-ms calls)
constexpr int kStepMs = 10;

tFpgaKeyState g_panel;

// 0 none, +1 forward, -1 back; updates the previous position and direction.
int dial_step(tFpgaKeyState* s, int d) {
  const int p = s->prev_dial;
  int moved = 0;
  if (d > p && d < p + 64) {
    if (s->dir == 1 || d >= p + 2) {
      if (s->dir != 1) COM_DBG("CHANGE DIR (=>): prev_dial=%d dial=%d\n", p, d);
      moved = 1;
    }
  } else if (d > p) {  // back across 0
    if (s->dir == -1 || d <= p + 126) {
      if (s->dir != -1) COM_DBG("CHANGE DIR (<=): prev_dial=%d dial=%d\n", p, d);
      moved = -1;
    }
  } else if (d < p && d > p - 64) {
    if (s->dir == -1 || d <= p - 2) {
      if (s->dir != -1) COM_DBG("CHANGE DIR (<=): dial=%d prev_dial=%d\n", d, p);
      moved = -1;
    }
  } else if (d < p) {  // forward across 127
    if (s->dir == 1 || d + 128 >= p + 2) {
      if (s->dir != 1) COM_DBG("CHANGE DIR (=>): dial=%d prev_dial=%d\n", d, p);
      moved = 1;
    }
  }
  if (moved) {
    s->dir = moved;
    s->prev_dial = d;
  }
  return moved;
}

bool queue(tFpgaKeyState* s, uint64_t map, int* newflag) {
  if (s->used[s->w]) return false;  // full: the change waits for a later call
  if (map != s->ring[s->last]) s->t2 = 0;
  s->ring[s->w] = map;
  s->used[s->w] = true;
  s->last = s->w;
  s->t1 = 0;
  ++s->count;
  s->w = (s->w + 1) % kKeyRing;
  if (newflag) *newflag = 1;
  return true;
}

}  // namespace

int FPGA_ReadShuttle(tFpgaKeyState* s) {
  int r41, r40 = 0;
  {
    FpgaHold hold(FPGA_Mutex());
    r41 = FPGA_ReadPortLocked(0, 0x41);
    if (r41 & 1) r40 = FPGA_ReadPortLocked(0, 0x40);
  }
  if (r41 & 1) {
    const int code = (r40 | ((r41 & 2) << 6)) & 0xFF;
    s->shuttle_hold = 10;
    if (code == s->shuttle_last) return code;
    s->shuttle_last = code;  // a new code counts from its second reading
    return 0xFF;
  }
  if (s->shuttle_hold != 0) {
    --s->shuttle_hold;
    return s->shuttle_last;
  }
  return 0xFF;
}

uint64_t FPGA_ReadPanelKeys(tFpgaKeyState* s, int* newflag) {
  uint64_t raw;
  int d;
  {
    FpgaHold hold(FPGA_Mutex());
    const uint64_t r34 = static_cast<uint64_t>(FPGA_ReadLocked(0, 0x34));
    const uint64_t r33 = static_cast<uint64_t>(FPGA_ReadLocked(0, 0x33));
    const uint64_t r32 = static_cast<uint64_t>(FPGA_ReadLocked(0, 0x32));
    const uint64_t r31 = static_cast<uint64_t>(FPGA_ReadLocked(0, 0x31));
    const uint64_t r30 = static_cast<uint64_t>(FPGA_ReadLocked(0, 0x30));
    raw = r30 << 56 | r31 << 48 | r32 << 40 | r33 << 32 | 0xF0FFFFFFull | (r34 & 0x0F) << 24;
    d = (FPGA_ReadLocked(0, 0x35) >> 1) & 0x7F;
  }

  // Dial and shuttle become virtual keys of the low word.
  const int moved = dial_step(s, d);
  uint64_t mask = 0xFFFFFFFFFFFFFF00ull | static_cast<uint64_t>(FPGA_ReadShuttle(s) & 0xFF);
  if (moved > 0) mask &= ~kDialForward;
  if (moved < 0) mask &= ~kDialBack;

  // A bit follows the panel only once three reads in a row agree.
  const uint64_t stable = ~(raw ^ s->samples[0]) & ~(raw ^ s->samples[1]);
  s->debounced = ((s->debounced & ~stable) | (raw & stable)) & mask;
  s->samples[2] = s->samples[1];
  s->samples[1] = s->samples[0];
  s->samples[0] = raw;

  // Idle map; a call after a long gap (or a clock step) starts the interval anew.
  const time_t now = CLK_Time(nullptr);
  if (now - s->last_call > 3 || s->last_call - now > 3) s->last_activity = now;
  if (s->debounced == kKeymapReleased && now - s->last_activity >= s->timeout) {
    s->debounced = 0;
    s->last_activity = now;
    COM_DBG("[%ld] FAKE_KEYIN_KEYMAP\n", static_cast<long>(now));
  }

  // Hold and repeat.
  const uint64_t held = s->ring[s->last];
  if (s->debounced == held && s->t2 < kHoldMs) {
    if (held != kKeymapReleased) {
      s->t1 += kStepMs;
      s->t2 += kStepMs;
      s->last_activity = now;
    }
  } else {
    if (s->t2 >= kHoldMs && s->t1 < kRepeatMs)
      s->t1 += kStepMs;
    else
      queue(s, s->debounced, newflag);
    s->last_activity = now;
  }

  uint64_t result = s->ring[s->last];
  if (s->used[s->r]) {
    result = s->ring[s->r];
    s->used[s->r] = false;
    s->r = (s->r + 1) % kKeyRing;
    --s->count;
  }
  s->last_call = now;
  return result;
}

bool FPGA_PanelKeysAtRest(const tFpgaKeyState* s) {
  for (uint64_t m : s->samples)
    if (m != kKeymapReleased) return false;
  return s->count == 0 && s->shuttle_hold == 0 && s->debounced == kKeymapReleased &&
         s->ring[s->last] == kKeymapReleased;
}

bool fpga_panel_keys_at_rest() { return FPGA_PanelKeysAtRest(&g_panel); }

uint64_t fpga_read_panel_keys(int* newflag) { return FPGA_ReadPanelKeys(&g_panel, newflag); }
void fpga_set_panel_key_timeout(int seconds) { g_panel.timeout = seconds; }
void fpga_mark_activity() { g_panel.last_activity = CLK_Time(nullptr); }
int fpga_read_shuttle() { return FPGA_ReadShuttle(&g_panel); }
