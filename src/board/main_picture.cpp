// Picture settings of the CH7026, the HDMI device's set-up, the saved output
// choice in the EEPROM and the DDR test notice.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "board/board_up_ops.h"
#include "board/i2c_access.h"
#include "board/i2c_dev.h"
#include "board/main_output.h"
#include "board/main_board_requests.h"
#include "board/tw28xx_tables.h"
#include "common/debug_print.h"
#include "common/state/core_words.h"

namespace {

// Above kI2CFailLimit, so a device that keeps failing its transfers is switched off before the
// attempts run out.
constexpr int kHdmiAttempts = 258;
constexpr int kEepromAttempts = 257;

// Written in this order: the device takes its pages (0x04) before the values.
constexpr tRegPair kHdmiTable[22] = {
    {0x04, 0x1F}, {0x0B, 0xF7}, {0xC1, 0x00}, {0xC0, 0x00}, {0xC6, 0x03}, {0xC9, 0x03},
    {0xCA, 0x03}, {0xCD, 0x03}, {0xCE, 0x03}, {0xD0, 0x03}, {0x04, 0x14}, {0xF3, 0x00},
    {0xF4, 0x00}, {0x04, 0x00}, {0x62, 0x19}, {0x61, 0x00}, {0x0F, 0x01}, {0x58, 0x00},
    {0x59, 0x08}, {0x5A, 0x00}, {0x5B, 0x00}, {0x0F, 0x00},
};

// One picture register and its conversion: value * scale + offset, limited to 0..max, then or_bits
// added. Saturation 10 gives 10 * 2 + 64 = 84; contrast 0 gives 64 | 0x80 = 0xC0.
struct Setting {
  uint8_t reg;
  int scale, offset, max;
  uint8_t or_bits;
  std::atomic<int> last;  // the value last written, -1 before any
};
Setting g_saturation{47, 2, 64, 127, 0, -1};
Setting g_hue{46, 2, 64, 127, 0, -1};
Setting g_contrast{48, 2, 64, 127, 0x80, -1};
Setting g_brightness{49, 4, 128, 255, 0, -1};

// Shared by the four public setters. It returns the register value, not the caller's value, and 0
// when nothing was sent because of the monitor or an empty history.
int set_picture(Setting& s, int mon, int value, int keep) {
  if (mon != 0) {
    COM_DBG("Mon%02d not supported\n", mon);
    return 0;
  }
  int v;
  if (keep) {
    // The stored value is already scaled and has its or_bits, so it goes out unchanged.
    v = s.last.load(std::memory_order_relaxed);
    if (v < 0) return 0;  // nothing written yet
  } else {
    v = std::clamp(value * s.scale + s.offset, 0, s.max) | s.or_bits;
  }
  DVR_SendI2CData(kCh7026Addr, s.reg, static_cast<uint8_t>(v));
  // Stored whether or not the write went through, so a later call with keep sends it again.
  s.last.store(v, std::memory_order_relaxed);
  COM_DBG("Mon%02d : val = 0x%X\n", mon, v);
  return v;
}

}  // namespace

int DVR_SetMainSaturate(int mon, int value, int keep) { return set_picture(g_saturation, mon, value, keep); }
int DVR_SetMainHue(int mon, int value, int keep) { return set_picture(g_hue, mon, value, keep); }
int DVR_SetMainContrast(int mon, int value, int keep) { return set_picture(g_contrast, mon, value, keep); }
int DVR_SetMainBrightness(int mon, int value, int keep) {
  return set_picture(g_brightness, mon, value, keep);
}

int DVR_SetMain1HDMI(int mode) {
  if (mode == 1) {
    COM_DBG("mode[%d] not implement yet\n", mode);
    return 0;
  }
  int failed = 0;
  for (const tRegPair& p : kHdmiTable) {
    // The count restarts for each pair, so the result is 0 after a full table and 258 when a pair
    // was given up.
    failed = 0;
    while (failed < kHdmiAttempts && DVR_SendI2CData(kHdmiAddr, p.reg, p.val) != 0) ++failed;
    if (failed == kHdmiAttempts) break;  // the device is not answering
  }
  return failed;
}

int DVR_SaveMain1OutCfgInEeprom(int vga) {
  // Both choices fill the same four bytes, so a new save fully replaces the old text.
  const uint8_t bytes[4] = {uint8_t(vga ? 'v' : 'b'), uint8_t(vga ? 'g' : 'n'),
                            uint8_t(vga ? 'a' : 'c'), 0};
  for (int i = 0; i < kEepromAttempts; ++i)
    if (DVR_SendI2CMultiData(kI2CEepromAddr, kEepromOutCfgOffset, 4, bytes) == 0) return 0;
  COM_DBG("save fail : vga = %d\n", vga);
  return -1;
}

void DVR_ShowDdrTestResult(int mhz, const char* result) {
  char text[128];
  // A null result prints as empty text, and snprintf cuts a long one to fit the buffer.
  snprintf(text, sizeof(text), "DDR %d MHz Test : %s\nSystem Rebooting", mhz, result ? result : "");
  BOARD_UpOps()->OsdShowMessageBox(0, 1, 0, 0, 0, text);
  BOARD_UpOps()->ProgExitRoutine(kExitTypeReboot, 9);
}
