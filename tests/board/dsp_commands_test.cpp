#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "clock_step.h"
#include "common/clock.h"
#include "dsp_fixture.h"

namespace {

class dsp_commands : public dsptest::DspFixture {
 protected:
  void SetUp() override {
    Prepare(1);
    StartReady();
  }
  // The last packet board 0 received.
  std::array<uint8_t, 256> Last() {
    auto p = Packets(0);
    return p.empty() ? std::array<uint8_t, 256>{} : p.back();
  }
};

// Splits a number into four bytes, low byte first: 32 becomes 20 00 00 00 in hex.
std::vector<uint8_t> le(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// One row per sender: bytes 0.. as sent; everything after is 0 up to the
// sequence byte, then the check byte and 1.
TEST_F(dsp_commands, GoldenPackets) {
  // Static, so that the lambdas in the rows can use these arrays without capturing them.
  static uint8_t rates[16], a[16], b[16], audio[8] = {1, 2, 3, 4, 0, 0, 0x80, 0x01};
  static uint32_t bps[16], vals[16];
  for (int c = 0; c < 16; ++c) {
    rates[c] = uint8_t(c + 1);
    a[c] = uint8_t(c);
    b[c] = uint8_t(0x40 + c);
    bps[c] = 0x01020300u + c;
    vals[c] = 0xA0B0C0D0u + c;
  }
  // Byte 0 counts what follows it. With 16 channels that is 1 + 16 * 3 = 49 for command 6, 1 + 16
  // * 2 + 1 = 34 for command 15, 1 + 16 * 5 + 1 = 82 for command 16 and 1 + 16 * 5 = 81 for
  // command 5.
  std::vector<uint8_t> t6{49, 6}, t15{34, 15}, t16{82, 16}, t5{81, 5};
  for (int c = 0; c < 16; ++c) {
    t6.insert(t6.end(), {uint8_t(c), a[c], b[c]});
    t15.insert(t15.end(), {uint8_t(c), rates[c]});
    t16.push_back(uint8_t(c));
    for (uint8_t x : le(bps[c])) t16.push_back(x);
    t5.push_back(uint8_t(c));
    for (uint8_t x : le(vals[c])) t5.push_back(x);
  }
  t6.push_back(1);   // stream byte outside the counted length
  t15.push_back(1);  // stream byte counted
  t16.push_back(0);
  // The 28-byte setup block follows the length and the command code, so block byte k is packet
  // byte 2 + k.
  std::vector<uint8_t> t13(2 + 28, 0);
  t13[0] = 29;
  t13[1] = 13;
  t13[2 + 6] = 0xFF;  // an empty template: last channel = byte 4 - 1
  t13[2 + 25] = 0x73;  // and the mask of an undefined encoder total
  // The length includes the terminating zero: the code, 7 characters and the zero make 9.
  std::vector<uint8_t> t20{9, 20, 'P', 'P', 'C', ' ', 'H', 'l', 't', 0};
  std::vector<uint8_t> t4{5, 4};
  for (uint8_t x : le(32)) t4.push_back(x);
  std::vector<uint8_t> t14{9, 14, 1, 2, 3, 4, 0, 0, 0x80, 0x01};

  struct Row {
    const char* name;
    std::function<int()> send;
    std::vector<uint8_t> bytes;
  };
  const uint8_t layout[4] = {4, 5, 6, 7};
  const Row rows[] = {
      {"cmd2", [] { return SPI_SendCmd2(7, 8, 9); }, {4, 2, 7, 8, 9}},
      {"cmd3", [&] { return SPI_SetLiveLayout(4, layout); }, {6, 3, 4, 4, 5, 6, 7}},
      {"cmd4", [] { return SPI_SendCmd4(0, 32); }, t4},
      {"cmd5", [] { return SPI_SetChTable5(vals); }, t5},
      {"cmd6", [] { return SPI_SetChRecTable6(1, a, b); }, t6},
      {"cmd7", [] { return SPI_SendCmd7(1, 2); }, {3, 7, 1, 2}},
      {"cmd9", [] { return SPI_SetCmd9(0, 1); }, {2, 9, 1}},
      {"cmd10", [] { return SPI_SetCmd10(0, 4); }, {2, 10, 4}},
      {"cmd11", [] { return SPI_SetCmd11(0, 0); }, {2, 11, 0}},
      {"cmd12", [] { return SPI_SetCmd12(0, 2); }, {2, 12, 2}},
      {"cmd13", [] { return SPI_SetChannelSetup(0, 0, 0); }, t13},
      {"cmd14", [] { return SPI_SetAudioAll(audio); }, t14},
      {"cmd15", [] { return SPI_SetChRecTable15(1, rates); }, t15},
      {"cmd16", [] { return SPI_SetChRecTable16(0, bps); }, t16},
      {"cmd17", [] { return SPI_SendCmd17(3); }, {2, 17, 3}},
      {"cmd19", [] { return SPI_SetDebugMode(5); }, {2, 19, 5}},
      {"cmd20", [] { return SPI_SendLogText("PPC Hlt"); }, t20},
  };
  for (const Row& r : rows) {
    // The count is taken before the call, so that a sender that sends nothing, or sends twice, is
    // caught.
    size_t before = Packets(0).size();
    EXPECT_EQ(r.send(), 0) << r.name;
    ASSERT_EQ(Packets(0).size(), before + 1) << r.name;
    auto p = Last();
    for (size_t i = 0; i < 253; ++i)
      ASSERT_EQ(p[i], i < r.bytes.size() ? r.bytes[i] : 0) << r.name << " byte " << i;
    // Numbering starts at 1 and advances by one per packet, so it equals the number of packets so
    // far. The table is far too short for a wrap.
    EXPECT_EQ(p[253], uint8_t(before + 1)) << r.name;
    EXPECT_EQ(p[254], SPI_CheckByte(*reinterpret_cast<const tSpiCmd*>(p.data()))) << r.name;
    EXPECT_EQ(p[255], 1) << r.name;
  }
  EXPECT_EQ(SIM_DspState(0).bad, 0);
}

// Command 8 carries the memory map. Seven descriptors of 24 bytes are 168 bytes and start at byte
// 10, so the length byte is 9 + 168 = 177.
TEST_F(dsp_commands, DataSetupCarriesSevenDescriptors) {
  tDspMemMap map{};
  for (int i = 0; i < kDspMapEntries; ++i) {
    map.e[i].kind = uint8_t(i);
    map.e[i].count = uint32_t(10 + i);
  }
  gSpiPtr->board[0].data = {7, 0, &map};
  SPI_SetDataSetup(0);
  auto p = Last();
  EXPECT_EQ(p[0], 177);
  EXPECT_EQ(p[1], 8);
  EXPECT_EQ(p[2], 7);
  EXPECT_EQ(rd_be32(p.data(), 6), 0u);
  EXPECT_EQ(memcmp(&p[10], &map, 168), 0);
  EXPECT_EQ(SIM_DspState(0).map.size(), 168u);
}

TEST_F(dsp_commands, LogTextLimit) {
  // 248 characters are the longest text accepted: with the code and the terminating zero the
  // length is 250.
  std::string t248(248, 'x'), t249(249, 'x');
  SPI_SendLogText(t248.c_str());
  EXPECT_EQ(Last()[0], 250);
  EXPECT_EQ(Last()[251], 0);
  size_t n = Packets(0).size();
  // A text that is too long, or null, is dropped: the call still returns 0, so only the packet
  // count shows that nothing was sent.
  EXPECT_EQ(SPI_SendLogText(t249.c_str()), 0);
  EXPECT_EQ(SPI_SendLogText(nullptr), 0);
  EXPECT_EQ(Packets(0).size(), n);
  EXPECT_EQ(SIM_DspState(0).log_texts.back(), t248);
}

TEST_F(dsp_commands, FunctionMasks) {
  struct Case {
    // Board index, encoder total, the two flags and the expected mask. The wide flag turns 0x73
    // into 0x77, and 0x32 into 0x7E for the second board. With a total of 2, the subsys flag gives
    // 0x10 for both boards. Totals of 0, -1 and 7 get the same masks as a total of 1.
    int b, t, wide, subsys;
    uint8_t mask;
  };
  const Case cases[] = {
      {0, 2, 0, 0, 0x01}, {1, 2, 0, 0, 0x32}, {1, 2, 1, 0, 0x7E}, {0, 2, 0, 1, 0x10},
      {1, 2, 0, 1, 0x10}, {0, 3, 0, 0, 0x7E}, {2, 6, 0, 0, 0x7E}, {0, 1, 0, 0, 0x73},
      {0, 1, 1, 0, 0x77}, {0, 0, 0, 0, 0x73},  {0, 7, 1, 0, 0x77}, {0, -1, 0, 0, 0x73},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SPI_FunctionMask(c.b, 2, c.t, c.wide, c.subsys), c.mask) << c.b << " " << c.t;
  testing::internal::CaptureStdout();
  // A total of 7 is not defined. The message shows the board index, the board count and that
  // total.
  SPI_FunctionMask(1, 2, 7, 0, 0);
  fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Warning! undefined (spi, total) = (1/2, 7)\n"),
            std::string::npos);
}

TEST_F(dsp_commands, ChannelSetupBlockAndMask) {
  table_.setup_template[0] = 3;
  table_.setup_template[4] = 16;
  table_.setup_template[5] = 9;
  SPI_SetChannelSetup(0, 5, 0);
  auto s = SIM_DspState(0);
  EXPECT_EQ(s.setup[1], 0);
  EXPECT_EQ(s.setup[5], 0);
  // Template byte 4 is a channel count and the block holds the last channel, so 16 becomes 15.
  EXPECT_EQ(s.setup[6], 15);
  // The mask sent to the board comes from the total of 3 in template byte 0, and the board takes
  // it over as func_mask.
  EXPECT_EQ(s.setup[25], 0x7E);
  EXPECT_EQ(s.func_mask, 0x7Eu);
  EXPECT_EQ(table_.setup_mode, 5);
}

TEST_F(dsp_commands, LiveLayoutDedupe) {
  struct Case {
    int n;
    std::vector<uint8_t> ch;
    bool sent;
  };
  // Only the channel count and the first channel are compared with the layout last sent. So {0, 5,
  // 6, 7} after {0, 1, 2, 3} counts as a repeat, while {4, 0, 0, 0} goes out because the layout
  // before it had one channel.
  const Case cases[] = {{4, {0, 1, 2, 3}, true}, {4, {0, 1, 2, 3}, false}, {4, {0, 5, 6, 7}, false},
                        {4, {4, 5, 6, 7}, true}, {1, {4}, true}, {4, {4, 0, 0, 0}, true}};
  for (const Case& c : cases) {
    size_t n = Packets(0).size();
    SPI_SetLiveLayout(c.n, c.ch.data());
    EXPECT_EQ(Packets(0).size(), n + (c.sent ? 1 : 0)) << c.n << " " << int(c.ch[0]);
  }
}

TEST_F(dsp_commands, DecodeModeDedupe) {
  struct Case {
    int mode;
    std::vector<int> codes;  // packets sent, in order
  };
  // Commands 10 and 12 are held back separately. Mode 4 sends only command 10, and sends it each
  // time; the state of command 12 stays as mode 1 left it, so going back to 1 needs only command
  // 10 again. Modes 3, -1 and 5 send nothing.
  const Case cases[] = {
      {1, {10, 12}}, {1, {}}, {4, {10}}, {4, {10}}, {1, {10}}, {2, {10, 12}}, {3, {}}, {-1, {}}, {5, {}},
      {0, {10, 12}},
  };
  for (const Case& c : cases) {
    size_t n = Packets(0).size();
    SPI_SetDecodeModeAll(c.mode);
    auto p = Packets(0);
    std::vector<int> codes;
    for (size_t i = n; i < p.size(); ++i) codes.push_back(p[i][1]);
    EXPECT_EQ(codes, c.codes) << "mode " << c.mode;
  }
  EXPECT_EQ(SPI_GetDecodeMode(0), 0);
  EXPECT_EQ(SPI_GetCmd12State(0), 0);
  // One call has to reach the board twice over: both the encode state and the state of command 11
  // become 1.
  SPI_SetEncodeAll(1);
  EXPECT_EQ(SPI_GetEncodeState(0), 1);
  auto s = SIM_DspState(0);
  EXPECT_EQ(s.enc, 1);
  EXPECT_EQ(s.cmd11, 1);
}

TEST_F(dsp_commands, SyncTimeSendsLittleEndianSeconds) {
  // A fixed time whose four bytes all differ, so a wrong byte order cannot pass: 78 56 34 12 is
  // expected.
  CLK_FakeEnable({0x12345678, 0});
  SPI_SyncTimeAll();
  CLK_FakeDisable();
  auto p = Last();
  EXPECT_EQ(p[0], 5);
  EXPECT_EQ(p[1], 1);
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 2, p.begin() + 6), le(0x12345678));
}

