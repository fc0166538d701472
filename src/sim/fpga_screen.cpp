// Board console commands of the stand-in FPGA's pictures and inputs: a
// monitor's text grid and layout, register dumps, and the alarm inputs,
// video loss, audio box and motion cells a person or a test sets.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/board.h"
#include "sim/fpga_console.h"
#include "sim/fpga_device.h"
#include "sim/main_board_device.h"
#include "ui/osd_text.h"

namespace {

// A cell's number is its column plus 45 times its row, so this width ties each grid row to its
// registers. Changing it would shift the start of all rows but the first.
constexpr int kCols = 45;

// The mask keeps the result at two digits whatever the caller passes, so columns of a dump stay
// aligned.
std::string hex2(unsigned v) {
  char b[8];
  snprintf(b, sizeof(b), "%02X", v & 0xFF);
  return b;
}

// Row r of monitor m's grid: glyphs 0x20-0x7E as themselves, others '.';
// in hex each cell is "attr:glyph".
std::string text_row(int m, int r, bool hex) {
  std::string out;
  for (int col = 0; col < kCols; ++col) {
    const int c = col + kCols * r;
    // A cell takes two registers, attribute first, so a 256-register block holds 128 cells, and
    // the two monitors lie 32 blocks apart. Row 3, column 0 of monitor 1 is cell 135: block 0x10 +
    // 32 + 1 = 0x31, pos 7, registers 14 and 15.
    const int block = 0x10 + 32 * m + c / 128, pos = c % 128;
    const uint8_t attr = SIM_FpgaReg(block, 2 * pos), glyph = SIM_FpgaReg(block, 2 * pos + 1);
    if (hex) {
      if (col) out += ' ';
      out += hex2(attr) + ":" + hex2(glyph);
    } else {
      out += glyph >= 0x20 && glyph <= 0x7E ? static_cast<char>(glyph) : '.';
    }
  }
  return out;
}

// Bitmap -> code point over every glyph the interface can load; the Latin
// palette goes first so shared shapes read as ASCII.
const std::unordered_map<std::string, uint16_t>& glyph_codes() {
  // Built on the first call and only read after that; C++ makes the initialisation of a local
  // static safe between threads.
  static const std::unordered_map<std::string, uint16_t> codes = [] {
    std::unordered_map<std::string, uint16_t> m;
    auto add = [&m](const OsdGlyph* g) {
      // The first glyph added under a bitmap keeps it, because emplace does not replace an entry.
      // The length of 32 is given so that zero bytes inside the bitmap stay part of the key. The
      // code is stored high byte first: 0x4E, 0x2D becomes 0x4E2D.
      if (g) m.emplace(std::string(reinterpret_cast<const char*>(g->bits), 32), g->code[0] << 8 | g->code[1]);
    };
    for (const OsdGlyph* g : OsdPaletteTable[kPalLatin]) add(g);
    // This walks the Latin palette a second time, which changes nothing since its bitmaps are
    // already in the map.
    for (const auto& pal : OsdPaletteTable)
      for (const OsdGlyph* g : pal) add(g);
    for (const OsdGlyph* g : CjkGlyphList) add(g);
    return m;
  }();
  return codes;
}

// Our fixed-role shapes carry private-use code points.
const char* role_stand_in(uint16_t cp) {
  // A null result means the code point has no role, and cell_text then writes the character
  // itself.
  switch (cp) {
    // These four shapes all print as a plus sign, so the text cannot tell them apart.
    case 0xE001: case 0xE002: case 0xE003: case 0xE004: return "+";
    case 0xE005: return "_";
    case 0xE006: return "=";
    case 0xE007: return "#";
    case 0xE008: return "S";
    case 0xE009: return "W";
    case 0xE00A: return "K";
    case 0xE02D: return "-";
    case 0xE03B: return "@";
    default: return nullptr;
  }
}

// A 16-bit code point needs at most three bytes. 0x4E2D gives 0xE4, 0xB8, 0xAD: the top 4 bits,
// the middle 6, then the low 6.
void put_utf8(std::string* out, uint16_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | cp >> 6);
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | cp >> 12);
    *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One cell as text: its loaded bitmap looked up; a glyph with no bitmap
