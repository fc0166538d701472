// Key tests shared by the state routines. Maps arrive as KM_ToU64 makes
// them (word 0 high); a key is down when its bit is 0 in the new map and
// pressed when it was up in the previous one.
#pragma once

#include <cstdint>

#include "common/state/state_desc.h"

namespace keys {

inline uint32_t w0(uint64_t k) { return static_cast<uint32_t>(k >> 32); }
inline uint32_t w1(uint64_t k) { return static_cast<uint32_t>(k); }
inline bool down(uint64_t k, uint32_t bit) { return (w0(k) & bit) == 0; }
inline bool pressed(uint64_t k, uint64_t old, uint32_t bit) { return down(k, bit) && !down(old, bit); }

// Channel key n (1-16) through the descriptor's mask; the fixed mask when
// the descriptor's was never filled.
inline Keymap ch_mask(const StateDesc* sd, int n) {
  const Keymap m = sd->chkey_mask[n - 1];
  return m.w0 || m.w1 ? m : KM_ChannelMask(n);
}
inline bool ch_down(const StateDesc* sd, uint64_t k, int n) {
  const Keymap m = ch_mask(sd, n);
  return (w0(k) & m.w0) == 0 && (w1(k) & m.w1) == 0;
}
inline bool ch_pressed(const StateDesc* sd, uint64_t k, uint64_t old, int n) {
  return ch_down(sd, k, n) && !ch_down(sd, old, n);
}

// The pointer word: bits 26-31 the left button, 20-25 the right, 8-13 the
// wheel (0x3F one step up, 1 one step down); 1 is a click.
inline bool left_click(const MonDesc& m) { return ((m.mouse.load() >> 26) & 0x3F) == 1; }
inline bool right_click(const MonDesc& m) { return ((m.mouse.load() >> 20) & 0x3F) == 1; }
inline bool wheel_up(const MonDesc& m) { return ((m.mouse.load() >> 8) & 0x3F) == 0x3F; }
inline bool wheel_down(const MonDesc& m) { return ((m.mouse.load() >> 8) & 0x3F) == 1; }

inline bool in_state(const MonDesc& m, int32_t id) {
  const StateRoutine* s = m.cur_state.load();
  return s && s->sfidx == id;
}
inline bool prev_is(const MonDesc& m, int32_t id) {
  const StateRoutine* s = m.prev_state.load();
  return s && s->sfidx == id;
}

}  // namespace keys
