// The factory test's external I/O page: every alarm input, and the relay
// outputs an active input drives, so a tester closing the inputs one by one
// sees each relay light up.
#include <atomic>
#include <cstdio>

#include "common/debug_print.h"
#include "core/alarm_out.h"
#include "ui/menu_draw.h"
#include "ui/menu_draw_util.h"
#include "ui/msg_box.h"

using namespace menudraw;

namespace {

constexpr uint8_t kAttrLit = 0x0E, kAttrPlain = 2;
constexpr int kInputsPerRow = 4;
constexpr int kInputCol = 4, kInputStep = 10;

// Relays a set input lights: A, B, C, then the box's MB, MC, MD.
enum : unsigned { kRelayA = 1, kRelayB = 2, kRelayC = 4, kRelayMB = 8, kRelayMC = 16, kRelayMD = 32 };
constexpr unsigned kLitByK[4] = {kRelayA, kRelayB | kRelayMB, kRelayC | kRelayMC,
                                 kRelayA | kRelayB | kRelayC | kRelayMD};

void text_at(int mon, int col, int row, uint8_t attr, const char* text) {
  OsdCell cells[16];
  int n = 0;
  for (; n < 16 && text[n]; ++n) cells[n] = {attr, static_cast<uint8_t>(text[n])};
  OsdPush(mon, cells, n, col, row);
}

// Styles 1 and 3 draw the page two rows higher and rest in the lit colour.
bool raised_style(uint32_t style) {
  switch (style) {
    case 0: case 2: case 4: return false;
    case 1: case 3: return true;
    default:
      COM_DBG("Unknow ui_style=%d\n", static_cast<int>(style));
      return false;
  }
}

}  // namespace

int OsdShowTestMenu_ExtIOStatus(StateDesc* sd) {
  const int mon = sd->cur_mon;
  if (!MonOk(mon)) return 0;
  OsdShowTestMsg(mon, "%s", "External I/O Test");
  if (GuiOwns(mon)) return 0;
  const int first_row = raised_style(sd->ui_style) ? gOsdTopRow - 2 : gOsdTopRow;
  const uint8_t rest = raised_style(sd->ui_style) ? kAttrLit : kAttrPlain;
  int relays = DVR_GetRelayOutCnt();
  if (relays < 1) relays = 1;
  if (relays > 3) relays = 3;
  int inputs = sd->total_chnr;
  if (inputs > kMaxChannels) inputs = kMaxChannels;
  const uint32_t active = std::atomic_ref<uint32_t>(sd->evt_state.alarm).load(std::memory_order_relaxed);

  Hold hold;
  unsigned lit = 0;
  int row = first_row, col = kInputCol;
  for (int i = 0; i < inputs; ++i) {
    if (i % kInputsPerRow == 0) row += 2, col = kInputCol;
    const bool on = active >> i & 1;
    char text[16];
    snprintf(text, sizeof(text), "Alarm-%02d", i + 1);
    text_at(mon, col, row, on ? kAttrLit : rest, text);
    col += kInputStep;
    if (on) {
      const int k = kInputsPerRow % relays == 0 ? i % relays : i % (relays + 1);
      lit |= kLitByK[k];
    }
  }
  row += 2;
  static const char* const kRelayNames[3] = {"Relay-A", "Relay-B", "Relay-C"};
  const int step = 37 / relays;
  for (int r = 0; r < relays; ++r) {
    const uint8_t idle = r == 0 ? rest : kAttrPlain;
    text_at(mon, step / 2 + r * step, row, (lit & (1u << r)) ? kAttrLit : idle, kRelayNames[r]);
  }
  row += 4;
  text_at(mon, 4, row, kAttrPlain, "Relay-MA");
  text_at(mon, 13, row, (lit & kRelayMB) ? kAttrLit : kAttrPlain, "Relay-MB");
  text_at(mon, 22, row, (lit & kRelayMC) ? kAttrLit : kAttrPlain, "Relay-MC");
  text_at(mon, 31, row, (lit & kRelayMD) ? kAttrLit : kAttrPlain, "Relay-MD");
  return 0;
}