// loaded shows its code, as before any palette was loaded.
void cell_text(int m, uint8_t glyph, std::string* out) {
  const std::vector<uint8_t> bits = SIM_FpgaGlyph(m, glyph);
  bool inked = false;
  // A bitmap of zeros counts as not loaded, so a blank glyph is shown by its code and not looked
  // up.
  for (uint8_t b : bits) inked |= b != 0;
  if (!inked || bits.size() != 32) {
    *out += glyph >= 0x20 && glyph <= 0x7E ? static_cast<char>(glyph) : '.';
    return;
  }
  // Past this point the cell has ink, so a question mark means a shape that no known glyph
  // matches, not an empty cell.
  const auto& codes = glyph_codes();
  const auto it = codes.find(std::string(bits.begin(), bits.end()));
  if (it == codes.end()) {
    *out += '?';
  } else if (const char* role = role_stand_in(it->second)) {
    *out += role;
  } else {
    // A code below 0x20 would put a control character into the reply and could break the line, so
    // it becomes a space.
    put_utf8(out, it->second < 0x20 ? ' ' : it->second);
  }
}

// One cell can add one to three bytes, so a column of the result cannot be found by counting
// bytes.
std::string glyph_row(int m, int r) {
  std::string out;
  for (int col = 0; col < kCols; ++col) {
    const int c = col + kCols * r;
    const int block = 0x10 + 32 * m + c / 128, pos = c % 128;
    cell_text(m, SIM_FpgaReg(block, 2 * pos + 1), &out);
  }
  return out;
}

// Reads just the even register of each cell. Each entry is two digits and a space, so column 10
// starts at character 30.
std::string attr_row(int m, int r) {
  std::string out;
  for (int col = 0; col < kCols; ++col) {
    const int c = col + kCols * r;
    if (col) out += ' ';
    out += hex2(SIM_FpgaReg(0x10 + 32 * m + c / 128, 2 * (c % 128)));
  }
  return out;
}

// Adds 21 lines: sixteen windows, zoom, cursor, two colours, and the call and spot line.
void layout_lines(int m, std::vector<std::string>* reply) {
  char b[160];
  for (int i = 0; i < 16; ++i) {
    // Each monitor has 64 registers in block 1, starting with three tables of sixteen bytes:
    // source, horizontal, vertical. Window 2 of monitor 1 is at 66, 82 and 98.
    const uint8_t src = SIM_FpgaReg(1, 64 * m + i), h = SIM_FpgaReg(1, 64 * m + 16 + i),
                  v = SIM_FpgaReg(1, 64 * m + 32 + i);
    // The top bit of the horizontal byte is the freeze flag and the other seven the position, so
    // 0x85 prints as h 5 and freeze 1.
    snprintf(b, sizeof(b), "win %d src 0x%02X h %d v %d freeze %d", i, src, h & 0x7F, v, h >> 7);
    reply->push_back(b);
  }
  // The zoom pair sits right after the three window tables, at offsets 48 and 49, with bit 7 of
  // the first as the switch.
  const uint8_t zh = SIM_FpgaReg(1, 64 * m + 0x30), zv = SIM_FpgaReg(1, 64 * m + 0x31);
  snprintf(b, sizeof(b), "zoom %s h %d v %d", zh & 0x80 ? "on" : "off", zh & 0x7F, zv);
  reply->push_back(b);
  const uint8_t ch = SIM_FpgaReg(1, 0x90 + 8 * m), cl = SIM_FpgaReg(1, 0x91 + 8 * m), cx = SIM_FpgaReg(1, 0x92 + 8 * m);
  // The vertical position has nine bits, the highest in bit 0 of the third register. With cl 0x20
  // and cx 0x81 the cursor is on at v 288.
  snprintf(b, sizeof(b), "cursor %s h %d v %d", cx & 0x80 ? "on" : "off", ch, cl | (cx & 1) << 8);
  reply->push_back(b);
  for (int k = 0; k < 2; ++k) {
    // A monitor has eight registers here, three for each of its two colours. The second colour of
    // monitor 1 starts at 0x80 + 3 + 8 = 0x8B.
    const int r = 0x80 + 3 * k + 8 * m;
    snprintf(b, sizeof(b), "color%d %d %d %d", k, SIM_FpgaReg(1, r), SIM_FpgaReg(1, r + 1), SIM_FpgaReg(1, r + 2));
    reply->push_back(b);
  }
  // These registers are in block 0 and do not depend on m, so both monitors print the same line.
  // Each spot register packs two numbers, low half first: 0x21 prints as 1 2.
  const uint8_t s1 = SIM_FpgaReg(0, 81), s2 = SIM_FpgaReg(0, 82);
  snprintf(b, sizeof(b), "call %d spot %d %d %d %d", SIM_FpgaReg(0, 40), s1 & 15, s1 >> 4, s2 & 15, s2 >> 4);
  reply->push_back(b);
}

int usage(std::vector<std::string>* reply, const char* text) {
  reply->push_back(std::string("ERR usage: ") + text);
  return -1;
}

