// What runs on the stand-in AH8xx chips behind their devices: encoder chip n
// fills the record ring of the ring description with channels 4n to 4n + 3;
// AH844 decoder chip d consumes the playback slots of its description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ring_decoder.h"

// Chips the board has room for; "ah8xx.chips" says how many are fitted.
constexpr int kSimAhChips = 4;

// Acts on one request of an encoder (dec false) or decoder device; the
// request's result, or 1 when the request is only kept.
int SIM_AhEngineRequest(bool dec, int unit, uint32_t word, uint8_t* arg);
// The unit's last device closed: its output stops.
void SIM_AhEngineClosed(bool dec, int unit);
// Holds encoder chip n's output (a stalled chip).
void SIM_AhEngineHold(int unit, bool on);
// A frozen decoder chip stops freeing its slots, whatever play mode it is given.
void SIM_AhEngineFreeze(int unit, bool on);
SimDecCounters SIM_AhEngineDecCounters(int unit);
// Stops and joins every chip's threads and forgets their state.
void SIM_AhEngineStopAll();
std::vector<std::string> SIM_AhEngineCounters();
// Where the encoder chips read the record read position (the control
// block's physical address, from the ring description); 0 before one.
uint32_t SIM_AhEngineShareBlock();
