/*
 * Builds a table at compile time that turns a Linux key code and modifier flags into one system
 * key byte, and answers lookups in it. build() starts from zeros and fills rows through three
 * helpers that differ in how they treat the modifier columns, so a cell nobody sets stays "no
 * key". At run time HID_TranslateKey checks the code, lets HID_KeyColumn pick the column and reads
 * one cell. The name list at the end is separate from the table and shares only the key codes with
 * it.
 */
#include "board/hid_keys.h"

namespace {

using Table = tHidKeyTable;

constexpr void all4(Table& t, int code, uint8_t key) {
  for (int c = 0; c < 4; ++c) t[code][c] = key;
}

// plain / SHIFT; CAPS LOCK and NUM LOCK take the plain character.
constexpr void pair(Table& t, int code, char plain, char shifted) {
  t[code][0] = static_cast<uint8_t>(plain);
  t[code][1] = static_cast<uint8_t>(shifted);
  t[code][2] = static_cast<uint8_t>(plain);
  t[code][3] = static_cast<uint8_t>(plain);
}

// Gives the letters of row to consecutive codes from first on. They must be 'a' to 'z', since the
// capital comes from arithmetic: 'q' 0x71 - 0x61 + 0x41 = 'Q' 0x51.
constexpr void letters(Table& t, int first, const char* row) {
  for (int i = 0; row[i]; ++i) {
    const uint8_t lower = static_cast<uint8_t>(row[i]);
    const uint8_t upper = static_cast<uint8_t>(row[i] - 'a' + 'A');
    t[first + i][0] = lower;
    t[first + i][1] = upper;
    t[first + i][2] = upper;
    t[first + i][3] = lower;
  }
}

constexpr Table build() {
  Table t{};
  const char plain[] = "1234567890-=";
  const char shifted[] = "!@#$%^&*()_+";
  // The two strings run in step over codes 2 to 13: i = 9 puts '0' and ')' at code 11.
  for (int i = 0; i < 12; ++i) pair(t, 2 + i, plain[i], shifted[i]);
  letters(t, 16, "qwertyuiop");
  letters(t, 30, "asdfghjkl");
  letters(t, 44, "zxcvbnm");
  pair(t, 26, '[', '{');
  pair(t, 27, ']', '}');
  pair(t, 39, ':', ';');
  pair(t, 40, '\'', '"');
  pair(t, 41, '`', '~');
  pair(t, 43, '\\', '|');
  pair(t, 51, ',', '<');
  pair(t, 52, '.', '>');
  pair(t, 53, '/', '?');
  all4(t, 57, ' ');
  all4(t, 1, kKeyEsc);
  all4(t, 14, kKeyBackspace);
  all4(t, 28, kKeyEnter);
  all4(t, 96, kKeyEnter);
  all4(t, 42, kKeyShift);
  all4(t, 54, kKeyShift);
  const uint8_t fkeys[] = {kKeyDome, kKeyCall, kKeyMode,   kKeyPb, kKeySeq,
                           kKeyPause, kKeyMenu, kKeySearch, kKeyF9, kKeyF10};
  // The order of fkeys sets the code: i = 8 puts kKeyF9 at code 67.
  for (int i = 0; i < 10; ++i) all4(t, 59 + i, fkeys[i]);
  all4(t, 87, kKeyCopy);
  all4(t, 88, kKeyDd);
  all4(t, 99, kKeySysRq);
  all4(t, 102, kKeyHome);
  all4(t, 103, kKeyUp);
  all4(t, 105, kKeyLeft);
  all4(t, 106, kKeyRight);
  all4(t, 107, kKeyEnd);
  all4(t, 108, kKeyDown);
  all4(t, 111, kKeyDelete);
  all4(t, 119, kKeyFake);
  all4(t, 74, '-');
  all4(t, 78, '+');
  all4(t, 83, '.');
  all4(t, 98, '/');
  t[58][0] = kKeyCapsLock;
  t[69][0] = kKeyNumLock;
  // The keypad's digits: the digit under CAPS LOCK, the arrows under NUM LOCK.
  const struct {
    int code;
    char digit;
    uint8_t arrow;
  } pad[] = {{71, '7', 0},      {72, '8', kKeyUp},   {73, '9', 0}, {75, '4', kKeyLeft},
             {76, '5', 0},      {77, '6', kKeyRight}, {79, '1', 0}, {80, '2', kKeyDown},
             {81, '3', 0},      {82, '0', 0}};
  for (const auto& p : pad) {
    t[p.code][2] = static_cast<uint8_t>(p.digit);
    t[p.code][3] = p.arrow;
  }
  return t;
}

}  // namespace

// constinit forces build() to run in the compiler, so the table is ready before any static
// constructor, and a row index out of range in build() stops the build.
constinit const tHidKeyTable kHidKeyTable = build();

int HID_KeyColumn(uint8_t flags) {
  // The order of the tests is the priority: SHIFT with NUM LOCK (0x0A) gives column 1.
  if (flags & kHidFlagShift) return 1;
  if (flags & kHidFlagCaps) return 2;
  if (flags & kHidFlagNum) return 3;
  return 0;
}

uint8_t HID_TranslateKey(int code, uint8_t flags) {
  if (code < 0 || code >= kHidKeyRows) return 0;
  return kHidKeyTable[code][HID_KeyColumn(flags)];
}

const tHidKeyName kHidKeyNames[] = {
    {"ESC", kKeyEsc},         {"BACKSPACE", kKeyBackspace}, {"ENTER", kKeyEnter},
    {"SHIFT", kKeyShift},     {"CAPSLOCK", kKeyCapsLock},   {"NUMLOCK", kKeyNumLock},
    {"CTRL", kKeyCtrl},       {"ALT", kKeyAlt},             {"HOME", kKeyHome},
    {"UP", kKeyUp},           {"LEFT", kKeyLeft},           {"RIGHT", kKeyRight},
    {"END", kKeyEnd},         {"DOWN", kKeyDown},           {"DELETE", kKeyDelete},
    {"FAKEKEY", kKeyFake},    {"DOME", kKeyDome},           {"CALL", kKeyCall},
    {"MODE", kKeyMode},       {"PB", kKeyPb},               {"SEQ", kKeySeq},
    {"PAUSE", kKeyPause},     {"MENU", kKeyMenu},           {"SEARCH", kKeySearch},
    {"F9", kKeyF9},           {"F10", kKeyF10},             {"COPY", kKeyCopy},
    {"DD", kKeyDd},           {"SYSRQ", kKeySysRq},         {"RELEASE", kKeyRelease},
};
// Has to be computed here, where the array's size is known; the header declares it without a
// bound.
const int kHidKeyNameCount = static_cast<int>(sizeof(kHidKeyNames) / sizeof(kHidKeyNames[0]));
