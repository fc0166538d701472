// Register tables of the TW28xx video decoders and the WM8971 audio codec,
// as (register, value) pairs written in order. The chips have four identical
// channel blocks, so most tables are one block laid out four times; values
// are the chips' data-sheet settings for this board.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct tRegPair {
  uint8_t reg, val;
};

namespace tw_tables {

template <size_t N>
using Pairs = std::array<tRegPair, N>;

// One channel block of the TW2815/16 (registers 0xn0-0xnF).
constexpr uint8_t kTw2815Ch[16] = {0x00, 0xC8, 0x20, 0xD0, 0x06, 0xF0, 0x08, 0x80,
                                   0x80, 0x80, 0x80, 0x02, 0x06, 0x00, 0x11, 0x00};
// Global registers 0x40-0x6E; 0x62 (cascade) is replaced per chip.
constexpr uint8_t kTw2815Glob[47] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x88, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

constexpr Pairs<111> tw2815_init() {
  Pairs<111> t{};
  size_t k = 0;
  for (int n = 0; n < 4; ++n)
    for (int r = 0; r < 16; ++r) t[k++] = {uint8_t(16 * n + r), kTw2815Ch[r]};
  for (int r = 0; r < 47; ++r) t[k++] = {uint8_t(0x40 + r), kTw2815Glob[r]};
  return t;
}

// Registers 0xn1, 0xn2, 0xn4, 0xn5, 0xn6, 0xnB of each channel.
constexpr Pairs<24> tw2815_std(bool pal) {
  constexpr uint8_t regs[6] = {0x1, 0x2, 0x4, 0x5, 0x6, 0xB};
  const uint8_t ntsc[6] = {0xC8, 0x20, 0x06, 0xF0, 0x08, 0x02};
  const uint8_t pal_v[6] = {0x88, 0x20, 0x0A, 0x20, 0x0C, 0x02};
  Pairs<24> t{};
  for (int n = 0; n < 4; ++n)
    for (int i = 0; i < 6; ++i) t[6 * n + i] = {uint8_t(16 * n + regs[i]), pal ? pal_v[i] : ntsc[i]};
  return t;
}

// One channel block of the TW2864 (registers 0xn0-0xnF).
constexpr uint8_t kTw2864Ch[16] = {0x00, 0x00, 0x64, 0x11, 0x80, 0x80, 0x00, 0x02,
                                   0x12, 0xF0, 0x0C, 0xD0, 0x00, 0x00, 0x07, 0x7F};

constexpr Pairs<135> tw2864_init() {
  Pairs<135> t{};
  size_t k = 0;
  t[k++] = {0xFB, 0x00};
  t[k++] = {0xFC, 0xFF};
  t[k++] = {0x9E, 0x5A};
  for (int n = 0; n < 4; ++n)
    for (int r = 0; r < 16; ++r) t[k++] = {uint8_t(16 * n + r), kTw2864Ch[r]};
  for (int r = 0x80; r <= 0xC3; ++r)
    if (r != 0x9E) t[k++] = {uint8_t(r), uint8_t(r == 0xA0 || r == 0xA1 ? 0x00 : 0x10)};
  t[k++] = {0xCF, 0x43};
  return t;
}

constexpr Pairs<71> tw2864_std(bool pal) {
  Pairs<71> t{};
  size_t k = 0;
  t[k++] = {0x9C, uint8_t(pal ? 0x40 : 0x50)};
  for (int n = 0; n < 4; ++n)
    for (int r = 0; r < 16; ++r) {
      uint8_t v = kTw2864Ch[r];
      if (r == 0x0E) v = pal ? 0x01 : 0x00;  // standard select
      if (r == 0x09) v = pal ? 0x20 : 0xF0;  // vertical active
      t[k++] = {uint8_t(16 * n + r), v};
    }
  constexpr uint8_t glob[6] = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46};
  for (uint8_t r : glob) t[k++] = {r, uint8_t(pal ? 0x11 : 0x00)};
  return t;
}

// TW2804: four blocks of 56 pairs over 0xn0-0xn37 (n = 0x00, 0x40, 0x80, 0xC0).
constexpr Pairs<224> tw2804_init() {
  Pairs<224> t{};
  size_t k = 0;
  for (int n = 0; n < 4; ++n) {
    const int b = 64 * n;
    t[k++] = {uint8_t(b + 0x00), 0x00};
    t[k++] = {uint8_t(b + 0x02), 0x2F};
    t[k++] = {uint8_t(b + 0x04), 0xD0};
    for (int r = 0; r < 0x38; ++r) {
      if (r == 0x00 || r == 0x02 || r == 0x04) continue;
      uint8_t v = 0x00;
      if (r >= 0x0F && r <= 0x12) v = 0x80;  // hue, saturation, contrast, brightness neutral
      if (r == 0x01) v = 0xC4;
      t[k++] = {uint8_t(b + r), v};
    }
  }
  return t;
}

constexpr Pairs<32> tw2804_std(bool pal) {
  constexpr uint8_t regs[8] = {0x01, 0x03, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
  const uint8_t ntsc[8] = {0xC4, 0x80, 0x20, 0xF0, 0x0F, 0x00, 0x07, 0x00};
  const uint8_t pal_v[8] = {0x84, 0x80, 0x18, 0x20, 0x12, 0x00, 0x17, 0x00};
  Pairs<32> t{};
  for (int n = 0; n < 4; ++n)
    for (int i = 0; i < 8; ++i) t[8 * n + i] = {uint8_t(64 * n + regs[i]), pal ? pal_v[i] : ntsc[i]};
  return t;
}

constexpr Pairs<5> kTw2864Output = {{{0x89, 0x01}, {0xCA, 0x05}, {0xCC, 0x04}, {0xCD, 0x0E},
                                     {0xFA, 0x40}}};

// WM8971 at 0x34: reset, power, clocking, mixers and volumes.
constexpr Pairs<37> kWm8971Init = {{
    {15, 0x00}, {25, 0xFC}, {26, 0xF8}, {7, 0x02},  {8, 0x00},  {5, 0x00},  {0, 0x17},
    {1, 0x17},  {2, 0x79},  {3, 0x79},  {10, 0xFF}, {11, 0xFF}, {12, 0x0F}, {13, 0x0F},
    {16, 0x00}, {17, 0x7B}, {18, 0x00}, {19, 0x32}, {20, 0x00}, {21, 0xC3}, {22, 0xC3},
    {23, 0x00}, {24, 0x00}, {31, 0x00}, {32, 0x00}, {33, 0x00}, {34, 0x50}, {35, 0x50},
    {36, 0x50}, {37, 0x50}, {38, 0x50}, {39, 0x50}, {40, 0x79}, {41, 0x79}, {42, 0x79},
    {43, 0x00}, {44, 0x00},
}};

}  // namespace tw_tables
