// Strips receipt-printer and customer-display commands from POS text. A
// register's line is tapped between it and its printer, so the text
// carries the printer's escape sequences between the printable bytes.
#include <cctype>
#include <cstring>

#include "common/config_layout.h"
#include "common/debug_print.h"
#include "serial/pos.h"

namespace {

// Cleans a text buffer in place, with its length kept in *len rather than by a closing NUL.
// POS_FilterPrinterCmd picks the command set from the configuration: set 1 removes byte sequences
// typed in as hex, sets 2 to 8 go through POS_FilterCmdTable with a table, and other values leave
// the text alone. The table filter walks the text and, at each control byte, tries the
// fixed-length sequences, then the handlers that work out a length from the command's parameters,
// and at last drops the single byte.
#define S(p, n) {p, static_cast<int16_t>(sizeof(p) - 1), n}
// The null pattern ends a table; the searches have no other bound.
constexpr tPosSeq kEnd = {nullptr, 0, 0};

// The number is the total to remove, prefix included: a two-byte prefix with 3 takes one parameter
// byte along. The first match wins, so a longer prefix must stand before a shorter one it begins
// with, as 10 04 08 does before 10 04.
const tPosSeq kEpson[] = {
    S("\x10\x04\x08", 4), S("\x10\x04", 3), S("\x10\x05", 3), S("\x10\x14", 5), S("\x1B\x0C", 2),
    S("\x1B\x20", 3), S("\x1B\x21", 3), S("\x1B\x24", 4), S("\x1B\x25", 3), S("\x1B\x2D", 3),
    S("\x1B\x32", 2), S("\x1B\x33", 3), S("\x1B\x3C", 2), S("\x1B\x3D", 3), S("\x1B\x3F", 3),
    S("\x1B\x40", 2), S("\x1B\x43", 3), S("\x1B\x46", 3), S("\x1B\x45", 3), S("\x1B\x47", 3),
    S("\x1B\x4A", 3), S("\x1B\x4B", 3), S("\x1B\x4C", 2), S("\x1B\x4D", 3), S("\x1B\x52", 3),
    S("\x1B\x53", 2), S("\x1B\x54", 3), S("\x1B\x55", 3), S("\x1B\x56", 3), S("\x1B\x57", 10),
    S("\x1B\x5C", 4), S("\x1B\x61", 3), S("\x1B\x63\x30", 4), S("\x1B\x63\x31", 4), S("\x1B\x63\x33", 4),
    S("\x1B\x63\x34", 4), S("\x1B\x63\x35", 4), S("\x1B\x64", 3), S("\x1B\x65", 3), S("\x1B\x66", 4),
    S("\x1B\x69", 2), S("\x1B\x6D", 2), S("\x1B\x6F", 2), S("\x1B\x70", 5), S("\x1B\x71", 2),
    S("\x1B\x72", 3), S("\x1B\x74", 3), S("\x1B\x75", 3), S("\x1B\x76", 2), S("\x1B\x7B", 3),
    S("\x1C\x61\x30", 4), S("\x1C\x61\x31", 3), S("\x1C\x61\x32", 3), S("\x1C\x62", 2), S("\x1C\x63", 2),
    S("\x1C\x70", 4), S("\x1D\x05", 2), S("\x1D\x21", 3), S("\x1D\x24", 4), S("\x1D\x2F", 3),
    S("\x1D\x3A", 2), S("\x1D\x42", 3), S("\x1D\x45", 3), S("\x1D\x48", 3), S("\x1D\x49", 3),
    S("\x1D\x4C", 4), S("\x1D\x50", 4), S("\x1D\x57", 4), S("\x1D\x5C", 4), S("\x1D\x5E", 5),
    S("\x1D\x61", 3), S("\x1D\x62", 3), S("\x1D\x66", 3), S("\x1D\x68", 3), S("\x1D\x72", 3),
    S("\x1D\x77", 3), kEnd};
// The same prefix can have another length in another set: 1B 3F removes 5 bytes here, 3 in kEpson
// and 2 in kCd5220. The tables therefore cannot be merged.
const tPosSeq kEpsonPd[] = {
    S("\x1F\x0A", 2), S("\x1F\x0D", 2), S("\x1F\x42", 2), S("\x1F\x24", 4), S("\x1F\x58", 3),
    S("\x1F\x45", 3), S("\x1B\x40", 2), S("\x1B\x74", 3), S("\x1B\x52", 3), S("\x1F\x72", 3),
    S("\x1F\x01", 2), S("\x1F\x02", 2), S("\x1F\x03", 2), S("\x1B\x3F", 5), S("\x1B\x25", 2),
    S("\x1B\x57", 6), S("\x1B\x3D", 3), S("\x1F\x3A", 2), S("\x1F\x5E", 4), S("\x1F\x40", 2),
    S("\x1F\x54", 4), S("\x1F\x55", 2), S("\x1F\x73\x01", 3), S("\x1F\x64\x01", 3), S("\x1F\x43", 3),
    kEnd};
const tPosSeq kCd5220[] = {
    S("\x1B\x11", 2), S("\x1B\x12", 2), S("\x1B\x13", 2), S("\x1B\x51\x41", 3), S("\x1B\x51\x42", 3),
    S("\x1B\x51\x44", 3), S("\x1B\x5B\x44", 3), S("\x1B\x5B\x43", 3), S("\x1B\x5B\x41", 3),
    S("\x1B\x5B\x42", 3), S("\x1B\x5B\x48", 3), S("\x1B\x5B\x4C", 3), S("\x1B\x5B\x52", 3),
    S("\x1B\x5B\x4B", 3), S("\x1B\x6C", 4), S("\x1B\x40", 2), S("\x1B\x57", 6), S("\x1B\x2A", 3),
    S("\x1B\x3F", 2), S("\x1B\x25", 2), S("\x1B\x5F", 3), S("\x1B\x66", 3), S("\x1B\x63", 3),
    S("\x1B\x73\x01", 3), S("\x1B\x64\x01", 3), S("\x1B\x3D", 3), kEnd};
const tPosSeq kUtc[] = {S("\x1B\x64", 2), S("\x1B\x75\x41", 3), S("\x1B\x75\x42", 3), S("\x1B\x75\x44", 3),
                        S("\x1B\x75\x45", 3), S("\x1B\x75\x46", 3), S("\x1B\x75\x48", 6), S("\x1B\x75\x49", 3),
                        S("\x1B\x0F\x0D", 3), kEnd};
// These begin with a printable "!", which the filter never examines.
const tPosSeq kAedex[] = {S("!#1", 3), S("!#2", 3), S("!#4", 3), S("!#5", 3), S("!#6", 3), S("!#8", 6), S("!#9", 3), kEnd};
// One-byte prefixes, each taking the byte after it along.
const tPosSeq kAdm787[] = {S("\x10", 2), S("\x11", 2), S("\x12", 2), kEnd};
// A third byte not listed here matches nothing: 04 and 01 are then dropped one by one as plain
// control bytes and the third byte is judged by itself.
const tPosSeq kDsp800[] = {S("\x04\x01\x49", 5), S("\x04\x01\x50", 5), S("\x04\x01\x43", 6), S("\x04\x01\x53", 5),
                           S("\x04\x01\x44", 6), S("\x04\x01\x41", 5), S("\x04\x01\x46", 5), S("\x04\x01\x3D", 5),
                           S("\x04\x01\x25", 4), S("\x04\x01\x40", 4), kEnd};
const tPosSeq kNoSeq[] = {kEnd};
#undef S

// Reads a parameter as 0 to 255. Where char is signed, a byte from 0x80 up would otherwise turn a
// length negative.
uint8_t at(const char* p, int i) { return static_cast<uint8_t>(p[i]); }

// Removes n bytes at cmd when they are all there; else logs and leaves the text.
int cut(char* text, char* cmd, int* len, long n) {
  // Counted from the command, not from the start of the text.
  const long left = *len - (cmd - text);
  if (n < 0 || n > left) {
    COM_DBG("Error : (offset, LeftLen) = (%d, %d)\n", static_cast<int>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n),
            static_cast<int>(left));
    // The caller answers this by removing the prefix alone, so a wrong or cut-off length never
    // reaches past the text.
    return -1;
  }
  memmove(cmd, cmd + n, static_cast<size_t>(left - n));
  *len -= static_cast<int>(n);
  return 0;
}

