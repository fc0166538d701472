// The printer and display command filter of every command set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/config_layout.h"
#include "serial/pos.h"

namespace {

std::string Filter(int set, const std::string& in, const char* manual1 = "", const char* manual2 = nullptr) {
  uint8_t cfg[kCfgPosSize] = {};
  cfg[kPosSecCmdSet] = static_cast<uint8_t>(set);
  strncpy(reinterpret_cast<char*>(cfg + kPosSecManual1), manual1, kPosSecManualLen);
  if (manual2) {
    cfg[kPosSecManualMore] = 1;
    strncpy(reinterpret_cast<char*>(cfg + kPosSecManual2), manual2, kPosSecManualLen);
  }
  char text[256];
  memcpy(text, in.data(), in.size());
  int len = static_cast<int>(in.size());
  POS_FilterPrinterCmd(cfg, text, &len);
  return std::string(text, static_cast<size_t>(len));
}

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST(pos_filter, CommandSets) {
  struct Case {
    const char* name;
    int set;
    std::string in, out;
  } cases[] = {
      {"ascii keeps control bytes", 0, "A\tB\x1b!\x08", "A\tB\x1b!\x08"},
      {"ESC ! n", 2, "\x1b!\x08TOTAL 12.50\r\n", "TOTAL 12.50\n"},
      {"TAB removed, LF kept", 2, "A\tB\nC", "AB\nC"},
      {"GS V m at the end", 2, "CUT" + B({0x1d, 0x56, 0x42, 0x00}), "CUT"},
      {"longer pattern first", 2, B({0x10, 0x04, 0x08, 0x01}) + "X", "X"},
      {"ESC & with its definitions", 2, B({0x1b, 0x26, 3, 0x41, 0x42, 1, 9, 9, 9, 1, 8, 8, 8}) + "OK", "OK"},
      {"GS v 0 past the end", 2, B({0x1d, 0x76, 0x30}) + "0AAAAREST", "0AAAAREST"},
      {"ESC * with a count", 2, B({0x1b, 0x2a, 33, 2, 0, 1, 2, 3, 4, 5, 6}) + "Z", "Z"},
      {"ESC D up to NUL", 2, B({0x1b, 0x44, 8, 16, 0}) + "T", "T"},
      {"ESC D without NUL", 2, B({0x1b, 0x44, 8, 16}) + "T", ""},
      {"GS k m above 6", 2, B({0x1d, 0x6b, 73, 2, '1', '2'}) + "K", "K"},
      {"GS k m 4 to NUL", 2, B({0x1d, 0x6b, 4, '1', '2', 0}) + "K", "K"},
      {"GS * image", 2, B({0x1d, 0x2a, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8}) + "I", "I"},
      {"FS q one image", 2, B({0x1c, 0x71, 1, 1, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8}) + "N", "N"},
      {"PD display clear", 3, B({0x1f, 0x24, 1, 1}) + "HELLO", "HELLO"},
      {"CD5220 ESC Q A", 4, B({0x1b, 0x51, 0x41}) + "LINE", "LINE"},
      {"UTC ESC u H", 5, B({0x1b, 0x75, 0x48, 1, 2, 3}) + "U", "U"},
      {"AEDEX leaves printable sequences", 6, "!#1TEXT\x01", "!#1TEXT"},
      {"ADM787 DLE and its byte", 7, B({0x10, 'x'}) + "A" + B({0x12, 'y'}), "A"},
      {"DSP800 command", 8, B({0x04, 0x01, 0x43, 1, 2, 3}) + "D", "D"},
      {"unlisted control byte alone", 8, "A\x07" "B", "AB"},
  };
  for (const Case& c : cases) EXPECT_EQ(Filter(c.set, c.in), c.out) << c.name;
}

TEST(pos_filter, ManualSequences) {
  EXPECT_EQ(Filter(1, "A\x1bJB\x1bJC", "1B4A"), "AB\x1bJC");
  EXPECT_EQ(Filter(1, "A\tB", "1B4A"), "A\tB");             // control bytes stay
  EXPECT_EQ(Filter(1, "A\x1bJB", "1b4a5"), "AB");          // odd last digit ignored
  EXPECT_EQ(Filter(1, "AXB", "5"), "AXB");                 // under two digits: skipped
  EXPECT_EQ(Filter(1, "AXBYC", "58", "59"), "ABC");        // sequence 2 when in use
  EXPECT_EQ(Filter(1, "A\x1bJB", "ZZ1B4A"), "AB");         // a pair that is no byte is skipped
}

}  // namespace