// screen <monitor> [hex|attr] [<row>] | screen <monitor> layout
int cmd_screen(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  static const char* const kUse = "screen <0|1> [hex|attr] [row] | screen <0|1> layout";
  long m;
  if (args.size() < 2 || !SIM_ParseNumber(args[1], 0, 1, &m)) return usage(reply, kUse);
  const int mon = static_cast<int>(m);
  size_t at = 2;
  // The word must be the last argument. With anything after it, it is taken for a row number below
  // and ends in the usage error.
  if (args.size() == 3 && args[2] == "layout") {
    layout_lines(mon, reply);
    return 0;
  }
  // Just one of the two modes fits, as a single argument is tested. A second mode word is then
  // parsed as a row and refused.
  const bool hex = args.size() > at && args[at] == "hex";
  const bool attr = args.size() > at && args[at] == "attr";
  if (hex || attr) ++at;
  const int rows = SIM_FpgaTextRows();
  // Minus one stands for all rows. It cannot be typed, because the parser's lower bound is 0.
  long row = -1;
  if (args.size() > at && !SIM_ParseNumber(args[at++], 0, rows - 1, &row)) return usage(reply, kUse);
  // Whatever is still unread after the mode and the row is an error, not ignored.
  if (args.size() > at) return usage(reply, kUse);
  for (int r = 0; r < rows; ++r) {
    if (row >= 0 && r != row) continue;
    reply->push_back(hex ? text_row(mon, r, true) : glyph_row(mon, r));
    if (attr) reply->push_back(attr_row(mon, r));
  }
  // The kept text belongs to the whole screen, so a single row or a hex dump leaves it out.
  if (row < 0 && !hex) {
    const std::string kept = SIM_FormatKeptText(mon);
    size_t from = 0;
    // A newline at the end adds no empty line, while one in the middle does: "a\n\nb\n" gives "a",
    // "" and "b".
    while (from < kept.size()) {
      size_t nl = kept.find('\n', from);
      if (nl == std::string::npos) nl = kept.size();
      reply->push_back(kept.substr(from, nl - from));
      from = nl + 1;
    }
  }
  return 0;
}

// The output is left unset for an unknown word, so callers may use it only after true.
bool on_off(const std::string& w, bool* on) {
  if (w == "on" || w == "1") return *on = true, true;
  if (w == "off" || w == "0") return *on = false, true;
  return false;
}

// alarm: the 16 inputs; alarm <n> on|off closes or opens a contact: a
// normally-open input alarms while closed, a normally-closed one while open
int cmd_alarm(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  long n;
  bool on;
  // A three-word command with a bad number or word also lands in the usage branch, since its size
  // is not 1. After a valid change the state is read back from the registers and printed.
  if (args.size() == 3 && SIM_ParseNumber(args[1], 0, 15, &n) && on_off(args[2], &on))
    SIM_FpgaSetAlarm(static_cast<int>(n), on);
  else if (args.size() != 1)
    return usage(reply, "alarm [<0-15> on|off]");
  std::string s;
  // Input 0 is the top bit of register 0x21 and input 8 the top bit of 0x22. Input 10 is therefore
  // 0x22 shifted down by 5.
  for (int i = 0; i < 16; ++i) s += (SIM_FpgaInput(0x21 + i / 8) >> (7 - i % 8) & 1) ? '1' : '0';
  reply->push_back("inputs " + s + " registers 0x" + hex2(SIM_FpgaInput(0x21)) + " 0x" + hex2(SIM_FpgaInput(0x22)));
  return 0;
}

// vloss: channels 0-15; vloss <ch> on|off (on: the camera's video is cut)
int cmd_vloss(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  long n;
  bool on;
  if (args.size() == 3 && SIM_ParseNumber(args[1], 0, 15, &n) && on_off(args[2], &on))
    SIM_FpgaSetVloss(static_cast<int>(n), on);
  else if (args.size() != 1)
    return usage(reply, "vloss [<0-15> on|off]");
  std::string s;
  // Here the order runs from the lowest bit up, the reverse of the alarm registers: channel 10 is
  // bit 2 of 0x27.
  for (int i = 0; i < 16; ++i) s += (SIM_FpgaInput(0x26 + i / 8) >> (i % 8) & 1) ? '1' : '0';
  reply->push_back("lost " + s);
  return 0;
}

// The answer comes from bit 7 of input register 0x29 even after a change, so it shows what the
// device reports and not what was typed.
int cmd_audiobox(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  bool on;
  if (args.size() == 2 && on_off(args[1], &on))
    SIM_FpgaSetAudioBox(on);
  else if (args.size() != 1)
    return usage(reply, "audiobox [on|off]");
  reply->push_back(SIM_FpgaInput(0x29) & 0x80 ? "present" : "absent");
  return 0;
}

