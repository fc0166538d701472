/*
 * Lays out a keyboard as text cells, keeps one edit line for it and pushes both to a monitor.
 * gen_virtkb fills the shared gVirtKb with glyphs, word rows and tables of their positions, and
 * blanks the text, so set_virtkb_text has to come after it. Moves and presses change only focus,
 * cursor and text there; draw_virtkb then turns these into cells and sends them out. A press reads
 * its character back from the cell at the key's position, so the layout alone decides what a key
 * types.
 */
#include "ui/virt_kb.h"

#include <cctype>
#include <cstring>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "ui/gui_presence.h"
#include "ui/ipc_link.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"

VirtKb gVirtKb;
int gVirtKbPage = 0;
int gVirtKbMask = 0;

namespace {

constexpr char kPunct[] = ".!@#-_,\"+=*";
constexpr int kKeysPerRow = 13;
constexpr int kKeyRow0 = 4;  // rows[] index of relative row 0
constexpr uint32_t kFrontEndKb = 0x10008001;
constexpr uint8_t kAttr = 3;
constexpr uint8_t kAttrSel = 2;

// The edit line holds at most this many characters: the buffer keeps its
// terminator even when a translated command text makes the keyboard wide.
constexpr int kTextMax = kVirtKbText - 1;

int lang() {
  const int l = pCfg->raw[kCfgLanguage];
  return l < kMsgLanguages ? l : 0;
}

const char* table_msg(int id) {
  const char* t = MsgTable[lang()][id];
  if (!t) t = MsgTable[0][id];
  return t;
}
constexpr tVirtKbOps kOps = {table_msg};
tVirtKbOps g_ops = kOps;

// gen_virtkb runs strlen on the result, so a null must become an empty text.
const char* msg(int id) {
  const char* t = g_ops.MsgText(id);
  return t ? t : "";
}

int word_row(uint32_t w) { return static_cast<int>(w >> 16); }
int word_col(uint32_t w) { return static_cast<int>(w & 0xFFFF); }
uint32_t pos_word(int row, int col) { return (static_cast<uint32_t>(row) << 16) | static_cast<uint32_t>(col); }

MenuLine& key_line(int rel) { return gVirtKb.rows[kKeyRow0 + rel]; }

// Columns outside 0-39 are dropped, so set_frame can box a word at column 0, whose left side falls
// on -1.
void put(MenuLine& l, int col, uint8_t attr, uint8_t glyph) {
  if (col >= 0 && col < 40) l.cells[col] = OsdCell{attr, glyph};
}

// Words of a command row: a word starts at a non-blank after a blank.
int collect_words(const char* text, int rel, uint32_t* out) {
  int n = 0;
  for (int i = 0; text[i] && n < kVirtKbWords; ++i)
    if (text[i] != ' ' && (i == 0 || text[i - 1] == ' ')) out[n++] = pos_word(rel, i);
  // The end word lies beyond the 40 cells and is not counted in n; the tables have one spare
  // element for it when all 16 words are used.
  out[n] = pos_word(rel, kVirtKbEndCol);
  return n;
}

// The span [first, last] of a word of a command row.
void word_span(const MenuLine& l, int col, int* first, int* last) {
  // The right end is read from the cells each time. A '|' ends the word like a blank, because
  // set_frame puts that bar in the blank after a focused word.
  int e = col;
  while (e + 1 < 40 && l.cells[e + 1].glyph != ' ' && l.cells[e + 1].glyph != '|') ++e;
  *first = col;
  *last = e;
}

void write_text(MenuLine& l, const char* text, uint8_t attr) {
  for (int i = 0; text[i] && i < 40; ++i) put(l, i, attr, static_cast<uint8_t>(text[i]));
}

// The focused thing's relative row and cell span; false when none.
bool focus_span(int focus, int* rel, int* first, int* last) {
  // A focus that fits none of the current tables gives false and leaves the outputs unset, so test
  // the result before using them.
  const VirtKb& kb = gVirtKb;
  uint32_t w;
  if (focus >= 0 && focus < kb.key_count) {
    w = kb.keys[focus];
    *rel = word_row(w);
    *first = *last = word_col(w);
    return true;
  }
  const int i = focus & 0xFFF;
  if ((focus & ~0xFFF) == kVirtKbCmdFocus && i < kb.cmd_count)
    w = kb.cmds[i];
  else if ((focus & ~0xFFF) == kVirtKbConfirmFocus && i < kb.confirm_count)
    w = kb.confirms[i];
  else
    return false;
  *rel = word_row(w);
  word_span(key_line(*rel), word_col(w), first, last);
  return true;
}

// Changes cells only; pushing is separate. For key 0 at relative row 1, column 1, the box covers
// rows 0-2 and columns 0-2. The key's own cell is not written, so virtkb_action can still read its
// glyph.
void set_frame(int focus, bool on) {
  int rel, a, b;
  if (!focus_span(focus, &rel, &a, &b)) return;
  const uint8_t at = on ? kAttrSel : kAttr;
  MenuLine& mid = key_line(rel);
  put(mid, a - 1, at, on ? '|' : ' ');
  put(mid, b + 1, at, on ? '|' : ' ');
  for (int d : {-1, 1}) {
    if (rel + d < 0 || kKeyRow0 + rel + d >= kVirtKbRows) continue;
    MenuLine& l = key_line(rel + d);
    for (int c = a - 1; c <= b + 1; ++c) {
      uint8_t g = ' ';
      if (on) {
        g = kGlyphBar;
        if (c == a - 1) g = d < 0 ? kGlyphCornerTL : kGlyphCornerBL;
        if (c == b + 1) g = d < 0 ? kGlyphCornerTR : kGlyphCornerBR;
      }
      put(l, c, at, g);
    }
  }
}

void push_row(int mon, const MenuLine& l) {
  OsdPush(mon, l.cells, gVirtKb.width, l.col, l.row);
}

void push_around(int mon, int focus) {
  int rel, a, b;
  if (!focus_span(focus, &rel, &a, &b)) return;
  for (int d = -1; d <= 1; ++d)
    if (rel + d >= 0 && rel + d < gVirtKb.rows_used) push_row(mon, key_line(rel + d));
}

// Only one earlier focus is remembered, and draw_virtkb erases just that frame. Draw between two
// changes, or the first frame stays in the cells.
void set_focus(int f) {
  if (f == gVirtKb.focus) return;
  gVirtKb.prev_focus = gVirtKb.focus;
  gVirtKb.focus = f;
}

int last_confirm() { return kVirtKbConfirmFocus | (gVirtKb.confirm_count > 0 ? gVirtKb.confirm_count - 1 : 0); }
int last_cmd() { return kVirtKbCmdFocus | (gVirtKb.cmd_count > 0 ? gVirtKb.cmd_count - 1 : 0); }

// Sideways the focus runs in a ring: keys, command words, confirm words, key 0 again. When both
// are given, dx is applied first and dy starts from the area it reached.
int move_focus(int f, int dx, int dy) {
  const VirtKb& kb = gVirtKb;
  const int area = f & ~0xFFF;
  int i = f & 0xFFF;
  if (dx) {
    i += dx;
    if (area == 0) {
      f = i >= kb.key_count ? kVirtKbCmdFocus : i < 0 ? last_confirm() : i;
    } else if (area == kVirtKbCmdFocus) {
      f = i >= kb.cmd_count ? kVirtKbConfirmFocus : i < 0 ? kb.key_count - 1 : (kVirtKbCmdFocus | i);
    } else {
      f = i >= kb.confirm_count ? 0 : i < 0 ? last_cmd() : (kVirtKbConfirmFocus | i);
    }
  }
  if (dy) {
    const int a = f & ~0xFFF;
    if (a == 0) {
      // Steps by 13 keys, not by column. With the 73 Latin keys, key 62 gives 75, whose row starts
      // at 65, so the last key, 72, is taken; key 66 gives 79, whose row would start at 78, so the
      // focus enters the command row.
      const int t = f + kKeysPerRow * dy;
      if (t < 0)
        f = last_confirm();
      else if (t >= kb.key_count)
        f = (t / kKeysPerRow) * kKeysPerRow < kb.key_count ? kb.key_count - 1 : kVirtKbCmdFocus;
      else
        f = t;
    } else if (a == kVirtKbCmdFocus) {
      f = dy > 0 ? kVirtKbConfirmFocus : kb.key_count - 1;
    } else {
      f = dy > 0 ? 0 : last_cmd();
    }
  }
  return f;
}

void cursor_step(int dx) {
  VirtKb& kb = gVirtKb;
  // The cursor may stand at len, one past the last character, where an insert appends.
  if (dx < 0 && kb.cursor > 0) --kb.cursor;
  if (dx > 0 && kb.cursor < kb.len) ++kb.cursor;
}

int start_row(const StateDesc* sd) {
  switch (sd->ui_style) {
    case 3: return gOsdTopRow - 2;
    case 4: return gOsdTopRow;
    case 0: case 1: case 2: return gOsdTopRow + 1;
    default:
      COM_DBG("Unknow ui_style=%d\n", static_cast<int>(sd->ui_style));
      return gOsdTopRow + 1;
  }
}

}  // namespace

