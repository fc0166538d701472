// Event display switching: after the actions of each event record, the
// monitors follow the events (a new event's channel full screen, the layout
// back when all have ended), the call monitor and the external box's spot
// outputs point at event channels, and the box's event output is driven.
// Monitors switch through synthetic keys handed to their state routine
// under the user-input lock, so the key loop never runs the same routine
// at the same time.
#pragma once

#include <cstdint>

struct StateDesc;
struct tEvtMasks;

// Key maps are active low, word 0 in the high half.
constexpr uint64_t kKeymapNone = ~uint64_t{0};
constexpr uint64_t kKeymapEsc = ~(uint64_t{1} << 32);
constexpr uint64_t kKeymapSeq = ~(uint64_t{1} << (32 + 10));
constexpr uint64_t kKeymapPause = ~(uint64_t{1} << (32 + 14));
constexpr uint64_t kKeymapFake = uint64_t{1} << 30;  // word 1 bit 30: clear on a generated map
// The channel key of ch (0-15) as a generated map; kKeymapNone for a channel
// without a key.
uint64_t EVT_ChKeyMap(const StateDesc* sd, int ch);

// Monitor mon's event full screen: m, a, s the current motion, alarm and
// speed masks, nm, na, ns the new ones; *last_ch the channel chosen last.
void EvtMainFullScreen(int mon, uint32_t m, uint32_t a, uint32_t s, uint32_t vloss, uint32_t nm,
                       uint32_t na, uint32_t ns, int* last_ch, StateDesc* sd);

// The display reactions of one record: monitors, call monitor, external box.
void EVT_Display(StateDesc* sd, const tEvtMasks& m);
// Forgets the last event channels and the call-monitor and spot event state.
void EVT_ResetDisplay();