// motion <ch>: 16 rows as hex; motion <ch> <row0> .. <row15> (hex words,
// fewer rows leave the rest still); motion <ch> off
int cmd_motion(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  static const char* const kUse = "motion <0-15> [off | <row0 hex> .. <row15 hex>]";
  long ch;
  if (args.size() < 2 || !SIM_ParseNumber(args[1], 0, 15, &ch)) return usage(reply, kUse);
  const int c = static_cast<int>(ch);
  // Eighteen is the command, the channel and sixteen rows; more would write past the array below.
  if (args.size() > 18) return usage(reply, kUse);
  if (args.size() > 2) {
    // Zeroed at the start, so "off" and the rows not given both come out as no motion.
    uint16_t rows[16] = {};
    if (args[2] != "off" || args.size() != 3) {
      for (size_t i = 2; i < args.size(); ++i) {
        char* end = nullptr;
        const unsigned long v = strtoul(args[i].c_str(), &end, 16);
        // One bad word rejects the command before anything is set, as the device is called only
        // after all rows are parsed.
        if (args[i].empty() || *end || v > 0xFFFF) return usage(reply, kUse);
        rows[i - 2] = static_cast<uint16_t>(v);
      }
    }
    SIM_FpgaSetMotion(c, rows);
  }
  std::string s;
  for (int r = 0; r < 16; ++r) {
    // Eight channels share a block, 32 bytes each, with the low byte of a row first. Row 2 of
    // channel 9 is at 36 and 37 of block 0xA4.
    const int o = 32 * (c % 8) + 2 * r;
    char b[8];
    snprintf(b, sizeof(b), "%s%04X", r ? " " : "", SIM_FpgaReg(0xA3 + c / 8, o) | SIM_FpgaReg(0xA3 + c / 8, o + 1) << 8);
    s += b;
  }
  reply->push_back(s);
  return 0;
}

// fpga regs <block> [first] [count]: registers as last written, 16 a line.
int cmd_fpga(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  static const char* const kUse = "fpga regs <block> [first] [count]";
  long block, first = 0, count = 256;
  if (args.size() < 3 || args.size() > 5 || args[1] != "regs") return usage(reply, kUse);
  // Base 0 lets a number be decimal, hex with 0x, or octal with a leading 0: 16, 0x10 and 020 are
  // the same.
  auto num = [](const std::string& w, long hi, long* out) {
    char* end = nullptr;
    const long v = strtol(w.c_str(), &end, 0);
    if (w.empty() || *end || v < 0 || v > hi) return false;
    *out = v;
    return true;
  };
  // The size tests come before each parse, so an argument that was not given is never read and its
  // default stays.
  if (!num(args[2], 255, &block) || (args.size() > 3 && !num(args[3], 255, &first)) ||
      (args.size() > 4 && !num(args[4], 256, &count)))
    return usage(reply, kUse);
  // A range running past the block is cut, not refused: first 250 with count 20 shows 6 registers.
  if (first + count > 256) count = 256 - first;
  std::string line;
  for (long o = first; o < first + count; ++o) {
    if ((o - first) % 16 == 0) {
      if (!line.empty()) reply->push_back(line);
      char b[8];
      snprintf(b, sizeof(b), "%02lX:", o);
      line = b;
    }
    line += ' ' + hex2(SIM_FpgaReg(static_cast<int>(block), static_cast<int>(o)));
  }
  // The loop pushes a line only when the next one starts, so the last is still pending here. A
  // count of 0 leaves it empty and replies nothing.
  if (!line.empty()) reply->push_back(line);
  return 0;
}

}  // namespace

// Gives the same rows as the screen command without a row number, but as one string with a newline
// after each row.
std::string SIM_ScreenText(int mon, bool attr) {
  std::string out;
  for (int r = 0; r < SIM_FpgaTextRows(); ++r) {
    out += glyph_row(mon & 1, r) + "\n";
    if (attr) out += attr_row(mon & 1, r) + "\n";
  }
  return out + SIM_FormatKeptText(mon);
}

// The handlers are private to this file, so the console can reach them only after this has run.
void SIM_RegisterFpgaScreenCommands() {
  SIM_RegisterCommand("screen", "text grid of a monitor: screen <0|1> [hex|attr] [row] | screen <0|1> layout",
                      cmd_screen);
  SIM_RegisterCommand("alarm", "alarm input contacts: alarm [<0-15> on|off] (on: closed)", cmd_alarm);
  SIM_RegisterCommand("vloss", "video loss: vloss [<0-15> on|off]", cmd_vloss);
  SIM_RegisterCommand("audiobox", "external audio box: audiobox [on|off]", cmd_audiobox);
  SIM_RegisterCommand("motion", "motion cells: motion <0-15> [off | <16 hex rows>]", cmd_motion);
  SIM_RegisterCommand("fpga", "register dump: fpga regs <block> [first] [count]", cmd_fpga);
}