tVirtKbOps* UI_VirtKbOps() { return &g_ops; }
void UI_ResetVirtKbOps() { g_ops = kOps; }

int gen_virtkb(StateDesc* sd, int mode) {
  VirtKb& kb = gVirtKb;
  // Mode 2 flips whichever page is showing; the other two modes start on page 0.
  if (mode == 0 || mode == 1) gVirtKbPage = 0;
  if (mode == 2) gVirtKbPage ^= 1;
  const bool kana = mode != 0 && gVirtKbPage == 1;
  const char* cmd_text = msg(98);
  const int w = static_cast<int>(strlen(cmd_text));
  // The command text sets the width, held to 27-40 cells because a row has 40. The first column is
  // 9 at width 27 and 3 at width 40.
  kb.width = w > 27 ? (w > 40 ? 40 : w) : 27;
  kb.first_col = (38 - kb.width) / 2 + 4;
  memset(kb.text, ' ', sizeof(kb.text));
  kb.len = kb.cursor = 0;
  // Two rows less one cell, so that the cursor has a place after the last character: at width 27,
  // 53 characters fill cells 0-52 and the cursor shows in 53. From width 33 on, kTextMax is the
  // lower limit.
  kb.longest = 2 * kb.width - 1 > kTextMax ? kTextMax : 2 * kb.width - 1;
  kb.key_count = kb.cmd_count = kb.confirm_count = 0;
  kb.focus = kb.prev_focus = 0;
  const int title_row = sd->ui_style == 3 ? gOsdTopRow - 5 : gOsdTopRow - 2;
  const int first = start_row(sd);
  for (int r = 0; r < kVirtKbRows; ++r) {
    MenuLine& l = kb.rows[r];
    for (OsdCell& c : l.cells) c = OsdCell{kAttr, ' '};
    l.bytes = 2 * kb.width;
    l.col = kb.first_col;
    l.row = r == 0 ? title_row : first + r - 1;
    l.item = nullptr;
    l.col_title = 0;
  }

  // The key glyphs in key order.
  uint8_t glyphs[kVirtKbKeys];
  int n = 0, wide_from = kVirtKbKeys;
  if (!kana) {
    for (int c = 'A'; c <= 'Z'; ++c) glyphs[n++] = static_cast<uint8_t>(c);
    for (int c = 'a'; c <= 'z'; ++c) glyphs[n++] = static_cast<uint8_t>(c);
    for (int c = '0'; c <= '9'; ++c) glyphs[n++] = static_cast<uint8_t>(c);
    for (const char* p = kPunct; *p; ++p) glyphs[n++] = static_cast<uint8_t>(*p);
  } else {
    for (int c = 177; c <= 221; ++c) glyphs[n++] = static_cast<uint8_t>(c);
    for (uint8_t g : {0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAF}) glyphs[n++] = g;
    for (int c = '0'; c <= '9'; ++c) glyphs[n++] = static_cast<uint8_t>(c);
    // Keys from here on get three cells. The loop tests k + 1, so the gap opens before the first
    // of them: at width 27 the '9' is at column 19 and the next key at 22.
    wide_from = n;
    for (uint8_t g : {0xAC, 0xAD, 0xAE, 0xA5, 0xDE, 0xDF, 0xB0}) glyphs[n++] = g;
  }
  // Thirteen keys two apart span 25 cells; this centres them, at column 1 for width 27 and column
  // 7 for width 40.
  const int col0 = (2 * ((kb.width - 25) / 2)) / 2;
  int rel = 1, col = col0, in_row = 0;
  for (int k = 0; k < n; ++k) {
    // Wide keys can run out of cells before 13 are placed, hence the second test. Rows go down by
    // two to leave room for the focus frame.
    if (in_row == kKeysPerRow || col >= kb.width - 1) {
      rel += 2, col = col0, in_row = 0;
    }
    put(key_line(rel), col, kAttr, glyphs[k]);
    kb.keys[kb.key_count++] = pos_word(rel, col);
    col += k + 1 >= wide_from ? 3 : 2;
    ++in_row;
  }
  kb.keys[kb.key_count] = pos_word(0, kVirtKbEndCol);

  const int cmd_rel = rel + 2, conf_rel = rel + 4;
  write_text(key_line(cmd_rel), cmd_text, kAttr);
  kb.cmd_count = collect_words(cmd_text, cmd_rel, kb.cmds);
  const char* conf = msg(mode == 0 ? 99 : (kana ? 176 : 175));
  write_text(key_line(conf_rel), conf, kAttr);
  kb.confirm_count = collect_words(conf, conf_rel, kb.confirms);
  for (int c = static_cast<int>(strlen(conf)); c < w && c < 40; ++c) {
    put(key_line(conf_rel), c, 0, ' ');
    put(key_line(conf_rel + 1), c, 0, ' ');
  }
  // Includes one row under the confirm words for their frame. The Latin keys end at relative row
  // 11, so commands are on 13, confirms on 15, and 17 rows are used.
  kb.rows_used = rel + 6;
  return 0;
}

