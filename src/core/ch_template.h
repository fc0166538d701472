// The DSP boards' channel set-up template and the record layout bits of the
// record-mode word, chosen by model and chip count right after the stored
// configuration passed its version check; the later start-up steps fill the
// record-path and unit bytes before the boards are opened.
#pragma once

#include <cstdint>

struct StateDesc;

constexpr int kChTemplateSize = 28;
// Byte offsets other steps fill.
enum : int {
  kTplChips = 0,
  kTplSetupMode = 2,
  kTplVstd = 3,
  kTplChannels = 4,
  kTplMultiplier = 7,
  kTplEncode = 8,      // four bytes
  kTplResolution = 12, // four bytes
  kTplRecPath = 16,    // two bytes
  kTplFixed = 18,      // {2, 0}
  kTplIpMask = 20,     // u32
  kTplDisplay = 24,
};

// The chip count the template is chosen by, and the kind of DSP board 0.
struct tChTemplateUnit {
  int chips;
  int dsp0_kind;
};

// Fills the template from the model, the chip count and the record-mode
// word (changing its layout and mode bits as the chips require).
void DVR_SetChannelTemplate(StateDesc* sd);
// The same with the unit given (tests).
void DVR_SetChannelTemplateFor(StateDesc* sd, tChTemplateUnit unit);
// The template as it stands (28 bytes).
uint8_t* DVR_ChannelTemplate();
// Record mode 0-2 from bits 8-9 of the record-mode word.
int DVR_RecordModeIndex(uint32_t rec_mode_word);
// The bytes known once the reserved DRAM is mapped: the encode codes, the
// IP channel mask and monitor 0's display option.
void DVR_FillTemplateUnitBytes(const StateDesc* sd);
