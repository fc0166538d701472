/*
 * Chooses the DSP channel set-up from model, chip count and board kind, and keeps it in one static
 * byte template. DVR_SetChannelTemplateFor brings the record-mode word into line with the choice,
 * writes it back to the configuration and rebuilds the template from zeros.
 * DVR_FillTemplateUnitBytes must come after it, as the rebuild would wipe the bytes it adds.
 */
#include "core/ch_template.h"

#include <cstring>

#include "board/spi_dsp.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"

namespace {

uint8_t g_tpl[kChTemplateSize];

constexpr uint32_t kModeBits = 0x300;      // bits 8-9: record mode
constexpr uint32_t kResBits = 3u << 18;    // bits 18-19: resolution
constexpr uint32_t kLayoutShift = 24;      // bits 24-27: record layout

bool ah8xx(const StateDesc* sd) { return sd->enc_kind == 3 || sd->enc_kind == 4; }

// The layout a model fixes by its chips; others keep theirs.
uint32_t layout_by_model(const StateDesc* sd, int chips, uint32_t l) {
  switch (sd->model_id) {
    case 8: return chips > 1 ? 6 : 5;
    // Two chips give 8 with up to 15 channels but 7 with 16; three or more give 8 for any channel
    // count.
    case 0x80: return (chips >= 2 && sd->total_chnr <= 15) || chips >= 3 ? 8 : 7;
    case 6: return chips > 1 ? 10 : 5;
    default: return l;
  }
}

}  // namespace

uint8_t* DVR_ChannelTemplate() { return g_tpl; }

int DVR_RecordModeIndex(uint32_t w) {
  const uint32_t m = w & kModeBits;
  // Both bits set (0x300) also gives 0, so the result always fits the three-entry code tables
  // below.
  return m == 0x100 ? 1 : m == 0x200 ? 2 : 0;
}

void DVR_SetChannelTemplate(StateDesc* sd) {
  int kinds[kSpiMaxBoards] = {};
  const int boards = SPI_ScanPciBoards(kinds);
  // With no board found the kind is 0, which selects the set-up for boards that are not kind 4.
  DVR_SetChannelTemplateFor(sd, {sd->TotalChips, boards > 0 ? kinds[0] : 0});
}

void DVR_SetChannelTemplateFor(StateDesc* sd, tChTemplateUnit unit) {
  if (!sd->pCfg) return;
  uint8_t* raw = sd->pCfg->raw;
  if (sd->test_mode && sd->total_chnr > 0)
    for (unsigned ch = 0; ch < 32; ++ch)
      if (uint8_t* cam = DVR_GetCamCfg(ch)) wr_be32(cam, 0, rd_be32(cam, 0) & ~(7u << 20));

  uint32_t w = rd_be32(raw, kCfgRecMode);
  uint32_t l = layout_by_model(sd, unit.chips, (w >> kLayoutShift) & 0xF);
  int res = 0, mult = 1, mode = 0;
  if ((w & kResBits) == 0x40000) res = 2;
  else if ((w & kResBits) == 0x80000) res = 1, mult = 2;

  if (unit.chips == 1) {
    mode = unit.dsp0_kind == 4 ? 3 : 0;
    // Except for brand 85, a layout that does not suit the single chip drops to 0 and is picked
    // again from the board kind: layout 2 on a kind 4 board becomes 4, with mode 3 and a doubled
    // multiplier.
    if (sd->brand_id != 85) {
      if (l == 2 || l == 4) l = 0;
      if ((l == 1 || l == 3) && mode == 3) l = 0;
    }
    if (l == 0) l = mode == 3 ? 4 : 1;
    switch (l) {
      case 1: mode = 0; break;
      case 3:
        mode = 2;
        // Layout 3 doubles the multiplier only when the resolution bits are clear; with 0x80000 it
        // keeps the 2 set above.
        if ((w & kResBits) == 0) mult *= 2;
        break;
      case 4: mode = 3, mult *= 2; break;
      default: mode = 1, mult *= 2;
    }
  } else if (unit.chips == 2) {
    // With two chips or more the layout is fixed at 2, overriding both the stored value and the
    // model's choice.
    l = 2, mode = 1, mult = 4;
    if (ah8xx(sd)) {
      w = (w & ~kModeBits) | 0x100;
      w &= ~kResBits;
      res = 0;
    }
  } else {
    w = (w & ~kModeBits) | 0x100;
    res = 0, l = 2, mode = 1, mult = 4;
    if (ah8xx(sd)) w &= ~kResBits;
  }
  w = (w & ~(0xFu << kLayoutShift)) | (l << kLayoutShift);
  wr_be32(raw, kCfgRecMode, w);

  // The pictures each chip records per slot: above 1, IP channels on
  // model 8 take the doubled rate back (the IP camera count's question).
  sd->frame_rate_mode = static_cast<int8_t>(mult);
  memset(g_tpl, 0, sizeof g_tpl);
  g_tpl[kTplChips] = static_cast<uint8_t>(unit.chips);
  g_tpl[kTplSetupMode] = static_cast<uint8_t>(mode);
  g_tpl[kTplVstd] = sd->vstd ? 1 : 0;
  g_tpl[kTplChannels] = static_cast<uint8_t>(sd->total_chnr);
  g_tpl[kTplMultiplier] = static_cast<uint8_t>(mult);
  memset(g_tpl + kTplResolution, res, 4);
  g_tpl[kTplFixed] = 2;
}

void DVR_FillTemplateUnitBytes(const StateDesc* sd) {
  static const uint8_t kCode[3] = {1, 0, 2}, kCodeSub2[3] = {4, 6, 3};
  const int m = sd->pCfg ? DVR_RecordModeIndex(rd_be32(sd->pCfg->raw, kCfgRecMode)) : 0;
  // The code moves up by 7 when vstd is set: subsystem 2 in record mode 2 gives 3, or 10 with
  // vstd.
  const int code = (sd->subsys == 2 ? kCodeSub2[m] : kCode[m]) + (sd->vstd ? 7 : 0);
  memset(g_tpl + kTplEncode, code, 4);
  wr_be32(g_tpl, kTplIpMask, sd->ipcam_mask);
  g_tpl[kTplDisplay] = sd->mon[0].disp_opt == 1 ? 1 : 0;
}
