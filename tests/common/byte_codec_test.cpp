/*
 * Tests the byte and bit helpers and the JPEG and MPEG-4 header parsers. Base64 is compared with
 * the system's own tool, while the other expectations are worked out by hand. The MPEG-4 headers
 * are put together bit by bit by Vol on top of Bits, so that each case can vary one field and
 * still have the rest in place.
 */
#include "common/byte_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/media_header.h"
#include "test_util.h"

namespace {

TEST(Base64, MatchesBase64ToolAndRoundTrips) {
  testutil::TempDir dir;
  // The fixed seed gives the same inputs on every run.
  std::mt19937 rng(11);
  std::vector<std::string> inputs;
  for (int n = 0; n <= 300; ++n) {
    std::string data(static_cast<size_t>(n), '\0');
    for (char& c : data) c = static_cast<char>(rng());
    char name[16];
    // Zero-padded so that the shell's sorted listing matches the order of inputs: 002 comes before
    // 010.
    snprintf(name, sizeof(name), "%03d", n);
    testutil::WriteFile(dir / name, data);
    inputs.push_back(data);
  }
  // One tool run for all lengths: one line per input, in name order.
  auto r = testutil::Run({"/bin/sh", "-c", "for f in \"$0\"/*; do /usr/bin/base64 -w0 \"$f\"; echo; done",
                          dir.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  for (const std::string& data : inputs) {
    int n = static_cast<int>(data.size());
    std::string want;
    ASSERT_TRUE(std::getline(lines, want)) << n;
    // Four characters for each started group of three bytes, plus the terminator: 4 bytes need 4 *
    // 2 + 1 = 9. The 'Z' filling makes a missing terminator show up in the comparison.
    std::vector<char> text(4 * ((data.size() + 2) / 3) + 1, 'Z');
    int len = COM_Base64Encode(text.data(), reinterpret_cast<const uint8_t*>(data.data()), n);
    ASSERT_EQ(std::string(text.data()), want) << n;
    EXPECT_EQ(len, static_cast<int>(want.size()));

    // Decoding skips the line breaks a mailer or camera may put in.
    std::string wrapped = want;
    // Each break adds two characters, so a step of 78 keeps the lines at 76: breaks go in at 76,
    // 154 and so on.
    for (size_t i = 76; i < wrapped.size(); i += 78) wrapped.insert(i, "\r\n");
    std::vector<uint8_t> back(data.size() + 1);
    int got = COM_Base64Decode(back.data(), wrapped.c_str(), static_cast<int>(data.size()));
    ASSERT_EQ(got, n);
    EXPECT_EQ(std::string(back.begin(), back.begin() + got), data);
    if (n > 0) {
      EXPECT_EQ(COM_Base64Decode(back.data(), wrapped.c_str(), n - 1), -1) << "no overflow";
    }
  }
}

TEST(Base64, EdgeCases) {
  char out[8];
  const uint8_t m = 0x4D;
  EXPECT_EQ(COM_Base64Encode(out, &m, 1), 4);
  // 0x4D is 01001101: the first six bits are 19, 'T', and the other two, filled up with zeros, are
  // 16, 'Q'.
  EXPECT_STREQ(out, "TQ==");
  EXPECT_EQ(COM_Base64Encode(out, &m, 0), 0);
  EXPECT_STREQ(out, "");
  uint8_t bytes[8];
  EXPECT_EQ(COM_Base64Decode(bytes, "", 8), 0);
  // Decoding ends at the first '=', so nothing comes out here, and the text after the padding is
  // ignored in the next case.
  EXPECT_EQ(COM_Base64Decode(bytes, "=QQ", 8), 0);
  EXPECT_EQ(COM_Base64Decode(bytes, "TQ==junk", 8), 1);
  EXPECT_EQ(bytes[0], 0x4D);
}

TEST(HexEscape, Cases) {
  const uint8_t two[] = {0x0A, 0xFF};
  char text[16];
  EXPECT_EQ(COM_HexEscapeEncode(text, two, 2), 6);
  EXPECT_STREQ(text, "=0A=FF");
  EXPECT_EQ(COM_HexEscapeEncode(text, two, 0), 0);
  EXPECT_STREQ(text, "");
  struct Case {
    const char* in;
    // Either case of hex digit is decoded, so "=4f" becomes 'O'. An '=' without two hex digits
    // after it stays as it is, as in "=4G1".
    std::string want;
  } cases[] = {{"a=4fb", "aOb"},   {"=0A=ff", "\n\xff"}, {"=4", "=4"},
               {"x=zz", "x=zz"}, {"ab=", "ab="},         {"=4G1", "=4G1"}};
  for (const Case& c : cases) {
    uint8_t out[16];
    int n = COM_HexEscapeDecode(out, c.in);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.want) << c.in;
  }
}

TEST(Bytes, InvertSwapAndBits) {
  uint8_t buf[] = {0x00, 0xFF, 0x5A};
  EXPECT_EQ(COM_InvertBytes(buf, 3), 0);
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(buf[1], 0x00);
  EXPECT_EQ(buf[2], 0xA5);
  EXPECT_EQ(COM_InvertBytes(nullptr, 3), -1);
  EXPECT_EQ(COM_ByteSwap32(0x11223344u), 0x44332211u);

  // 0xB5 is 1 011 0101, which gives 1 and then 3. The next eight bits join 0101 to the 0000 of
  // 0x0F, making 0x50, and the last four are 0xF. The pointer then stands on the third byte with
  // all 8 bits left.
  const uint8_t bits[] = {0xB5, 0x0F, 0xF0, 0x12, 0x34, 0x56, 0x78};
  const uint8_t* p = bits;
  int left = 8;
  EXPECT_EQ(COM_GetBits(&p, &left, 1), 1u);
  EXPECT_EQ(COM_GetBits(&p, &left, 3), 3u);
  EXPECT_EQ(COM_GetBits(&p, &left, 8), 0x50u);   // crosses a byte
  EXPECT_EQ(COM_GetBits(&p, &left, 4), 0xFu);
  EXPECT_EQ(p, bits + 2);
  EXPECT_EQ(left, 8);
  EXPECT_EQ(COM_GetBits(&p, &left, 32), 0xF0123456u);
}

TEST(JpegSOF, SizeOnlyForThreeComponents) {
  //                      C0    len 17   8-bit  h=480    w=640
  const uint8_t sof17[] = {0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80};
  // The length is 8 plus 3 for each component, so 11 means a single one, against 17 for three.
  const uint8_t sof11[] = {0xC0, 0x00, 0x0B, 0x08, 0x01, 0xE0, 0x02, 0x80};
  const uint8_t zero_w[] = {0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x00, 0x00};
  int w = 0, h = 0;
  EXPECT_EQ(COM_ParseJpegSOF(sof17, &w, &h, sizeof(sof17)), 0);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(COM_ParseJpegSOF(sof11, &w, &h, sizeof(sof11)), -1);
  EXPECT_EQ(COM_ParseJpegSOF(zero_w, &w, &h, sizeof(zero_w)), -1);
  // Seven bytes end in the middle of the width.
  EXPECT_EQ(COM_ParseJpegSOF(sof17, &w, &h, 7), -1);
}

// MSB-first bit writer for building VOL headers.
struct Bits {
  std::vector<uint8_t> bytes;
  // Bits taken in the last byte; starting at 8, as if it were full, makes the first put append
  // one.
  int used = 8;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) bytes.push_back(0), used = 0;
      bytes.back() |= static_cast<uint8_t>(((v >> i) & 1) << (7 - used++));
    }
  }
};