long left_of(char* text, char* cmd, int* len) { return *len - (cmd - text); }

// Length up to and including the first NUL from byte `from` on; the rest
// of the text without one.
long to_nul(char* text, char* cmd, int* len, int from) {
  const long left = left_of(text, cmd, len);
  for (long i = from; i < left; ++i)
    if (cmd[i] == 0) return i + 1;
  return left;
}

// Bytes 3 and 4 give the first and last character, byte 2 the factor y. Each character is one
// width byte followed by y times that many data bytes. With y = 3 and one character of width 2 the
// command is 5 + 1 + 6 = 12 bytes long. If the first is above the last, just the 5 bytes go.
int user_char(char* text, char* cmd, int* len) {
  const long left = left_of(text, cmd, len);
  // Too short to hold the parameters: asking for 5 bytes makes cut log and fail. The other
  // handlers use the same device.
  if (left < 5) return cut(text, cmd, len, 5);
  const long y = at(cmd, 2), c1 = at(cmd, 3), c2 = at(cmd, 4);
  long n = 5;
  for (long c = c1; c <= c2; ++c) {
    // The width byte itself lies beyond the text, so a length one past it is requested and
    // refused.
    if (n >= left) return cut(text, cmd, len, n + 1);
    n += 1 + y * at(cmd, static_cast<int>(n));
  }
  return cut(text, cmd, len, n);
}

