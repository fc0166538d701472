/*
 * Answers small questions from the live configuration block and the state descriptor, and keeps
 * two output bytes of its own. The record getters return pointers into the block itself, so a
 * write through them changes the configuration in place. The output bytes are atomics updated bit
 * by bit, which lets several threads set different bits without losing one another's changes.
 */
#include "core/config_accessors.h"

#include <atomic>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/model_traits.h"
#include "core/board_ops.h"
#include "common/state/state_desc.h"

namespace {

// Changed from the command, event and record threads: each update is one
// atomic read-modify-write.
std::atomic<uint8_t> g_disk_alarm{0};
std::atomic<uint8_t> g_ext_output{0};

const uint8_t* cfg() { return DVR_GetStateDesc()->pCfg->raw; }

int set_bit(int bit, bool on) {
  uint8_t mask = static_cast<uint8_t>(1u << bit);
  uint8_t old = on ? g_disk_alarm.fetch_or(mask) : g_disk_alarm.fetch_and(static_cast<uint8_t>(~mask));
  // The value from before the update tells whether this call made the change, so of two threads
  // setting the same bit only one gets 1.
  return ((old & mask) != 0) != on ? 1 : 0;
}

}  // namespace

uint8_t* DVR_GetCamCfg(unsigned ch) {
  uint8_t* raw = DVR_GetStateDesc()->pCfg->raw;
  return ch < kCfgChannels ? raw + CFG_CamRecOff(static_cast<int>(ch)) : nullptr;
}

// Returns the start of the shared table, not the channel's own place in it: channels 0 and 15 get
// the same pointer.
uint8_t* DVR_GetChKeyMaskTable(unsigned ch) {
  uint8_t* raw = DVR_GetStateDesc()->pCfg->raw;
  if (ch < 16) return raw + kCfgKeyMaskLow;
  return ch < kCfgChannels ? raw + kCfgKeyMaskHigh : nullptr;
}

uint8_t* DVR_GetCamRecCfg(unsigned cam) {
  uint8_t* raw = DVR_GetStateDesc()->pCfg->raw;
  return cam < kCfgChannels ? raw + CFG_RecSetOff(static_cast<int>(cam)) : nullptr;
}

int DVR_IsLangChinese() { return rd_u8(cfg(), kCfgLanguage) == 1 ? 1 : 0; }

int DVR_GetDiskFullState() { return RecDiskFull.load(); }

int DVR_GetAnalogChNum() {
  const StateDesc* sd = DVR_GetStateDesc();
  return sd->total_chnr - sd->total_ipcam;
}

int DVR_GetIPCamChNum() {
  const StateDesc* sd = DVR_GetStateDesc();
  return sd->total_ipcam - sd->disabled_chnr;
}

int DVR_GetBrandId() { return static_cast<int>(DVR_GetStateDesc()->brand_id & 0xFF); }

int DVR_GetWebPbSlotNum() {
  const StateDesc* sd = DVR_GetStateDesc();
  int brand = DVR_GetBrandId();
  // Brand is tested before model traits, so a brand rule wins when both apply.
  if (brand == 250) return sd->total_chnr;
  if (brand == 14) return 8;
  if (MODEL_Has(sd->model_id, kModelWebPb5)) return 5;
  if (MODEL_Has(sd->model_id, kModelWebPbByChips))
    return (sd->TotalChips < 2 || sd->cpu_speed > 399) ? 4 : 3;
  return 4;
}

// Privilege entry 0 says who may see the covert cameras.
int DVR_CovertProtected() {
  const auto* priv = reinterpret_cast<const tPrivEntry*>(cfg() + kCfgPrivs);
  // Both are needed: bit 0 of the password byte and at least one of the upper four flag bits.
  return (rd_u8(cfg(), kCfgPassword) & 1) && (priv->flags & 0xF0) ? 1 : 0;
}

// Also 0 when protection is off, so a caller must ask DVR_CovertProtected to tell "open to
// everyone" from "not allowed".
int DVR_CovertAuthorized(int mon) {
  if (mon < 0 || mon >= kMaxMonitors || !DVR_CovertProtected()) return 0;
  const auto* priv = reinterpret_cast<const tPrivEntry*>(cfg() + kCfgPrivs);
  // Read as signed, so a stored 0xFF is level -1 and is met by an auth_level of 0.
  int level = static_cast<int8_t>(priv->adv_level);
  return DVR_GetStateDesc()->mon[mon].auth_level >= level ? 1 : 0;
}

int DVR_SetDiskAlarmState(int code, int value) {
  int brand = DVR_GetBrandId();
  if (BRAND_Has(static_cast<uint32_t>(brand), kBrandDiskAlarms)) {
    switch (code) {
      case 64: return set_bit(1, value != 0);
      case 128: return set_bit(2, value != 0);
      case 512: return set_bit(4, value != 0);
      // This code works the other way round: 2 and 3 clear the bit, any other value sets it.
      case 256: return set_bit(3, !(value == 2 || value == 3));
      default: return -1;
    }
  }
  if (brand == 6 && code == 512) set_bit(5, value != 0);
  return -1;
}

uint8_t DVR_GetDiskAlarmBits() { return g_disk_alarm.load(); }

void DVR_SetExtIOOutput(uint32_t event_type, int on) {
  if (!CORE_BoardOps()->fpga_ext_audio_box_present()) return;
  for (int n = 0; n < kCfgExtIOOutputs; ++n) {
    // The search goes on after a match, because several outputs may be assigned to the same event.
    if (rd_be32(cfg(), kCfgExtIOEvent + 4 * n) != event_type) continue;
    uint8_t mask = static_cast<uint8_t>(1u << n);
    // The fetch returns the old byte, so the mask is applied once more to get the new one: 0x05
    // with output 1 switched on gives 0x07.
    uint8_t now = on ? (g_ext_output.fetch_or(mask) | mask)
                     : (g_ext_output.fetch_and(static_cast<uint8_t>(~mask)) & ~mask);
    CORE_BoardOps()->fpga_set_ext_output(now);
  }
}

uint8_t DVR_GetExtIOOutput() { return g_ext_output.load(); }
