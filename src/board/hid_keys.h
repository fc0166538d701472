// The system's key codes and the translation of Linux key codes into them.
// Printable keys are their ASCII codes; the named keys sit above 0x7F so the
// two never meet.
#pragma once

#include <array>
#include <cstdint>

enum : uint8_t {
  kKeyEsc = 0x80,
  kKeyBackspace = 0x81,
  kKeyEnter = 0x82,
  kKeyShift = 0x83,
  kKeyCapsLock = 0x84,
  kKeyNumLock = 0x85,
  kKeyCtrl = 0x86,
  kKeyAlt = 0x87,
  kKeyHome = 0x88,
  kKeyUp = 0x89,
  kKeyLeft = 0x8A,
  kKeyRight = 0x8B,
  kKeyEnd = 0x8C,
  kKeyDown = 0x8D,
  kKeyDelete = 0x8E,
  kKeyFake = 0x8F,
  kKeyDome = 0x90,
  kKeyCall = 0x91,
  kKeyMode = 0x92,
  kKeyPb = 0x93,
  kKeySeq = 0x94,
  kKeyPause = 0x95,
  kKeyMenu = 0x96,
  kKeySearch = 0x97,
  kKeyF9 = 0x98,
  kKeyF10 = 0x99,
  kKeyCopy = 0x9A,
  kKeyDd = 0x9B,
  kKeySysRq = 0x9C,
  kKeyRelease = 0x9D,
};

// Modifier flags of a device record.
enum : uint8_t {
  kHidFlagShift = 1u << 1,
  kHidFlagCaps = 1u << 2,
  kHidFlagNum = 1u << 3,
};

constexpr int kHidKeyRows = 224;  // Linux key codes 0-223
constexpr int kHidKeyColumns = 6;  // plain, SHIFT, CAPS LOCK, NUM LOCK, two unused
// kHidKeyTable[code][column]; 0 is no key.
using tHidKeyTable = std::array<std::array<uint8_t, kHidKeyColumns>, kHidKeyRows>;
extern const tHidKeyTable kHidKeyTable;

// The column the modifier flags select: the lowest set of SHIFT, CAPS LOCK,
// NUM LOCK, or the plain column.
int HID_KeyColumn(uint8_t flags);
// The system key for a Linux key code under the flags; 0 for no key.
uint8_t HID_TranslateKey(int code, uint8_t flags);

// Names a key script may use, ESC to RELEASE.
struct tHidKeyName {
  const char* name;
  uint8_t code;
};
extern const tHidKeyName kHidKeyNames[];
extern const int kHidKeyNameCount;