int bit_image(char* text, char* cmd, int* len) {
  if (left_of(text, cmd, len) < 5) return cut(text, cmd, len, 5);
  const long m = at(cmd, 2), k = at(cmd, 3) | at(cmd, 4) << 8;
  // The mode byte selects 1 or 3 bytes per column for the modes 0, 1, 32 and 33. Mode 33 gives (2
  // & 14) + 1 = 3, so 10 columns make 5 + 30 = 35 bytes.
  return cut(text, cmd, len, 5 + k * (((m >> 4) & 14) + 1));
}

// The list has no count, only a closing NUL; without one the rest of the text is removed.
int tab_positions(char* text, char* cmd, int* len) { return cut(text, cmd, len, to_nul(text, cmd, len, 2)); }

// Byte 2 counts the images. Each has a 4-byte header with x and y, low byte first, then x * y * 8
// data bytes. One image with x = 2 and y = 1 makes 3 + 4 + 16 = 23 bytes.
int nv_image(char* text, char* cmd, int* len) {
  const long left = left_of(text, cmd, len);
  if (left < 3) return cut(text, cmd, len, 3);
  long n = 3;
  for (int k = at(cmd, 2); k > 0; --k) {
    // The next header must be complete before its sizes are read.
    if (n + 4 > left) return cut(text, cmd, len, n + 4);
    const long x = at(cmd, static_cast<int>(n)) | at(cmd, static_cast<int>(n + 1)) << 8;
    const long y = at(cmd, static_cast<int>(n + 2)) | at(cmd, static_cast<int>(n + 3)) << 8;
    n += 4 + x * y * 8;
  }
  return cut(text, cmd, len, n);
}

int dl_image(char* text, char* cmd, int* len) {
  if (left_of(text, cmd, len) < 4) return cut(text, cmd, len, 4);
  // For x = 2 and y = 3 that is 4 + 48 = 52 bytes.
  return cut(text, cmd, len, 4 + long(at(cmd, 2)) * at(cmd, 3) * 8);
}

int cut_paper(char* text, char* cmd, int* len) { return cut(text, cmd, len, 4); }

int bar_code(char* text, char* cmd, int* len) {
  if (left_of(text, cmd, len) < 4) return cut(text, cmd, len, 4);
  // Two forms: above 6 the fourth byte holds the data length, so a 5 there means 9 bytes in all;
  // up to 6 the data runs to a NUL.
  if (at(cmd, 2) > 6) return cut(text, cmd, len, 4 + long(at(cmd, 3)));
  return cut(text, cmd, len, to_nul(text, cmd, len, 3));
}

int raster_image(char* text, char* cmd, int* len) {
  if (left_of(text, cmd, len) < 8) return cut(text, cmd, len, 8);
  // Both sizes are 16 bits, low byte first. With x = 2 and y = 4 the command is 8 + 8 = 16 bytes
  // long.
  const long x = at(cmd, 4) | at(cmd, 5) << 8, y = at(cmd, 6) | at(cmd, 7) << 8;
  return cut(text, cmd, len, 8 + x * y);
}

#define C(p, h) {p, static_cast<int16_t>(sizeof(p) - 1), h}
// Searched only after the fixed sequences, so a prefix listed in kEpson as well would never reach
// its handler.
const tPosCmd kEpsonCmd[] = {C("\x1B\x26", user_char),     C("\x1B\x2A", bit_image),  C("\x1B\x44", tab_positions),
                             C("\x1C\x71", nv_image),      C("\x1D\x2A", dl_image),   C("\x1D\x56", cut_paper),
                             C("\x1D\x6B", bar_code),      C("\x1D\x76\x30", raster_image), {nullptr, 0, nullptr}};
