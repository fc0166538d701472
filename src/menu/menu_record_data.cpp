// The root pages' records: "Live (Root)" with the login page, "Main Menu"
// and the dome preset list, and the "Shutdown" page under "Main Menu".
#include <array>

#include "menu/callback_root.h"
#include "menu/menu_records.h"

namespace {

struct Label26 {
  const char* t[kOptNameLanguages];
};
// A text no language has translated yet reads in English.
constexpr Label26 en(const char* s) {
  Label26 l{};
  for (auto& p : l.t) p = s;
  return l;
}

// Option texts padded to the item's width with leading blanks, one block
// per language.
template <int N, int W>
constexpr std::array<char, kOptNameLanguages * N * (W + 1)> options(const char* const (&texts)[N]) {
  std::array<char, kOptNameLanguages * N * (W + 1)> out{};
  for (int l = 0; l < kOptNameLanguages; ++l)
    for (int i = 0; i < N; ++i) {
      int len = 0;
      while (texts[i][len]) ++len;
      char* cell = out.data() + (l * N + i) * (W + 1);
      for (int c = 0; c < W; ++c) cell[c] = c < W - len ? ' ' : texts[i][c - (W - len)];
    }
  return out;
}

constexpr Label26 kLive = en("Live (Root)");
constexpr Label26 kPasswd = en("Password Verification");
constexpr Label26 kMain = en("Main Menu");
constexpr Label26 kShutdown = en("Shutdown");
constexpr Label26 kPowerOff = en("Power Off");
constexpr Label26 kReboot = en("Reboot");
constexpr Label26 kAutoReboot = en("Auto Rebooting");
constexpr Label26 kRebootTime = en("Rebooting Time");
constexpr Label26 kDomePreset = en("Dome Preset");

constexpr const char* kAutoRebootTexts[] = {"OFF",        "Everyday",   "Every Sun.",
                                            "Every Mon.", "Every Tue.", "Every Wed.",
                                            "Every Thu.", "Every Fri.", "Every Sat."};
constexpr auto kAutoRebootOpts = options<9, 10>(kAutoRebootTexts);

constexpr uint32_t P = kOptSubmenu, L = kOptListPage, V = kOptValue;
constexpr uint8_t X = 0xFF;

}  // namespace

const MenuRecRow kMenuRecRows[] = {
    // id, parent, kind, argtype, label, level, callback, min, max, width, count, options,
    // CJK palettes, shown, own labels
    {0, -1, P, 0, kLive.t, 0, nullptr, 0, 0, 0, 0, nullptr, {12, 28, 67}, 0, 1},
    {1, 0, P, 0, kPasswd.t, 0, Callback_PasswdVerify, 0, 0, 0, 0, nullptr, {X, X, X}, 1, 1},
    {4, 0, P, 0, kMain.t, 0, nullptr, 0, 0, 0, 0, nullptr, {X, X, X}, 1, 1},
    {468, 4, P, 0, kShutdown.t, 99, Callback_Shutdown, 0, 0, 0, 0, nullptr, {X, X, X}, 1, 0},
    {469, 468, V, ARGTYPE_DOIT, kPowerOff.t, 99, Callback_Shutdown, 0, 0, 0, 1, nullptr, {X, X, X}, 0, 0},
    {470, 468, V, ARGTYPE_DOIT, kReboot.t, 99, Callback_Shutdown, 0, 0, 0, 1, nullptr, {X, X, X}, 0, 0},
    {471, 468, V, ARGTYPE_STR, kAutoReboot.t, 99, Callback_Shutdown, 0, 8, 10, 1, kAutoRebootOpts.data(),
     {X, X, X}, 0, 0},
    {472, 468, V, ARGTYPE_HOUR_MIN, kRebootTime.t, 99, Callback_Shutdown, 0, 86399, 5, 2, nullptr, {X, X, X}, 0,
     0},
    {506, 0, L, 0, kDomePreset.t, 50, Callback_DomePreset, 0, 0, 0, 0, nullptr, {X, X, X}, 1, 1},
};
const int kMenuRecRowCount = sizeof(kMenuRecRows) / sizeof(kMenuRecRows[0]);
