// What the playback, prompt, dome, test and deterrent states share: key
// tests on a pair of maps, the monitor's pending mouse event, and the small
// steps of switching a monitor's layout, its audio and its saved display.
#pragma once

#include <cstdint>

#include "common/state/state_desc.h"

// One call's maps. Newly pressed: 0 now, 1 before; held: 0 now; released:
// 1 now, 0 before. A channel key is all the bits of its mask.
struct PlayKeys {
  Keymap n, o;
  const StateDesc* sd;
  PlayKeys(uint64_t now, uint64_t before, const StateDesc* s) : n(KM_FromU64(now)), o(KM_FromU64(before)), sd(s) {}
  bool pressed(uint32_t k) const { return !(n.w0 & k) && (o.w0 & k); }
  bool held(uint32_t k) const { return !(n.w0 & k); }
  bool held_before(uint32_t k) const { return !(o.w0 & k); }
  bool released(uint32_t k) const { return (n.w0 & k) && !(o.w0 & k); }
  bool ch_held(int ch) const { return ch_in(n, ch); }
  bool ch_pressed(int ch) const { return ch_in(n, ch) && !ch_in(o, ch); }
  bool ch_released(int ch) const { return !ch_in(n, ch) && ch_in(o, ch); }
  void press(uint32_t k) { n.w0 &= ~k; }
  void press_ch(int ch);

 private:
  bool ch_in(Keymap m, int ch) const;
};

// The speed the shuttle ring's field (0-14; 15 is the centre) asks for.
int UI_ShuttleSpeed(uint32_t field);

// Channels that have keys: the first 16 at most.
int UI_KeyedChannels(const StateDesc* sd);

// The monitor's pending mouse event (its mark 1): the button changes and
// the wheel. Read once per call; the command thread clears the mark.
struct PlayMouse {
  bool pending = false;
  bool left = false;
  bool right = false;
  int wheel = 0;
};
PlayMouse UI_TakeMouse(const MonDesc& m);

// The layout index in range, its window count and its first channel.
int UI_LayoutIdx(const MonDesc& m);
int UI_LayoutWindows(const MonDesc& m);
int UI_FirstLayoutCh(const MonDesc& m);

// The single-channel layout (index 0) on channel ch, or layout idx, applied
// at once; both keep the layout they leave as the monitor's previous one.
void UI_ShowSingleChannel(StateDesc* sd, int mon, int ch);
void UI_SetLayout(StateDesc* sd, int mon, int idx);

// Audio routing kind (route) on channel ch.
void UI_SetAudioRoute(StateDesc* sd, int route, int ch);
// Live or playback routing by the layout's window count on its first channel.
void UI_AudioByLayout(StateDesc* sd, int mon, bool playback);

// The display status the unit resumes with: playing flag, layout, first
// channel; Save also hands it to the event log.
void UI_SetDisplayStatus(StateDesc* sd, int playing, int layout, int ch);
void UI_SaveDisplayStatus(StateDesc* sd, int playing, int layout, int ch);

// Brand 249's log-in rule on leaving a state: with the password switch off
// the monitor keeps the highest privilege, else it is logged out.
void UI_LeaveLoginRule(StateDesc* sd, int mon);

// The English or configured-language text of message id, "" when none.
const char* UI_Msg(const StateDesc* sd, int id);

// Enters state next on the monitor: previous := current, current := next.
void UI_EnterState(MonDesc& m, const StateRoutine* next);