#undef C
const tPosCmd kNoCmd[] = {{nullptr, 0, nullptr}};

// Sets 0 and 1 are not tables.
const tPosCmdTable kSets[] = {
    {kNoSeq, kNoCmd}, {kNoSeq, kNoCmd}, {kEpson, kEpsonCmd}, {kEpsonPd, kNoCmd}, {kCd5220, kNoCmd},
    {kUtc, kNoCmd},   {kAedex, kNoCmd}, {kAdm787, kNoCmd},  {kDsp800, kNoCmd},
};

// A prefix cut off by the end of the text does not match; its bytes are then handled one at a
// time.
bool matches(const char* text, int i, int len, const char* pat, int n) {
  return n <= len - i && memcmp(text + i, pat, static_cast<size_t>(n)) == 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Removes the first place the text holds the sequence's bytes.
void remove_manual(const uint8_t* field, char* text, int* len) {
  char seq[kPosSecManualLen / 2];
  int n = 0;
  // The field may be full to its end without a NUL.
  const size_t tl = strnlen(reinterpret_cast<const char*>(field), kPosSecManualLen);
  if (tl < 2) return;
  // Takes two digits a step; an odd last digit is ignored.
  for (size_t i = 0; i + 1 < tl; i += 2) {
    const int hi = hex_digit(static_cast<char>(field[i])), lo = hex_digit(static_cast<char>(field[i + 1]));
    // The whole pair is skipped and the pairs after it stay aligned: 1Bzz21 yields 1B 21.
    if (hi < 0 || lo < 0) continue;
    seq[n++] = static_cast<char>(hi << 4 | lo);
  }
  // An empty sequence would match at once and remove nothing.
  if (n == 0) return;
  for (int i = 0; i + n <= *len; ++i) {
    if (memcmp(text + i, seq, static_cast<size_t>(n)) != 0) continue;
    memmove(text + i, text + i + n, static_cast<size_t>(*len - i - n));
    *len -= n;
    return;
  }
}

}  // namespace

// Each turn either moves on by a byte or shortens the text, so the loop ends. After a removal i
// stays, because the next byte has moved to that place. With kEpson, the six bytes A 1B 21 30 B LF
// become A B LF: the three in the middle go in one step.
void POS_FilterCmdTable(const tPosCmdTable* t, char* text, int* len) {
  int i = 0;
  while (i < *len) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The newline is kept as the line's end; other control bytes, CR and tab among them, are
    // candidates for removal.
    if (!iscntrl(c) || c == '\n') {
      ++i;
      continue;
    }
    const tPosSeq* s = t->seq;
    while (s->pat && !matches(text, i, *len, s->pat, s->pat_len)) ++s;
    if (s->pat) {
      // A sequence cut short by the end of the text takes what is left.
      const int n = s->remove < *len - i ? s->remove : *len - i;
      memmove(text + i, text + i + n, static_cast<size_t>(*len - i - n));
      *len -= n;
      continue;
    }
    const tPosCmd* k = t->cmd;
    while (k->pat && !matches(text, i, *len, k->pat, k->pat_len)) ++k;
    if (k->pat) {
      // On failure only the prefix goes, and the bytes after it are judged as ordinary text.
      if (k->handler(text, text + i, len) != 0) {
        memmove(text + i, text + i + k->pat_len, static_cast<size_t>(*len - i - k->pat_len));
        *len -= k->pat_len;
      }
      continue;
    }
    memmove(text + i, text + i + 1, static_cast<size_t>(*len - i - 1));
    --*len;
  }
}

void POS_FilterPrinterCmd(const uint8_t* pos_cfg, char* text, int* len) {
  if (!pos_cfg || !text || !len || *len <= 0) return;
  const int set = pos_cfg[kPosSecCmdSet];
  // Also keeps the index within kSets, whose last entry is 8.
  if (set == 0 || set > 8) return;
  if (set == 1) {
    remove_manual(pos_cfg + kPosSecManual1, text, len);
    // The further sequences are searched in what the earlier ones left, and each removes one
    // occurrence.
    if (pos_cfg[kPosSecManualMore]) {
      remove_manual(pos_cfg + kPosSecManual2, text, len);
      remove_manual(pos_cfg + kPosSecManual3, text, len);
    }
    return;
  }
  POS_FilterCmdTable(&kSets[set], text, len);
}
