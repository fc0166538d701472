// Byte-level codecs of the network services: base64 (RFC 4648), the
// "=XX" escape, byte complement, 32-bit byte swap and an MSB-first bit reader.
#pragma once

#include <cstdint>

// Length written (a NUL follows); out needs 4 * ((count + 2) / 3) + 1 bytes.
int COM_Base64Encode(char* out, const uint8_t* in, int count);
// Bytes written (no terminator); -1 when they would not fit in out_size.
// Characters outside the alphabet (line breaks) are skipped.
int COM_Base64Decode(uint8_t* out, const char* text, int out_size);
// Every byte as "=" and two upper-case hex digits; length written (NUL follows).
int COM_HexEscapeEncode(char* out, const uint8_t* in, int count);
// "=XX" back to bytes, anything else copied; bytes written (never more than strlen(text)).
int COM_HexEscapeDecode(uint8_t* out, const char* text);
// Complements every byte; 0, or -1 for a null buffer.
int COM_InvertBytes(uint8_t* buf, int count);
uint32_t COM_ByteSwap32(uint32_t v);
// Reads n (1-32) bits at *cursor; *bits_left is the unread bits of the current byte.
uint32_t COM_GetBits(const uint8_t** cursor, int* bits_left, int n);
