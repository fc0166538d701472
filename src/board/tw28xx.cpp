/*
 * Finds the video decoder chips on the I2C bus, loads their register tables and passes colour,
 * audio and codec settings on. tw28xx_init stops at the first family that answers, so at most one
 * of the three masks is non-zero; bit i of a mask stands for the i-th address of that family.
 * tw28xx_setup_std then writes the video standard and fills the map from system channel to chip
 * and chip channel. The colour setters need that map built first, while the audio and extra setups
 * go by mask alone. Table writes are retried; the setters send each value once.
 */
#include "board/tw28xx.h"

#include <algorithm>
#include <atomic>

#include "board/i2c_dev.h"
#include "board/tw28xx_tables.h"
#include "board/wm8971.h"
#include "common/debug_print.h"

namespace {

using tw_tables::Pairs;

constexpr int kTries = 7;
constexpr uint8_t kTwAddr[4] = {0x50, 0x52, 0x54, 0x56};
constexpr uint8_t kTw2804Addr[4] = {2, 4, 6, 8};

constexpr auto kTw2815Init = tw_tables::tw2815_init();
constexpr auto kTw2815Ntsc = tw_tables::tw2815_std(false);
constexpr auto kTw2815Pal = tw_tables::tw2815_std(true);
constexpr auto kTw2864Init = tw_tables::tw2864_init();
constexpr auto kTw2864Ntsc = tw_tables::tw2864_std(false);
constexpr auto kTw2864Pal = tw_tables::tw2864_std(true);
constexpr auto kTw2804Init = tw_tables::tw2804_init();
constexpr auto kTw2804Ntsc = tw_tables::tw2804_std(false);
constexpr auto kTw2804Pal = tw_tables::tw2804_std(true);

constexpr bool has(const auto& t, uint8_t reg, uint8_t val) {
  for (const tRegPair& p : t)
    if (p.reg == reg && p.val == val) return true;
  return false;
}
static_assert(kTw2815Ntsc[0].reg == 0x01 && kTw2815Ntsc[0].val == 0xC8);
static_assert(kTw2815Pal[0].reg == 0x01 && kTw2815Pal[0].val == 0x88);
static_assert(kTw2864Init[0].reg == 0xFB && kTw2864Init[0].val == 0x00 &&
              kTw2864Init[1].reg == 0xFC && kTw2864Init[1].val == 0xFF &&
              kTw2864Init[2].reg == 0x9E && kTw2864Init[2].val == 0x5A &&
              has(kTw2864Init, 0xCF, 0x43));
static_assert(kTw2864Ntsc[0].reg == 0x9C && kTw2864Ntsc[0].val == 0x50);
static_assert(kTw2864Pal[0].reg == 0x9C && kTw2864Pal[0].val == 0x40);
static_assert(has(kTw2804Ntsc, 0x01, 0xC4) && has(kTw2804Pal, 0x01, 0x84));
// A block holds 56 pairs, so index 56 is the first pair of the second block: register 64 + 0 =
// 0x40.
static_assert(kTw2804Init[56].reg == 0x40 && kTw2804Init[57].reg == 0x42 &&
              kTw2804Init[58].val == 0xD0);

// Each field is atomic by itself, but an address and its chip channel are two separate loads. They
// belong together only while no setup is rewriting the map.
struct Detected {
  std::atomic<uint8_t> mask[3];
  std::atomic<uint8_t> map_addr[16];
  std::atomic<uint8_t> map_ch[16];
};
Detected g;

uint8_t mask_of(TwFamily f) { return g.mask[static_cast<int>(f)].load(std::memory_order_relaxed); }

bool write_retry(uint8_t addr, uint8_t reg, uint8_t val) {
  for (int i = 0; i < kTries; ++i)
    if (DVR_SendI2CData(addr, reg, val) == 0) return true;
  return false;
}

// Writes a table to one chip; true when the chip took its first write. A
// first write that fails every try means the chip is absent and ends the
// table; later failures only leave the table short.
template <size_t N>
bool write_chip(uint8_t addr, const Pairs<N>& t, int reg62 = -1) {
  bool answered = false;
  for (const tRegPair& p : t) {
    // reg62 replaces the table's value for register 0x62 alone; at -1 the table is written as it
    // stands.
    const uint8_t v = (reg62 >= 0 && p.reg == 0x62) ? static_cast<uint8_t>(reg62) : p.val;
    if (write_retry(addr, p.reg, v)) {
      answered = true;
    } else if (!answered) {
      break;
    }
  }
  return answered;
}

template <size_t N>
void write_all(const uint8_t* addrs, uint8_t mask, const Pairs<N>& t) {
  for (int i = 0; i < 4; ++i)
    if (mask & (1 << i)) write_chip(addrs[i], t);
}

int detect_tw2815() {
  // Values by chip position. With four chips the last already gets 0x80 here. A lone chip has its
  // 0x40 replaced by 0xC0 below, and with two the second goes from 0x00 to 0x80.
  constexpr int kReg62[4] = {0x40, 0x00, 0x00, 0x80};
  uint8_t mask = 0;
  int channels = 0;
  for (int i = 0; i < 4; ++i) {
    if (write_chip(kTwAddr[i], kTw2815Init, kReg62[i])) {
      mask |= 1 << i;
      channels += 4;
    }
  }
  // The cascade's last chip closes the chain.
  if (channels == 4) write_retry(0x50, 0x62, 0xC0);
  if (channels == 8) write_retry(0x52, 0x62, 0x80);
  g.mask[0] = mask;
  COM_DBG("(Total2816Nr, total_ch) = (0x%02X, %d)\n", mask, channels);
  return channels;
}

int detect_tw2864() {
  uint8_t mask = 0;
  int channels = 0;
  for (int i = 0; i < 4; ++i) {
    if (write_chip(kTwAddr[i], kTw2864Init)) {
      mask |= 1 << i;
      channels += 4;
    }
  }
  // The init table sets 0xCF to 0x43 on each chip; the one picked by the channel count is changed
  // to 0x40. 4 channels pick 0x50, 8 pick 0x52, more pick 0x56.
  if (channels > 0) write_retry(channels == 4 ? 0x50 : channels == 8 ? 0x52 : 0x56, 0xCF, 0x40);
  g.mask[1] = mask;
  COM_DBG("(Total2864Nr, total_ch) = (0x%02X, %d)\n", mask, channels);
  return channels;
}

int detect_tw2804() {
  uint8_t mask = 0;
  int channels = 0;
  for (int i = 0; i < 4; ++i) {
    if (write_chip(kTw2804Addr[i], kTw2804Init)) {
      mask |= 1 << i;
      channels += 4;
    }
  }
  g.mask[2] = mask;
  return channels;
}

void map_set(int ch, uint8_t addr, int chip_ch) {
  g.map_addr[ch] = addr;
  g.map_ch[ch] = static_cast<uint8_t>(chip_ch);
}

int chips_in(uint8_t mask) { return __builtin_popcount(mask); }

// Channel map of the TW2815/16 and TW2864 (addresses a0-a3 = 0x50-0x56).
void map_tw28(TwFamily f, uint8_t mask, int model_id) {
  const uint8_t* a = kTwAddr;
  const int n = chips_in(mask);
  const bool rev = model_id == 32 && f == TwFamily::kTw2815;
  for (int k = 0; k < 4; ++k) {
    if (n == 1) {
      map_set(k, a[0], rev ? 3 - k : k);
    } else if (n == 2 && f == TwFamily::kTw2815 && (mask & 4)) {
      // This layout alternates 0x50 and 0x54: system channels 0 and 1 are channel 0 of each chip,
      // 2 and 3 are channel 1 of each.
      map_set(2 * k, a[0], k);
      map_set(2 * k + 1, a[2], k);
    } else if (n == 2 && rev) {
      map_set(2 * k, a[0], 3 - k);
      map_set(2 * k + 1, a[1], 3 - k);
    } else if (n == 2) {
      map_set(k, a[0], k);
      map_set(4 + k, a[1], k);
    } else if (n == 4) {
      for (int j = 0; j < 4; ++j) map_set(4 * j + k, a[j], k);
    }
  }
}

void map_tw2804(uint8_t mask, int model_id) {
  const int n = chips_in(mask);
  const bool rev = model_id == 32;
  for (int k = 0; k < 4; ++k) {
    if (n == 1) {
      map_set(k, 2, rev ? 3 - k : k);
    } else if (n == 2 && (mask & 4)) {
      map_set(2 * k, 2, k);
      map_set(2 * k + 1, 6, k);
    } else if (n == 2 && rev) {
      map_set(2 * k, 2, 3 - k);
      map_set(2 * k + 1, 4, 3 - k);
    } else if (n == 2) {
      map_set(k, 2, k);
      map_set(4 + k, 4, k);
    } else if (n == 4) {
      // With four chips, 2 and 6 alternate over channels 0-7, and 4 and 8 over channels 8-15.
      // Channel 11 comes from the last line with k 1: chip 8, its channel 1.
      map_set(2 * k, 2, k);
      map_set(2 * k + 1, 6, k);
      map_set(8 + 2 * k, 4, k);
      map_set(9 + 2 * k, 8, k);
    }
  }
}

// The values index kControls, so its rows must keep this order.
enum Control { kBrightness, kContrast, kSaturation, kHue };

// Register offsets of each control inside a chip channel block.
struct ControlRegs {
  uint8_t tw2864[2];  // second 0 when one register
  uint8_t tw2815;
  uint8_t tw2804;
};
constexpr ControlRegs kControls[4] = {
    {{0x01, 0}, 0x0A, 0x12},
    {{0x02, 0}, 0x09, 0x11},
    {{0x04, 0x05}, 0x08, 0x10},
    {{0x06, 0}, 0x07, 0x0F},
};

// Returns 0 whatever the bus answers. The register is the start of the channel block plus the
// control's offset. Blocks lie 16 registers apart, on the TW2804 64, so its contrast on chip
// channel 2 is 128 + 0x11 = 0x91.
int set_colour(Control c, int ch, int v) {
  if (ch < 0 || ch >= 16) return 0;
  const uint8_t addr = g.map_addr[ch], n = g.map_ch[ch];
  // Moves the neutral 0 to 128 and limits the ends: -200 gives 0, 200 gives 255.
  const uint8_t centred = static_cast<uint8_t>(std::clamp(v + 128, 0, 255));
  if (mask_of(TwFamily::kTw2864)) {
    // Brightness and hue are signed on this chip.
    const bool is_signed = c == kBrightness || c == kHue;
    // The signed value goes out as a two's complement byte: -1 is sent as 0xFF, and 200 is limited
    // to 127.
    const uint8_t val = is_signed ? static_cast<uint8_t>(static_cast<int8_t>(std::clamp(v, -128, 127)))
                                  : centred;
    for (uint8_t off : kControls[c].tw2864)
      if (off) DVR_SendI2CData(addr, 16 * n + off, val);
  } else if (mask_of(TwFamily::kTw2815)) {
    DVR_SendI2CData(addr, 16 * n + kControls[c].tw2815, centred);
  } else if (mask_of(TwFamily::kTw2804)) {
    DVR_SendI2CData(addr, 64 * n + kControls[c].tw2804, centred);
  }
  return 0;
}

}  // namespace

