// The words the RAID controller's firmware fixes: signatures, wake steps, the
// checksum's seed and polynomial, the two whitening functions and the image
// tag. The firmware we build against (the stand-in board's controller) uses
// these; a real controller needs its own true values put here, nowhere else.
#pragma once

#include <cstdint>

namespace jmb {

constexpr uint32_t kCmdSignature = 0x3933424Au;   // command sectors, until JMB_SetCmdSignature
constexpr uint32_t kWakeSignature = 0x454B4157u;  // wake sectors
constexpr uint32_t kWakeStep[4] = {0x10A5C300u, 0x21B4D211u, 0x32C3E122u, 0x43D2F033u};
// What a big-endian host stores as each wake sector's checksum instead of computing it.
constexpr uint32_t kWakeChecksumBE[4] = {0x5A0F1E2Du, 0x6B1E2F3Cu, 0x7C2D3E4Bu, 0x8D3C4F5Au};
constexpr uint32_t kCrcSeed = 0x52C1D3E7u;
constexpr uint32_t kCrcPolynomial = 0x04C11DB7u;
constexpr uint16_t kFirmwareImageTag = 0x4A46u;  // firmware images begin with it, little-endian

inline uint32_t Rotl(uint32_t v, int n) { return v << n | v >> (32 - n); }

// The mask XORed into a sector word: a fixed linear function of the running value.
inline uint32_t WhitenMask(uint32_t r) { return r ^ Rotl(r, 7) ^ (r >> 3) ^ Rotl(r, 19); }

// The running value's next state: a Galois shift of itself alone, so the
// data never enters it and the transform undoes itself.
inline uint32_t WhitenStep(uint32_t r) { return (r << 1) ^ ((r & 0x80000000u) ? 0x1EDC6F41u : 0u); }

}  // namespace jmb