TEST_F(dsp_commands, QueryInfoAnswersOrTimesOut) {
  table_.setup_template[0] = 3;  // 0x7E: this board answers command 22
  SPI_SetChannelSetup(0, 0, 0);
  CLK_FakeEnable({1700000000, 0});
  // The query blocks until it is answered or gives up, so it needs its own thread while this one
  // moves the clock.
  auto q = std::async(std::launch::async, [] { return SPI_QueryInfo(nullptr); });
  // The stand-in never answers command 22: -1 once more than 2 s have passed.
  // One step per sleep of the query, however slowly its thread runs.
  const int64_t from = CLK_MonoMs();
  // Stops when the query has returned, or after 10 s of fake time, so that a query that never
  // gives up fails the test instead of hanging it.
  testutil::StepClockUntil([&] {
    return q.wait_for(std::chrono::seconds(0)) == std::future_status::ready || CLK_MonoMs() - from >= 10'000;
  }, 100'000'000);
  const int64_t advanced = CLK_MonoMs() - from;
  ASSERT_EQ(q.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(q.get(), -1);
  // The clock moves in steps of 100 ms, so the end is seen somewhat after the limit; the upper
  // bound leaves room for that.
  EXPECT_GT(advanced, 2000);
  EXPECT_LE(advanced, 3100);
  EXPECT_EQ(Last()[1], 22);
  EXPECT_EQ(Last()[2], 1);

  // Static because the query hands out this very buffer and not a copy, as the pointer comparison
  // below shows.
  static uint8_t answer[40] = {1, 2, 3};
  uint8_t* got = nullptr;
  auto q2 = std::async(std::launch::async, [&] { return SPI_QueryInfo(&got); });
  // The answer is posted only once the query is asleep, so it cannot be mistaken for one that was
  // there before the question.
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() > 0; }));
  SPI_SetQueryAnswer(answer, 40);
  CLK_FakeAdvance(10'000'000);
  ASSERT_EQ(q2.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(q2.get(), 40);
  EXPECT_EQ(got, answer);
  CLK_FakeDisable();
}

}  // namespace