int set_virtkb_text(const char* title, const char* text, int length, int longest) {
  VirtKb& kb = gVirtKb;
  // Needs the width from gen_virtkb, for this limit and for centring: a title of 11 characters at
  // width 27 starts at cell 8.
  const int cap = 2 * kb.width - 1 > kTextMax ? kTextMax : 2 * kb.width - 1;
  MenuLine& t = kb.rows[0];
  for (int c = 0; c < 40; ++c) t.cells[c] = OsdCell{kAttr, ' '};
  const int tl = title ? static_cast<int>(strnlen(title, 40)) : 0;
  const int lead = tl < kb.width ? (kb.width - tl) / 2 : 0;
  for (int i = 0; i < tl && lead + i < 40; ++i) put(t, lead + i, kAttr, static_cast<uint8_t>(title[i]));
  memset(kb.text, ' ', sizeof(kb.text));
  int n = length < 0 ? 0 : length;
  if (n > cap) n = cap;
  // The text ends at its terminator or at the clamped length, whichever comes first, so it needs
  // no terminator within that length.
  if (text) n = static_cast<int>(strnlen(text, static_cast<size_t>(n)));
  else n = 0;
  if (n) memcpy(kb.text, text, static_cast<size_t>(n));
  kb.len = kb.cursor = n;
  // Limits later inserts only; a text that is already longer is kept.
  kb.longest = longest < cap ? (longest < 0 ? 0 : longest) : cap;
  return 0;
}