int tw28xx_init() {
  for (auto& m : g.mask) m = 0;
  for (int ch = 0; ch < 16; ++ch) map_set(ch, 0, 0);
  // Starting at 0xFF makes a read that stores nothing count as no TW2815, since only id 0 leads to
  // that family. The TW2864 uses the same addresses, so this read decides which table is tried
  // first.
  uint8_t id = 0xFF;
  DVR_ReadI2CData(0x50, 0xFF, &id);
  COM_DBG("I2C[0x%X] : (reg, val) = (0x%02X, 0x%02X)\n", 0x50, 0xFF, id);
  if (id == 0) {
    if (int ch = detect_tw2815(); ch > 0) return ch;
  } else {
    COM_DBG("Failed to find tw2815/tw2816\n");
  }
  if (int ch = detect_tw2864(); ch > 0) return ch;
  return detect_tw2804();
}

int tw28xx_setup_std(int pal, int model_id) {
  if (uint8_t m = mask_of(TwFamily::kTw2815)) {
    write_all(kTwAddr, m, pal ? kTw2815Pal : kTw2815Ntsc);
    map_tw28(TwFamily::kTw2815, m, model_id);
  } else if (uint8_t m = mask_of(TwFamily::kTw2864)) {
    write_all(kTwAddr, m, pal ? kTw2864Pal : kTw2864Ntsc);
    map_tw28(TwFamily::kTw2864, m, model_id);
  } else if (uint8_t m = mask_of(TwFamily::kTw2804)) {
    write_all(kTw2804Addr, m, pal ? kTw2804Pal : kTw2804Ntsc);
    map_tw2804(m, model_id);
  }
  return 0;
}

