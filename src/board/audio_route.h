// Audio routing: one request (the 8-byte audio record) decides the codec's
// output, the FPGA's audio box and the DSP boards' audio mode together.
// Requests from the interface, web, playback, event and deterrent threads
// are applied one at a time under one mutex.
#pragma once

#include <cstdint>

#include "common/state/unit_records.h"

// Routing modes of tAudioState::route.
enum : uint8_t {
  kAudioLiveSingle = 0,
  kAudioLiveMulti = 1,
  kAudioPbSingle = 2,
  kAudioPbMulti = 3,
  kAudioPbBox = 4,
  kAudioDeterrent = 5,
  kAudioBoxTest = 6,
  kAudioIntercom = 7,
  kAudioRemote = 8,
  kAudioOff = 9,
};

// Applies *a (the caller names itself for the log); a non-zero flag makes
// the call do nothing. 0, or -1 for a null record.
int DVR_SetAudioState(const char* caller, int flag, const tAudioState* a);
// The same with the record of the published state descriptor.
int DVR_ApplyAudioState(const char* caller, int flag);
// The last applied record (zero until the first request).
tAudioState DVR_LastAudioState();
// Back to a zeroed last record (tests).
void DVR_ResetAudioState();