int set_virtkb_passwd_mask(int flag) {
  gVirtKbMask = flag ? 1 : 0;
  return 0;
}

int get_virtkb_text(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  if (gVirtKb.len <= 0) {
    memset(buf, 0, size);
    return 0;
  }
  size_t n = static_cast<size_t>(gVirtKb.len);
  if (n > size - 1) n = size - 1;
  memcpy(buf, gVirtKb.text, n);
  buf[n] = '\0';
  return 0;
}

int draw_virtkb(int mon, int full, int text) {
  VirtKb& kb = gVirtKb;
  StateDesc* sd = DVR_GetStateDesc();
  if (DVR_IsGuiMode(mon, kGuiConfigured)) {
    // The front end draws its own keyboard, for the user-name entry only.
    OptDesc* node = mon >= 0 && mon < kMaxMonitors ? sd->mon[mon].cur_node : nullptr;
    tIPC* link = mon >= 0 && mon < kMaxMonitors ? sd->mon[mon].ipc : nullptr;
    tIPC_Endpoint* ep = link ? &link->DataIPC : nullptr;
    if (node && !strcmp(OptName(node), "Input UserName") && ep && ep->IPC_SendMenuPage)
      ep->IPC_SendMenuPage(ep, node, kFrontEndKb, 1);
    return 0;
  }
  // A std::mutex cannot be taken twice by one thread, so callers must not hold gOsdMutex, and that
  // goes for virtkb_pick too, which draws.
  std::lock_guard<std::mutex> lock(gOsdMutex);
  if (text) {
    for (int r = 0; r < 2; ++r) {
      MenuLine& l = kb.rows[1 + r];
      for (int c = 0; c < kb.width; ++c) {
        // The text runs on from one row to the next. At width 40 there are 80 cells but 64
        // characters, so the rest shows blank.
        const int i = r * kb.width + c;
        uint8_t g = i < kVirtKbText ? static_cast<uint8_t>(kb.text[i]) : ' ';
        if (gVirtKbMask && g != ' ') g = '*';
        l.cells[c] = OsdCell{static_cast<uint8_t>(i == kb.cursor ? kAttrSel : kAttr), g};
      }
    }
    push_row(mon, kb.rows[1]);
    push_row(mon, kb.rows[2]);
  }
  // Erase before drawing, because neighbouring frames share cells. Keys at columns 1 and 3 both
  // use column 2, and the reverse order would wipe a side of the new frame.
  if (kb.prev_focus != kb.focus) set_frame(kb.prev_focus, false);
  set_frame(kb.focus, true);
  if (full) {
    OsdCell blank[40];
    for (OsdCell& c : blank) c = OsdCell{kAttr, ' '};
    const MenuLine& t = kb.rows[0];
    OsdPush(mon, blank, kb.width, t.col, t.row - 1);
    push_row(mon, t);
    OsdPush(mon, blank, kb.width, t.col, t.row + 1);
    if (!text) {
      push_row(mon, kb.rows[1]);
      push_row(mon, kb.rows[2]);
    }
    for (int r = 0; r < kb.rows_used && kKeyRow0 + r < kVirtKbRows; ++r) push_row(mon, key_line(r));
  } else {
    push_around(mon, kb.prev_focus);
    push_around(mon, kb.focus);
  }
  return 0;
}

