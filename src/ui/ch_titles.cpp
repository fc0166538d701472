// Camera titles between the single-byte form and the 16-bit units of the
// Chinese menu. Only channels 1-16 ever take the 16-bit form (the channel
// information draws only those as 16-bit), so only they are narrowed back:
// the titles of channels 17-32 stay single-byte throughout.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "ui/state_ops.h"

namespace {

constexpr int kTitleChars = 5;
constexpr int kWideChannels = 16;

void widen(uint8_t* t) {
  uint8_t out[kCamTitleSize] = {};
  for (int i = 0; i < kTitleChars; ++i) out[2 * i] = t[i];
  memcpy(t, out, sizeof(out));
}

// A unit that is not a plain letter or digit cannot be shown in one byte:
// the title falls back to the channel's name.
void narrow(uint8_t* t, int ch) {
  uint8_t out[kCamTitleSize] = {};
  for (int i = 0; i < kTitleChars; ++i) {
    const unsigned u = t[2 * i] | t[2 * i + 1] << 8;
    if (u != 0 && !(u < 0x80 && isalnum(static_cast<int>(u)))) {
      char name[16];
      const int n = snprintf(name, sizeof(name), "Ch%d", ch + 1);
      memset(out, 0, sizeof(out));
      memcpy(out, name, static_cast<size_t>(n) < sizeof(out) ? static_cast<size_t>(n) : sizeof(out) - 1);
      break;
    }
    out[i] = static_cast<uint8_t>(u);
  }
  memcpy(t, out, sizeof(out));
}

void reload(StateDesc* sd, const char* name, int times) {
  OptDesc* item = FindOptByName(name);
  for (int k = 0; item && k < times; ++k) OptCall(item, sd->cur_mon, kOptEvLoad, sd, 0);
}

}  // namespace

int ConvertChannelTitles(StateDesc* sd, int to16) {
  if (!sd || !sd->pCfg) return 0;
  int n = sd->total_chnr < kWideChannels ? sd->total_chnr : kWideChannels;
  if (n < 0) n = 0;
  for (int ch = 0; ch < n; ++ch) {
    uint8_t* title = sd->pCfg->raw + CFG_CamRecOff(ch) + kCamTitle;
    if (to16)
      widen(title);
    else
      narrow(title, ch);
  }
  const int times = to16 ? 2 : 1;
  reload(sd, "Camera Title", times);
  reload(sd, "IP Camera Title", times);
  return 0;
}
