// The password page's eight-digit field and the keypad a mouse or a touch
// screen presses, in the lower right corner of the menu area.
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "ui/menu_draw.h"
#include "ui/menu_draw_util.h"

using namespace menudraw;

namespace {

constexpr int kPitch = 16;  // pixels per text column and per text row
constexpr int kPadCol = 33;
constexpr int kPadCells = 9;
constexpr int kFieldCol = 18;
constexpr int kDigits = 8;
constexpr uint8_t kAttrText = 3, kAttrLit = 14;
constexpr int kKeyErase = 10, kKeyOk = 12;

// The key last reported; 0 after a reset, so the next call draws.
int g_keypad_last = 0;

int hit_test(float x, float y) {
  if (x < 0 || x > 720 || y < 0 || y > 600) return -1;
  const float x0 = kPadCol * kPitch + kPitch / 2;
  const float y0 = (gOsdBottomRow - 7) * kPitch + kPitch / 2;
  if (y < y0) return -1;
  int row;
  if (y <= y0 + 2 * kPitch) row = 1;
  else if (y <= y0 + 4 * kPitch) row = 2;
  else if (y <= y0 + 6 * kPitch) row = 3;
  else return -1;
  if (row < 3) {
    if (x < x0 || x > x0 + 8 * kPitch) return -1;
    int steps = static_cast<int>((x - x0) / (2 * kPitch));
    if (steps > 3) steps = 3;  // the right edge belongs to the last key
    return (row == 1 ? 1 : 5) + steps;
  }
  if (x < x0) return -1;
  if (x <= x0 + 2 * kPitch) return 9;
  if (x <= x0 + 4 * kPitch) return kKeyErase;
  if (x <= x0 + 5 * kPitch) return -1;  // the fifth position of the row is blank
  if (x <= x0 + 8 * kPitch) return kKeyOk;
  return -1;
}

void draw_pad(int mon, int lit) {
  const int b = gOsdBottomRow;
  OsdCell blank[kPadCells];
  for (OsdCell& c : blank) c = {kAttrText, ' '};
  // Key rows: the labels sit in the odd cells; 0 marks a blank position.
  static const char kRows[3][kPadCells + 1] = {" 1 2 3 4 ", " 5 6 7 8 ", " 9 <  OK "};
  static const int kKeys[3][kPadCells] = {
      {0, 1, 0, 2, 0, 3, 0, 4, 0}, {0, 5, 0, 6, 0, 7, 0, 8, 0}, {0, 9, 0, kKeyErase, 0, 0, kKeyOk, kKeyOk, 0}};
  for (int r = 0; r < 3; ++r) {
    OsdPush(mon, blank, kPadCells, kPadCol, b - 7 + 2 * r);
    OsdCell cells[kPadCells];
    for (int i = 0; i < kPadCells; ++i) {
      const bool on = kKeys[r][i] != 0 && kKeys[r][i] == lit;
      cells[i] = {on ? kAttrLit : kAttrText, static_cast<uint8_t>(kRows[r][i])};
    }
    OsdPush(mon, cells, kPadCells, kPadCol, b - 6 + 2 * r);
  }
  OsdPush(mon, blank, kPadCells, kPadCol, b - 1);
}

}  // namespace

int OsdDrawPasswdField(int mon, StateDesc* sd) {
  if (!MonOk(mon)) return 0;
  MonDesc& m = sd->mon[mon];
  OptDesc* rec = m.cur_node;
  if (GuiOwns(mon) && rec && rec->password) {
    SendPage(CommandEndpoint(sd, mon), rec, kGuiKeypadPage);
    return 0;
  }
  const int n = m.pw_digits > kDigits ? kDigits : m.pw_digits;
  OsdCell field[kDigits + 1];
  for (int i = 0; i < n; ++i) field[i] = {kAttrText, '*'};
  if (n < kDigits) {
    field[n] = {kAttrLit, '_'};
    for (int i = n + 1; i < kDigits; ++i) field[i] = {kAttrText, '_'};
    field[kDigits] = {kAttrText, ' '};
  } else {
    field[kDigits] = {kAttrLit, ' '};
  }
  Hold hold;
  OsdPush(mon, field, kDigits + 1, kFieldCol, gOsdTopRow + 1);
  if (m.pw_stage == 2) {
    const char* label = rec && rec->label && rec->label[Language()] ? rec->label[Language()] : OptName(rec);
    char text[64];
    snprintf(text, sizeof(text), "2nd %s", label);
    int len = static_cast<int>(strlen(text));
    if (len > kOsdBandCells - 2) len = kOsdBandCells - 2;
    const int left = (kOsdBandCells - len) / 2;
    OsdCell band[kOsdBandCells];
    for (OsdCell& c : band) c = {kAttrText, ' '};
    for (int i = 0; i < len; ++i) band[left + 1 + i] = {kAttrText, static_cast<uint8_t>(text[i])};
    OsdPush(mon, band, kOsdBandCells, kOsdBandCol, gOsdTopRow - 2);
  }
  return 0;
}

int OsdDrawKeypad(int mon, StateDesc* sd) {
  if (!MonOk(mon)) return -1;
  const MonDesc& m = sd->mon[mon];
  const int key = hit_test(m.ptr_x, m.ptr_y);
  if (key == g_keypad_last) return key;
  g_keypad_last = key;
  Hold hold;
  draw_pad(mon, key);
  return key;
}

int OsdResetKeypad() {
  g_keypad_last = 0;
  return 0;
}
