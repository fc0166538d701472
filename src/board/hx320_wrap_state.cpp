// Neighbours of the main board wrappers: event-state forwards, brand
// checks, the watchdog kick, the time words a clock change voids and the
// factory record-schedule test.
#include <mutex>

#include "board/board_evt.h"
#include "board/fpga.h"
#include "board/hx320_wrap.h"
#include "board/main_up_ops.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"

namespace {

constexpr uint32_t kBrand220 = 220;
std::mutex g_link_mutex;  // the link mask is read and changed by several clients

}  // namespace

int DVR_SetTextEvent(int ch, int word, int on) {
  // A channel the unit does not have is ignored and reported as 0, not as an error.
  if (ch < 0 || ch >= DVR_GetStateDesc()->total_chnr) return 0;
  return DVR_SetTextEventBit(ch, word, on);
}

int DVR_SetIpcamLink(int ch, int lost) {
  if (ch < 0 || ch >= kMaxChannels) return -1;
  StateDesc* sd = DVR_GetStateDesc();
  {
    std::lock_guard<std::mutex> lk(g_link_mutex);
    // Only this channel's bit changes: with mask 0x5, channel 2 (bit 0x4) coming back leaves 0x1.
    // The lock covers the whole read and write, so updates for two channels cannot undo each
    // other, and it is released before the event call.
    const uint32_t bit = 1u << ch;
    sd->ipcam_vloss_mask = lost ? (sd->ipcam_vloss_mask | bit) : (sd->ipcam_vloss_mask & ~bit);
  }
  return DVR_SetIpcamLinkBit(ch, lost);
}

int DVR_SetIpcamEvent(int ch) { return DVR_SetIpcamEventBit(ch); }

int DVR_IsNotBrand220() { return DVR_GetStateDesc()->brand_id != kBrand220 ? 1 : 0; }

// Acts on brand 220 only; for other brands the mask is dropped and the result is still 0.
int DVR_SetCamBlockOut(uint32_t mask) {
  if (DVR_GetStateDesc()->brand_id == kBrand220) DVR_SetBlockOutBits(mask);
  return 0;
}

int DVR_KickWatchdog() { return fpga_kick_watchdog(); }

int DVR_PrepareBurn(int) { return 0; }

int DVR_ClearRecTimeState() {
  tMainUpOps* up = MAIN_UpOps();
  up->PB_ClearLastFrame();
  RecLiveTime.store(0);
  const int slots = up->DVR_GetWebPbSlotNum();
  for (int s = 0; s < slots; ++s) up->WebPb_ClearTimeWords(s);
  return 0;
}

int DVR_GetDataKeepDays() {
  const StateDesc* sd = DVR_GetStateDesc();
  return sd->pCfg ? CFG_LifetimeDays(rd_be16(sd->pCfg->raw, kCfgLifetime)) : 0;
}

// The answer for "no" is -1, which counts as true in a condition, so callers must compare with 1.
// A missing configuration also gives -1.
int DVR_IsDefaultRecSched(StateDesc* sd) {
  if (!sd || !sd->pCfg) return -1;
  const uint8_t* raw = sd->pCfg->raw;
  struct Preset {
    size_t off;
    uint32_t want;
  };
  // The night start is compared with the stored day end, which has already been checked, so both
  // must be 64800.
  const Preset kPreset[] = {
      {kCfgWeekendStart, 151200}, {kCfgWeekendEnd, 367200}, {kCfgDayStart, 21600},
      {kCfgDayEnd, 64800},  {kCfgNightStart, rd_be32(raw, kCfgDayEnd)}, {kCfgNightEnd, 21600},
  };
  for (const Preset& p : kPreset)
    if (rd_be32(raw, p.off) != p.want) return -1;
  constexpr uint32_t kSchedBits = 0x1000 | 0x2000 | 0x4000;
  // All three bits must be set: 0x3000 alone gives -1, while other bits of the word do not matter.
  return (rd_be32(raw, kCfgRecMode) & kSchedBits) == kSchedBits ? 1 : -1;
}