int virtkb_action(int mode, int dx, int dy) {
  VirtKb& kb = gVirtKb;
  if (mode == 1) {
    set_focus(move_focus(kb.focus, dx, dy));
    return 0;
  }
  if (mode == 4) {
    cursor_step(dx);
    return 0;
  }
  if (mode != 2) return 0;
  const int f = kb.focus;
  if (f >= 0 && f < kb.key_count) {
    const uint32_t w = kb.keys[f];
    // The 0 keeps the focus on the key, ready for another press.
    virtkb_insert(key_line(word_row(w)).cells[word_col(w)].glyph, 0);
    return 0;
  }
  const int i = f & 0xFFF;
  if ((f & ~0xFFF) == kVirtKbCmdFocus && i < kb.cmd_count) {
    const uint32_t w = kb.cmds[i];
    const uint8_t g = key_line(word_row(w)).cells[word_col(w)].glyph;
    // The arrows are known by their glyph but the other two by position, so a translated text must
    // keep backspace as the third word and delete as the fourth.
    if (g == '<') cursor_step(-1);
    else if (g == '>') cursor_step(1);
    else if (i == 2) virtkb_backspace();
    else if (i == 3) virtkb_delete();
    return 0;
  }
  if ((f & ~0xFFF) == kVirtKbConfirmFocus && i < kb.confirm_count) {
    // Confirm words also go by position: cancel, OK, then page switch.
    if (i == 0) return kVirtKbCancel;
    if (i == 1) return kVirtKbOk;
    return kVirtKbSwitch;
  }
  return 0;
}

