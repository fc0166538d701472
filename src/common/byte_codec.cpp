/*
 * Converts bytes to and from base64 and "=XX" hex escapes, inverts and swaps bytes, and reads bit
 * fields. The functions work on the caller's buffers and keep no state. Except for the base64
 * decoder, they take no output size, so the caller must provide enough room.
 */
#include "common/byte_codec.h"

#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Needs 4 characters per started group of 3 bytes, plus the terminator. "Hi" gives v = 0x486900,
// sextets 18, 6 and 36, and one pad: "SGk=".
int COM_Base64Encode(char* out, const uint8_t* in, int count) {
  if (!out) return 0;
  int o = 0;
  for (int i = 0; in && i < count; i += 3) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (i + 1 < count) v |= uint32_t{in[i + 1]} << 8;
    if (i + 2 < count) v |= in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < count ? kAlphabet[v & 63] : '=';
  }
  out[o] = '\0';
  return o;
}

int COM_Base64Decode(uint8_t* out, const char* text, int out_size) {
  if (!out || !text || text[0] == '\0' || text[0] == '=') return 0;
  uint32_t acc = 0;
  int bits = 0, written = 0;
  for (const char* p = text; *p && *p != '='; ++p) {
    int v = sextet(static_cast<unsigned char>(*p));
    // Characters outside the alphabet, such as line breaks, are skipped.
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Returns -1 only when a further byte no longer fits; the bytes before it are already in
      // out.
      if (written >= out_size) return -1;
      out[written++] = static_cast<uint8_t>(acc >> bits);
    }
  }
  return written;
}

// Writes 3 characters per byte plus the terminator; 0x3D becomes "=3D".
int COM_HexEscapeEncode(char* out, const uint8_t* in, int count) {
  static const char kHex[] = "0123456789ABCDEF";
  if (!out) return 0;
  int o = 0;
  for (int i = 0; in && i < count; ++i) {
    out[o++] = '=';
    out[o++] = kHex[in[i] >> 4];
    out[o++] = kHex[in[i] & 15];
  }
  out[o] = '\0';
  return o;
}

// "=41" becomes one byte 0x41, while "=G1" or a cut-off "=4" is copied as it stands. The output is
// never longer than the text and gets no terminator.
int COM_HexEscapeDecode(uint8_t* out, const char* text) {
  if (!out || !text) return 0;
  size_t len = strlen(text);
  int o = 0;
  for (size_t i = 0; i < len; ++i) {
    if (len > 2 && text[i] == '=' && i + 2 < len) {
      int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out[o++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
        continue;
      }
    }
    out[o++] = static_cast<uint8_t>(text[i]);
  }
  return o;
}

int COM_InvertBytes(uint8_t* buf, int count) {
  if (!buf) return -1;
  for (int i = 0; i < count; ++i) buf[i] = static_cast<uint8_t>(~buf[i]);
  return 0;
}

uint32_t COM_ByteSwap32(uint32_t v) { return __builtin_bswap32(v); }

// Reads the highest bits first. From 0xB4 with 8 bits left, n = 3 gives 5 and leaves 5 bits; n = 6
// then takes those (20) and the top bit of the next byte. n is at most 32, and the caller makes
// sure the data holds that many bits.
uint32_t COM_GetBits(const uint8_t** cursor, int* bits_left, int n) {
  uint32_t v = 0;
  while (n > 0) {
    int take = n < *bits_left ? n : *bits_left;
    uint32_t byte = **cursor;
    uint32_t part = (byte >> (*bits_left - take)) & ((1u << take) - 1);
    v = (v << take) | part;
    n -= take;
    *bits_left -= take;
    if (*bits_left == 0) {
      ++*cursor;
      *bits_left = 8;
    }
  }
  return v;
}