// With inc_bits 0 the fixed-rate increment is left out, and only shape 0 carries a width and
// height. The field order matters, since a parser finds each field only by the lengths of those
// before it.
std::vector<uint8_t> Vol(uint32_t resolution, int inc_bits, uint32_t increment, int w, int h,
                         int interlaced, uint32_t shape = 0, bool ident = false) {
  Bits b;
  b.put(0, 1);
  b.put(1, 8);
  b.put(ident, 1);
  if (ident) b.put(2, 4), b.put(1, 3);
  b.put(1, 4);  // aspect 1:1
  b.put(1, 1);  // vol_control_parameters
  b.put(1, 2), b.put(0, 1), b.put(1, 1);
  // The single bits are markers and must be 1; the wider fields are left at zero.
  for (int n : {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1}) b.put(n == 1 ? 1 : 0, n);
  b.put(shape, 2);
  if (shape == 3 && ident) b.put(0, 4);
  b.put(1, 1), b.put(resolution, 16), b.put(1, 1);
  b.put(inc_bits > 0, 1);
  if (inc_bits > 0) b.put(increment, inc_bits);
  if (shape == 0) b.put(1, 1), b.put(static_cast<uint32_t>(w), 13), b.put(1, 1), b.put(static_cast<uint32_t>(h), 13), b.put(1, 1);
  b.put(static_cast<uint32_t>(interlaced), 1);
  b.put(0xFFFF, 16);  // what follows in a stream
  return b.bytes;
}

TEST(Mpeg4Vol, SizesAndFrameRate) {
  struct Case {
    const char* name;
    std::vector<uint8_t> vol;
    int want, w, h, fps;
  } cases[] = {
      {"ntsc rate", Vol(30000, 15, 1001, 704, 480, 0), 0, 704, 480, 2997},
      {"5-bit increment", Vol(32, 5, 1, 352, 288, 0, 0, true), 0, 352, 288, 3200},
      {"no fixed rate", Vol(25, 0, 0, 352, 240, 0), 0, 352, 240, -1},
      {"interlaced halves", Vol(25, 5, 1, 704, 576, 1), 0, 352, 288, 2500},
      {"shape-only layer", Vol(25, 5, 1, 0, 0, 0, 2), -1, 0, 0, -1},
      {"zero width", Vol(25, 5, 1, 0, 288, 0), -1, 0, 0, -1},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0, fps = -1;
    EXPECT_EQ(COM_ProcMPEG4VOL(c.vol.data(), &w, &h, &fps, c.vol.size()), c.want) << c.name;
    if (c.want != 0) continue;
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
    EXPECT_EQ(fps, c.fps) << c.name;
  }
  // A 5-bit increment read as 6 bits would shift the width.
  std::vector<uint8_t> v = Vol(32, 5, 1, 352, 288, 0);
  // The trailing 0xFFFF accounts for two bytes of the vector, so the longest cut, size - 3, still
  // loses at least one bit of the header.
  for (size_t n = 0; n + 2 < v.size(); ++n) {
    std::vector<uint8_t> cut(v.begin(), v.begin() + static_cast<long>(n));
    int w, h, fps;
    EXPECT_EQ(COM_ProcMPEG4VOL(cut.data(), &w, &h, &fps, cut.size()), -1) << n;
  }
}

}  // namespace