int virtkb_backspace() {
  VirtKb& kb = gVirtKb;
  if (kb.cursor <= 0 || kb.len <= 0) return -1;
  // With "abcd" and the cursor at 2, "cd" moves down one, giving "acd" and cursor 1. The freed
  // place becomes blank again to keep the line blank-filled.
  memmove(kb.text + kb.cursor - 1, kb.text + kb.cursor, static_cast<size_t>(kb.len - kb.cursor));
  kb.text[kb.len - 1] = ' ';
  --kb.cursor;
  --kb.len;
  return 0;
}

int virtkb_delete() {
  VirtKb& kb = gVirtKb;
  if (kb.cursor >= kb.len || kb.text[kb.cursor] == ' ') return -1;
  memmove(kb.text + kb.cursor, kb.text + kb.cursor + 1, static_cast<size_t>(kb.len - kb.cursor - 1));
  kb.text[kb.len - 1] = ' ';
  --kb.len;
  return 0;
}

int virtkb_home() {
  // Answering -1 when nothing moves lets the key handler skip its beep and redraw.
  if (gVirtKb.cursor == 0) return -1;
  gVirtKb.cursor = 0;
  return 0;
}

int virtkb_end() {
  if (gVirtKb.cursor == gVirtKb.len) return -1;
  gVirtKb.cursor = gVirtKb.len;
  return 0;
}

int virtkb_clear() {
  memset(gVirtKb.text, ' ', sizeof(gVirtKb.text));
  gVirtKb.len = gVirtKb.cursor = 0;
  return 0;
}

int virtkb_insert(int ch, int select_ok) {
  VirtKb& kb = gVirtKb;
  if (kb.len >= kb.longest || kb.len >= kTextMax) return -1;
  memmove(kb.text + kb.cursor + 1, kb.text + kb.cursor, static_cast<size_t>(kb.len - kb.cursor));
  kb.text[kb.cursor] = static_cast<char>(ch);
  ++kb.cursor;
  ++kb.len;
  // Moves the focus to OK, so Enter right after typing accepts the text.
  if (select_ok) set_focus(kVirtKbConfirmFocus | 1);
  return 0;
}

int virtkb_is_valid_char(int ch) {
  // Zero has to be refused before strchr, which would match it with the terminator of kPunct;
  // isalnum also needs a value that fits an unsigned char.
  if (ch <= 0 || ch > 255) return -1;
  if (isalnum(ch)) return 0;
  return strchr(kPunct, ch) ? 0 : -1;
}

int virtkb_pick(int mon, StateDesc* sd) {
  VirtKb& kb = gVirtKb;
  if (mon < 0 || mon >= kMaxMonitors) return 0;
  // Pointer positions become cells of 16 units. An x of 192 is cell 12, which with first_col 9 is
  // column 3, the second key of a row.
  const int cx = static_cast<int>(sd->mon[mon].ptr_x) / 16;
  const int cy = static_cast<int>(sd->mon[mon].ptr_y) / 16;
  const int col = cx - kb.first_col;
  const int rel = cy - key_line(0).row;
  if (col < 0 || col > kb.width || rel < 0 || rel >= kb.rows_used) return 0;
  int f = -1;
  for (int k = 0; k < kb.key_count && f < 0; ++k)
    if (word_row(kb.keys[k]) == rel && word_col(kb.keys[k]) == col) f = k;
  auto pick_word = [&](const uint32_t* words, int count, int base) {
    for (int i = 0; i < count && f < 0; ++i) {
      if (word_row(words[i]) != rel) continue;
      int a, b;
      word_span(key_line(rel), word_col(words[i]), &a, &b);
      if (col >= a && col <= b) f = base | i;
    }
  };
  pick_word(kb.cmds, kb.cmd_count, kVirtKbCmdFocus);
  pick_word(kb.confirms, kb.confirm_count, kVirtKbConfirmFocus);
  if (f < 0 || f == kb.focus) return 0;
  set_focus(f);
  draw_virtkb(mon, 0, 0);
  return 0;
}
