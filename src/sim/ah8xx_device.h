// The stand-in AH840/AH844 chips: encoder devices "/dev/ah844ve%d" and
// decoder devices "/dev/ah844vd%d", n below "ah8xx.chips" (decoders only
// when "ah8xx.kind" is 4); other numbers answer ENODEV.
//
// Contract:
// - Every request is kept in a trace {device, word, argument bytes},
//   readable with SIM_Ah8xxTrace and on the control socket ("ah8xx trace").
// - The information requests read the eight-word ring description
//   (big-endian) and leave the block unchanged.
// - "ah8xx failctl <id>" fails S_CTRL of that control id with EIO.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

int SIM_RegisterAh8xxChips();
void SIM_Ah8xxReset();

struct SimAhRequest {
  bool dec;
  int unit;
  uint32_t word;
  std::vector<uint8_t> arg;
};
std::vector<SimAhRequest> SIM_Ah8xxTrace();
void SIM_Ah8xxFailCtrl(uint32_t id);  // 0: none
