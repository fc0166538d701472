// What runs on the stand-in DSP boards behind their devices: the version
// bytes in the information window, the encoder filling the record ring and
// the decoder consuming the board's playback slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ring_decoder.h"

struct SimDspEngineUpdate {
  int board = 0;
  bool encode = false;     // commands 9 and 11 both on
  int dec_mode = 0;        // command 10
  std::vector<uint8_t> map;  // ring descriptors, 24 bytes each
  uint8_t setup[28] = {};
  uint8_t rates[2][16] = {};  // command 15 per stream
  uint32_t func_mask = 0;
};

void SIM_DspEngineUpdate(const SimDspEngineUpdate& up);
// The board's devices are all closed: its output stops.
void SIM_DspEngineClosed(int board);
void SIM_DspEngineSetFuncMask(int board, uint32_t mask);
void SIM_DspEngineDecoderRestart(int board);
void SIM_DspEngineHold(int board, bool on);
// A frozen decoder stops freeing its slots, whatever decode mode it is given.
void SIM_DspEngineFreeze(int board, bool on);
SimDecCounters SIM_DspEngineDecCounters(int board);
// The audio-alarm slot (map kind 6) signalled: a slot in state 3 is taken,
// its bytes kept as the last feed, and it goes back to 0 -- unless held, so
// the host sees a busy slot and retries.
void SIM_DspEngineAudioSignal(int board);
void SIM_DspEngineAudioHold(int board, bool on);
// The bytes of the last feed taken and how many feeds were taken.
std::vector<uint8_t> SIM_DspEngineLastAudio(int board, uint64_t* takes);
void SIM_DspEngineStopAll();
std::vector<std::string> SIM_DspEngineCounters(int board);