// Belongs after tw28xx_init, whose table would set 0x89 back to 0x10.
int tw2864_output_setup() {
  const uint8_t m = mask_of(TwFamily::kTw2864);
  for (int i = 0; i < 4; ++i)
    if (m & (1 << i))
      for (const tRegPair& p : tw_tables::kTw2864Output) write_retry(kTwAddr[i], p.reg, p.val);
  return 0;
}

int tw2864_check() { return mask_of(TwFamily::kTw2864) ? 0 : -1; }

int tw28xx_set_brightness(int ch, int v) { return set_colour(kBrightness, ch, v); }
int tw28xx_set_contrast(int ch, int v) { return set_colour(kContrast, ch, v); }
int tw28xx_set_saturation(int ch, int v) { return set_colour(kSaturation, ch, v); }
int tw28xx_set_hue(int ch, int v) { return set_colour(kHue, ch, v); }

int tw2815_set_audio(int mode, int ch) {
  if (mask_of(TwFamily::kTw2864)) return tw2864_set_audio(mode, ch);
  if (mode < 0 || mode > 2) {
    COM_DBG("Not defined mode(%d) - set as MUTE\n", mode);
    mode = 0;
  }
  if (mode == 1 && ch > 16) COM_DBG("ch = %d, error.\n", ch);
  const uint8_t m = mask_of(TwFamily::kTw2815);
  for (int i = 0; i < 4; ++i) {
    if (!(m & (1 << i))) continue;
    uint8_t cur = 0;
    DVR_ReadI2CData(kTwAddr[i], 0x71, &cur);
    // The upper three bits are kept; the low five select the source: 0-15 a channel, 16 playback,
    // 17 mute. From 0xA5, channel 3 gives 0xA3, playback 0xB0 and mute 0xB1.
    const uint8_t top = cur & 0xE0;
    if (mode == 1) {
      DVR_SendI2CData(kTwAddr[i], 0x71, top | (ch & 0x0F));
      DVR_SendI2CData(kTwAddr[i], 0x6D, 0);
    } else if (mode == 2) {
      DVR_SendI2CData(kTwAddr[i], 0x71, top + 16);
      DVR_SendI2CData(kTwAddr[i], 0x6D, 0);
    } else {
      DVR_SendI2CData(kTwAddr[i], 0x71, top + 17);
      DVR_SendI2CData(kTwAddr[i], 0x6D, 31);
    }
  }
  return 0;
}

