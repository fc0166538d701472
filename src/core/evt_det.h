// Event detection: the one thread that turns changes between event-state
// records into actions (schedule refresh, relays, alarm hub, clips, mail,
// dial-out, network alerts, status LED) and then into display reactions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/state/unit_records.h"

struct StateDesc;

// The masks of one cycle, derived from the current and previous records.
struct tEvtMasks {
  tEvtState cur, prev;
  uint32_t motion, blockout;  // effective: bit 23 picks block-out over motion
  uint32_t new_alarm, new_motion, new_vloss, new_speed, new_block;
  uint32_t end_alarm, end_motion, end_vloss, end_speed, end_block;
  uint16_t new_exc[32], end_exc[32];
  bool vloss_changed;
};

void EVT_DeriveMasks(const tEvtState& cur, const tEvtState& prev, uint32_t last_vloss,
                     int chnr, tEvtMasks* m);

// The 104-byte alert body: time text, little-endian time and masks,
// big-endian exception masks of channels 0-17.
constexpr size_t kEvtAlertBody = 104;
void EVT_AlertBody(uint8_t out[kEvtAlertBody], uint32_t t, uint32_t alarm, uint32_t vloss,
                   uint32_t motion, uint32_t speed, uint32_t block, const uint16_t* exc,
                   int vchnr);

// Thread body; its argument is the descriptor. Leaves once ProgExit is set.
void* EvtDetThread(void* sd);
// Starts and joins the thread: 0, or -1 when it did not start (logged); the
// join does nothing for a thread that is not running.
int DVR_CreateEvtDetThread(StateDesc* sd);
void DVR_JoinEvtDetThread();
