// The key map: every input source (panel, remote, keyboards, front end,
// mouse toolbars, synthetic keys) is reduced to this one picture of the keys
// held at one moment. Active low: a pressed key clears its bit.
//
// Word 0 holds the named keys (bits 0-15) and the channel keys (16-31, only
// ever tested through StateDesc::chkey_mask). Word 1 holds flags and small
// fields; their released values are all ones. Where a map travels as one
// u64 (the key ring, the state routines) word 0 is the upper half, so a map
// prints as "w0:w1"; KM_ToU64/KM_FromU64 are the only conversions.
#pragma once

#include <cstdint>

struct Keymap {
  uint32_t w0;
  uint32_t w1;
  constexpr bool operator==(const Keymap&) const = default;
};

constexpr uint64_t KM_ToU64(Keymap k) { return uint64_t{k.w0} << 32 | k.w1; }
constexpr Keymap KM_FromU64(uint64_t v) { return {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

constexpr Keymap RELEASE_KEYMAP = {0xFFFFFFFFu, 0xFFFFFFFFu};
// A synthetic key-in: the command thread takes it as an idle tick.
constexpr Keymap FAKE_KEYIN_KEYMAP = {0u, 0u};

// Word 0: the named keys.
constexpr uint32_t kKeyEsc = 1u << 0;
constexpr uint32_t kKeyUp = 1u << 1;
constexpr uint32_t kKeyEnter = 1u << 2;
constexpr uint32_t kKeyLeft = 1u << 3;
constexpr uint32_t kKeyDown = 1u << 4;
constexpr uint32_t kKeyRight = 1u << 5;
constexpr uint32_t kKeyCopy = 1u << 6;
constexpr uint32_t kKeyDd = 1u << 7;
constexpr uint32_t kKeyDome = 1u << 8;
constexpr uint32_t kKeyMode = 1u << 9;
constexpr uint32_t kKeySeq = 1u << 10;
constexpr uint32_t kKeyMenu = 1u << 11;
constexpr uint32_t kKeyCall = 1u << 12;
constexpr uint32_t kKeyPb = 1u << 13;
constexpr uint32_t kKeyPause = 1u << 14;
constexpr uint32_t kKeyGoto = 1u << 15;

// Word 1: flags (0 = set) and fields (released value all ones).
constexpr uint32_t kKm1Lock = 1u << 31;
constexpr uint32_t kKm1Fake = 1u << 30;
constexpr uint32_t kKm1DialMask = 3u << 28;      // 0-2
constexpr int kKm1DialShift = 28;
constexpr uint32_t kKm1ShuttleMask = 0xFu << 24;  // 0-14
constexpr int kKm1ShuttleShift = 24;
constexpr uint32_t kKm1KbCode = 1u << 23;  // 0 in every map made from a keyboard code
constexpr uint32_t kKm1Toolbar = 1u << 21;  // 0: back to the monitor's stored layout
constexpr uint32_t kKm1Gui = 1u << 20;      // 0: the map came from the front end
constexpr uint32_t kKm1VirtMask = 0xFu << 16;  // 0-14
constexpr int kKm1VirtShift = 16;
constexpr uint32_t kKm1CharMask = 0xFFu << 8;  // keyboard character 33-156
constexpr int kKm1CharShift = 8;
constexpr uint32_t kKm1IrdaMask = 0xFFu;  // remote code 0-254

constexpr uint32_t KM_Dial(Keymap k) { return (k.w1 & kKm1DialMask) >> kKm1DialShift; }
constexpr uint32_t KM_Shuttle(Keymap k) { return (k.w1 & kKm1ShuttleMask) >> kKm1ShuttleShift; }
constexpr uint32_t KM_Virt(Keymap k) { return (k.w1 & kKm1VirtMask) >> kKm1VirtShift; }
constexpr uint32_t KM_Char(Keymap k) { return (k.w1 & kKm1CharMask) >> kKm1CharShift; }
constexpr uint32_t KM_Irda(Keymap k) { return k.w1 & kKm1IrdaMask; }

// The fixed channel-key masks: key n (1-8) is word 0 bit 23 + n, key n
// (9-16) bit 7 + n; no word-1 part. They fill StateDesc::chkey_mask.
constexpr Keymap KM_ChannelMask(int key) {
  return key >= 1 && key <= 8 ? Keymap{1u << (23 + key), 0}
         : key >= 9 && key <= 16 ? Keymap{1u << (7 + key), 0}
                                 : Keymap{0, 0};
}
