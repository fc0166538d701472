// JPEG pictures made with libjpeg's cjpeg for the tests, and their
// SPI-encoder form: 0xFF fill before SOS and before every restart marker,
// each marker's 0xFF on the 4-byte grid that encoder writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_util.h"

namespace jpegsample {

// A picture with detail everywhere, so every restart interval holds data.
inline std::string Ppm(int w, int h) {
  std::string p = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  uint32_t x = 12345;
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) {
      x = x * 1103515245u + 12345u;
      p += static_cast<char>(((i % w) * 3 + (i / w) * (c + 1) + (x >> 26)) & 0xFF);
    }
  return p;
}

inline std::string Cjpeg(const testutil::TempDir& dir, int w, int h, bool restarts) {
  const std::string in = dir.path() + "/in.ppm", out = dir.path() + "/out.jpg";
  testutil::WriteFile(in, Ppm(w, h));
  std::vector<std::string> argv = {"/usr/bin/cjpeg"};
  if (restarts) argv.insert(argv.end(), {"-restart", "1"});
  argv.insert(argv.end(), {"-outfile", out, in});
  EXPECT_EQ(testutil::Run(argv).exit_code, 0);
  return testutil::ReadFile(out);
}

inline size_t SosAt(const std::string& j) {
  size_t off = 2;
  while (off + 4 <= j.size() && static_cast<uint8_t>(j[off + 1]) != 0xDA)
    off += 2 + (static_cast<uint8_t>(j[off + 2]) << 8 | static_cast<uint8_t>(j[off + 3]));
  return off;
}

// Fill bytes so the next marker's 0xFF lands on the grid the encoder
// writes (offset 2 mod 4), at least one of them.
inline void Fill(std::string& out) {
  do out += '\xFF';
  while (out.size() % 4 != 2);
}

inline std::string SpiStyle(const std::string& j) {
  const size_t sos = SosAt(j);
  std::string out = j.substr(0, sos);
  out += '\xFF';  // the header ends in a run of fill
  Fill(out);
  out += j.substr(sos, 2);
  for (size_t i = sos + 2; i < j.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(j[i]);
    const uint8_t n = i + 1 < j.size() ? static_cast<uint8_t>(j[i + 1]) : 0;
    if (b == 0xFF && n >= 0xD0 && n <= 0xD7) Fill(out);
    out += j[i];
  }
  return out;
}

}  // namespace jpegsample