int tw2864_set_audio(int mode, int ch) {
  if (mode < 0 || mode > 2) {
    COM_DBG("Not defined mode(%d) - set as MUTE\n", mode);
    mode = 0;
  }
  if (mode == 1 && ch > 16) {
    COM_DBG("ch = %d, error.\n", ch);
    return 0;
  }
  const uint8_t m = mask_of(TwFamily::kTw2864);
  for (int i = 0; i < 4; ++i) {
    if (!(m & (1 << i))) continue;
    uint8_t cur = 0;
    DVR_ReadI2CData(kTwAddr[i], 0xE0, &cur);
    const uint8_t top = cur & 0xE0;
    uint8_t v = 0x14;  // mute
    // Rotates within each group of four: channels 0, 1, 2, 3 give 3, 0, 1, 2, and channel 5 gives
    // 4 x 1 + 0 = 4.
    if (mode == 1) v = top | ((4 * (ch / 4) + (ch + 3) % 4) & 0x0F);
    // The playback number depends on the chips found: 16 for the first alone, 17 for the first
    // two, 19 for any other mask.
    if (mode == 2) v = top + (m == 1 ? 16 : m == 3 ? 17 : 19);
    DVR_SendI2CData(kTwAddr[i], 0xE0, v);
  }
  return 0;
}

// Belongs after tw28xx_init: its table writes 0x00 to all three registers. The standard tables
// leave them alone.
int tw2815_extra_setup() {
  constexpr tRegPair kExtra[3] = {{0x0D, 0x06}, {0x1D, 0x07}, {0x43, 0xD2}};
  const uint8_t m = mask_of(TwFamily::kTw2815);
  for (int i = 0; i < 4; ++i)
    if (m & (1 << i))
      for (const tRegPair& p : kExtra) write_retry(kTwAddr[i], p.reg, p.val);
  return 0;
}

uint8_t tw28xx_chip_mask(TwFamily f) { return mask_of(f); }

// The outputs stay untouched on -1. Before tw28xx_setup_std, a valid channel yields address 0 and
// chip channel 0 with result 0.
int tw28xx_channel(int ch, uint8_t* addr, uint8_t* chip_ch) {
  if (ch < 0 || ch >= 16 || !addr || !chip_ch) return -1;
  *addr = g.map_addr[ch];
  *chip_ch = g.map_ch[ch];
  return 0;
}

int wm8971_init() {
  for (const tRegPair& p : tw_tables::kWm8971Init) write_retry(kWm8971Addr, p.reg, p.val);
  // The table leaves register 16 at 0; this last step sets it to 16.
  return wm8971_write_reg16();
}

int wm8971_write_reg16() {
  DVR_SendI2CData(kWm8971Addr, 16, 16);
  return 0;
}

// a governs register 23 and b register 20. Non-zero writes 0, the value the init table leaves
// there; zero writes 255.
int wm8971_set_output_mute(int a, int b) {
  DVR_SendI2CData(kWm8971Addr, 20, b ? 0 : 255);
  DVR_SendI2CData(kWm8971Addr, 23, a ? 0 : 255);
  return 0;
}

// The init table writes neither register 14 nor 46, so wm8971_init alone does not choose an input.
int wm8971_select_input(int x) {
  DVR_SendI2CData(kWm8971Addr, 14, x ? 95 : 66);
  DVR_SendI2CData(kWm8971Addr, 46, x ? 240 : 192);
  return 0;
}
