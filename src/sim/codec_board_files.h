// The board files that announce the DSP boards and codec chips, written
// from the board settings of a root folder:
// - "/proc/bus/pci/devices": one "vk16_pci" line per DSP board ("dsp.boards",
//   kinds from "dsp.kinds", e.g. "3,4", default "dsp.kind" 3), device id
//   0x1107 + kind. Always written, empty without boards, so the host's list
//   never shows through.
// - AH8xx chips ("ah8xx.chips" encoders, "ah8xx.kind" 0 none, 3 AH840, 4
//   AH844): the folder "/proc/ah840" or "/proc/ah844" and placeholder files
//   "/dev/ah844ve%d" (and "/dev/ah844vd%d" for AH844), so no device node is
//   ever made.
#pragma once

#include <string>

int SIM_WriteCodecBoardFiles(const std::string& root);
