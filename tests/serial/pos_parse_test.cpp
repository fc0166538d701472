// The POS input parsers, the amount of a record and the serial settings.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "serial/pos.h"

namespace {

struct Ring {
  POS_TEXT_RING r;
  Ring() { POS_InitRing(&r); }
  std::vector<std::string> Drain() {
    std::vector<std::string> out;
    char text[kPosTextLen];
    int len = 0;
    while (POS_PopText(&r, text, 0, &len) == 0) out.emplace_back(text, static_cast<size_t>(len));
    return out;
  }
};

using Parse = void (*)(tPosParser*, POS_TEXT_RING*, const uint8_t*, int);

std::vector<std::string> Feed(Parse parse, int protocol, const std::vector<std::string>& reads) {
  Ring ring;
  tPosParser p;
  POS_ParserReset(&p, protocol);
  for (const std::string& r : reads)
    parse(&p, &ring.r, reinterpret_cast<const uint8_t*>(r.data()), static_cast<int>(r.size()));
  return ring.Drain();
}

using V = std::vector<std::string>;

TEST(pos_parse, PlainAndRegComLines) {
  struct Case {
    const char* name;
    Parse parse;
    V reads;
    V records;
  } cases[] = {
      {"two in one read", POS_ParseLine, {"XY\r\nWZ\r\n"}, {"XY\r\n", "WZ\r\n"}},
      {"one over three reads", POS_ParseLine, {"XY", "Z", "\n"}, {"XYZ\n"}},
      {"lone CR ends a line", POS_ParseLine, {"AB\rCD\n"}, {"AB\r", "CD\n"}},
      {"CR LF cut between reads", POS_ParseLine, {"AB\r", "\nCD\n"}, {"AB\r\n", "CD\n"}},
      {"ESC LF is text for Reg-com", POS_ParseRegCom, {"\x1b\nITEM 1\r\n"}, {"\x1b\nITEM 1\r\n"}},
      {"ESC CR is text for Reg-com", POS_ParseRegCom, {"\x1b\rA\n"}, {"\x1b\rA\n"}},
      {"ESC LF ends a plain line", POS_ParseLine, {"\x1b\nITEM\n"}, {"\x1b\n", "ITEM\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Feed(c.parse, 0, c.reads), c.records) << c.name;
}

TEST(pos_parse, OverlongLineIsDroppedAndTheNextTaken) {
  EXPECT_EQ(Feed(POS_ParseLine, 0, {std::string(100, 'a'), "\nOK\n"}), (V{std::string(18, 'a') + "\n", "OK\n"}));
  // 81 bytes with the line end is the longest record kept.
  EXPECT_EQ(Feed(POS_ParseLine, 0, {std::string(80, 'a') + "\n"}), (V{std::string(80, 'a') + "\n"}));
  EXPECT_EQ(Feed(POS_ParseLine, 0, {std::string(81, 'a') + "\n", "OK\n"}), (V{"OK\n"}));
}

// 0xFF 0x14, three header bytes, then the channel - 1 and the flag byte.
std::string Frame(uint8_t ch, uint8_t flag) { return std::string("\xff\x14\x01\x02\x03", 5) + char(ch) + char(flag); }

TEST(pos_parse, QVFrames) {
  const std::string f = Frame(2, 1);
  const std::string ids("\x02\x01", 2);
  struct Case {
    const char* name;
    V reads;
    V records;
  } cases[] = {
      {"item and CR LF", {f + "ITEM 1\r\n"}, {ids + "ITEM 1"}},
      {"two lines", {f + "AA A\r\nBBB\r\n"}, {ids + "AA A", ids + "BBB"}},
      {"NUL becomes a space", {f + std::string("A\0B\r\n", 5)}, {ids + "A B"}},
      {"lone LF drops it and the byte before", {f + "ITEM;\n"}, {ids + "ITEM"}},
      {"short line keeps its LF", {f + "A\n"}, {ids + "A\n"}},
      {"next frame pushes the text before it", {f + "TAIL!" + Frame(4, 0) + "X\r\n"},
       {ids + "TAIL", std::string("\x04\x00X", 3)}},
      {"marker cut by the read", {f + "ONE\r\n\xff", std::string("\x14\x01\x02\x03\x05\x00", 6) + "TWO\r\n"},
       {ids + "ONE", std::string("\x05\x00TWO", 5)}},
      {"header cut by the read", {f.substr(0, 3), f.substr(3) + "ITEM\r\n"}, {ids + "ITEM"}},
      {"lone 0xFF is text", {f + "A\xff" "B\r\n"}, {ids + "A\xff" "B"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Feed(POS_ParseQVRawData, 3, c.reads), c.records) << c.name;
}

TEST(pos_parse, ValueTable) {
  const double kNone = DBL_MAX;
  struct Case {
    const char* text;
    int rc;
    double value;
  } cases[] = {
      {"TOTAL 12.50", 0, 12.5},     {"CHANGE (3.00)", 0, -3.0},  {"REFUND 3.00-", 0, -3.0},
      {"DISC -2.5", 0, -2.5},       {"BACK -4-", 0, 4.0},        {"AT 12:30", -1, kNone},
      {"ON 01/02", -1, kNone},      {"12.50", -1, kNone},        {"NO DIGITS", -1, kNone},
      {"", -1, kNone},              {"QTY 3 x ITEM", 0, 3.0},    {"V 1.2.3", 0, 2.3},
  };
  for (const Case& c : cases) {
    double v = 0;
    EXPECT_EQ(POS_GetValue(c.text, &v), c.rc) << c.text;
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
  double v = 0;
  EXPECT_EQ(POS_GetValue(std::string(96, '1').c_str(), &v), -1);
  EXPECT_EQ(POS_GetValue(nullptr, &v), -1);
}

TEST(pos_parse, TermiosFromTheSection) {
  uint8_t cfg[kCfgPosSize] = {};
  struct Case {
    uint32_t line;
    uint8_t protocol, gather;
    speed_t speed;
    tcflag_t csize;
    tcflag_t parity;
    bool two_stop;
  } cases[] = {
      {0x07, 0, 0, B9600, CS8, 0, false},   {0x01, 0, 0, B150, CS8, 0, false},
      {0x0A, 0, 0, B57600, CS8, 0, false},  {0x0C, 0, 0, B9600, CS8, 0, false},
      {0x18, 0, 0, B19200, CS6, 0, false},  {0x25, 0, 0, B2400, CS7, 0, false},
      {0x47, 0, 0, B9600, CS8, PARENB, false}, {0x87, 0, 0, B9600, CS8, PARENB | PARODD, false},
      {0x137, 0, 0, B9600, CS8, 0, true},
  };
  for (const Case& c : cases) {
    wr_be32(cfg, kPosSecLine, c.line);
    cfg[kPosSecProtocol] = c.protocol;
    cfg[kPosSecGather] = c.gather;
    struct termios t;
    POS_MakeTermios(cfg, &t);
    EXPECT_EQ(cfgetispeed(&t), c.speed) << std::hex << c.line;
    EXPECT_EQ(t.c_cflag & CSIZE, c.csize) << std::hex << c.line;
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity) << std::hex << c.line;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << std::hex << c.line;
    EXPECT_TRUE(t.c_lflag & ICANON);
  }
  wr_be32(cfg, kPosSecLine, 7);
  struct termios t;
  cfg[kPosSecProtocol] = 1, cfg[kPosSecGather] = 1;
  POS_MakeTermios(cfg, &t);
  EXPECT_EQ(t.c_iflag, tcflag_t(IXON));
  EXPECT_FALSE(t.c_lflag & ICANON);
  EXPECT_EQ(t.c_cc[VINTR], 0);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  cfg[kPosSecProtocol] = 3, cfg[kPosSecGather] = 0;
  POS_MakeTermios(cfg, &t);
  EXPECT_EQ(t.c_iflag, tcflag_t(IGNPAR));
  EXPECT_EQ(t.c_oflag, 0u);
  EXPECT_EQ(t.c_lflag, tcflag_t(ICANON));
}

}  // namespace
