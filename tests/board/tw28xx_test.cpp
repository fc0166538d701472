// ctest-labels: sim
// Video decoder detection, channel maps, colour controls and audio routing
// against the stand-in decoder chips.
#include "board/tw28xx.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "board/wm8971.h"
#include "board_io_fixture.h"
#include "output_tap.h"

namespace {

using boardio::BoardIoFixture;
using Pairs = std::vector<std::pair<int, int>>;

// Drives the decoder driver over a simulated I2C bus. A test fits chips by family and bit mask,
// runs tw28xx_init, and then compares the writes journalled per address with the expected pairs.
class tw28xx : public BoardIoFixture {
 protected:
  int Detect(SimDecoders f, unsigned mask) {
    // The table tests call Detect many times in one process, so the device state of all 256
    // addresses goes back to 0 before other chips are fitted.
    for (int a = 0; a < 256; ++a) DVR_SetI2CDevState(a, 0);
    SIM_I2CSetDecoders(f, mask);
    int ch = tw28xx_init();
    // Drops the writes made by the init, so a later Writes() shows what the test itself caused.
    // Tests that count the init writes call SIM_I2CSetDecoders and tw28xx_init themselves.
    SIM_I2CChipClearJournal();
    return ch;
  }
  // The last value written to (addr, reg), or -1.
  static int Last(int addr, int reg) {
    // The scan runs to the end of the journal, so a later write to the same register wins. -1
    // cannot be mistaken for a register byte.
    int v = -1;
    for (auto& [r, val] : Writes(addr))
      if (r == reg) v = val;
    return v;
  }
};

TEST_F(tw28xx, NoDecoderGivesNoChannels) {
  OutputTap tap;
  EXPECT_EQ(Detect(SimDecoders::kNone, 0), 0);
  EXPECT_EQ(tap.Count("Failed to find tw2815/tw2816\n"), 1);
  EXPECT_EQ(tap.Count("(Total2864Nr, total_ch) = (0x00, 0)\n"), 1);
  EXPECT_EQ(tw2864_check(), -1);
  for (TwFamily f : {TwFamily::kTw2815, TwFamily::kTw2864, TwFamily::kTw2804})
    EXPECT_EQ(tw28xx_chip_mask(f), 0);
}

TEST_F(tw28xx, TwoTw2815ChipsCascade) {
  SIM_I2CSetDecoders(SimDecoders::kTw2815, 0x3);
  OutputTap tap;
  EXPECT_EQ(tw28xx_init(), 8);
  EXPECT_EQ(tap.Count("I2C[0x50] : (reg, val) = (0xFF, 0x00)\n"), 1);
  EXPECT_EQ(tap.Count("(Total2816Nr, total_ch) = (0x03, 8)\n"), 1);
  const Pairs first = Writes(0x50), second = Writes(0x52);
  // Both chips get the same number of table writes. The second chip's count is one higher, 112
  // against 111, because 0x62 is written once more at the end to close the cascade.
  ASSERT_EQ(first.size(), 111u);
  EXPECT_EQ(Last(0x50, 0x62), 0x40);
  ASSERT_EQ(second.size(), 112u);
  EXPECT_EQ(second.back(), std::make_pair(0x62, 0x80)) << "the cascade's end is set afterwards";
  // Bit n of the mask stands for address 0x50 + 2n, so 0x3 means chips at 0x50 and 0x52. For the
  // TW2804 it is 2 + 2n.
  EXPECT_EQ(tw28xx_chip_mask(TwFamily::kTw2815), 0x3);
  EXPECT_EQ(tw2864_check(), -1);
}

// Detection and the channel map of each row: chips fitted, model id, and
// the (address, chip channel) of system channels 0-15 (-1: unchanged = 0).
TEST_F(tw28xx, ChannelMapsByFamilyAndChips) {
  struct Case {
    SimDecoders family;
    unsigned mask;
    int model;
    int channels;
    // The 16-channel rows list eight entries too. The loop runs to map.size(), not to channels.
    std::vector<std::pair<int, int>> map;  // first 8 system channels
  };
  // On the TW2815 and TW2804, model 32 reverses the channels and interleaves two chips: with mask
  // 0x3, system channel 1 is channel 3 of the second chip. Mask 0x5 with model 0 interleaves in
  // rising order, so system channel 3 is channel 1 of the chip at 0x54. The TW2864 rows stay in
  // plain order for either model.
  const Case cases[] = {
      {SimDecoders::kTw2815, 0x1, 0, 4, {{0x50, 0}, {0x50, 1}, {0x50, 2}, {0x50, 3}}},
      {SimDecoders::kTw2815, 0x1, 32, 4, {{0x50, 3}, {0x50, 2}, {0x50, 1}, {0x50, 0}}},
      {SimDecoders::kTw2815, 0x3, 0, 8,
       {{0x50, 0}, {0x50, 1}, {0x50, 2}, {0x50, 3}, {0x52, 0}, {0x52, 1}, {0x52, 2}, {0x52, 3}}},
      {SimDecoders::kTw2815, 0x3, 32, 8,
       {{0x50, 3}, {0x52, 3}, {0x50, 2}, {0x52, 2}, {0x50, 1}, {0x52, 1}, {0x50, 0}, {0x52, 0}}},
      {SimDecoders::kTw2815, 0x5, 0, 8,
       {{0x50, 0}, {0x54, 0}, {0x50, 1}, {0x54, 1}, {0x50, 2}, {0x54, 2}, {0x50, 3}, {0x54, 3}}},
      {SimDecoders::kTw2815, 0xF, 0, 16,
       {{0x50, 0}, {0x50, 1}, {0x50, 2}, {0x50, 3}, {0x52, 0}, {0x52, 1}, {0x52, 2}, {0x52, 3}}},
      {SimDecoders::kTw2864, 0x1, 32, 4, {{0x50, 0}, {0x50, 1}, {0x50, 2}, {0x50, 3}}},
      {SimDecoders::kTw2864, 0x3, 32, 8,
       {{0x50, 0}, {0x50, 1}, {0x50, 2}, {0x50, 3}, {0x52, 0}, {0x52, 1}, {0x52, 2}, {0x52, 3}}},
      {SimDecoders::kTw2864, 0xF, 0, 16,
       {{0x50, 0}, {0x50, 1}, {0x50, 2}, {0x50, 3}, {0x52, 0}, {0x52, 1}, {0x52, 2}, {0x52, 3}}},
      {SimDecoders::kTw2804, 0x1, 32, 4, {{2, 3}, {2, 2}, {2, 1}, {2, 0}}},
      {SimDecoders::kTw2804, 0x3, 0, 8,
       {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {4, 0}, {4, 1}, {4, 2}, {4, 3}}},
      {SimDecoders::kTw2804, 0x3, 32, 8,
       {{2, 3}, {4, 3}, {2, 2}, {4, 2}, {2, 1}, {4, 1}, {2, 0}, {4, 0}}},
      {SimDecoders::kTw2804, 0x5, 0, 8,
       {{2, 0}, {6, 0}, {2, 1}, {6, 1}, {2, 2}, {6, 2}, {2, 3}, {6, 3}}},
      {SimDecoders::kTw2804, 0xF, 0, 16,
       {{2, 0}, {6, 0}, {2, 1}, {6, 1}, {2, 2}, {6, 2}, {2, 3}, {6, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.family) << " mask " << c.mask << " model " << c.model);
    ASSERT_EQ(Detect(c.family, c.mask), c.channels);
    // The model id reaches the driver through this call, so it has to come between detection and
    // the channel lookups.
    ASSERT_EQ(tw28xx_setup_std(0, c.model), 0);
    for (size_t ch = 0; ch < c.map.size(); ++ch) {
      uint8_t addr = 0, n = 0;
      ASSERT_EQ(tw28xx_channel(static_cast<int>(ch), &addr, &n), 0);
      EXPECT_EQ(std::make_pair(int(addr), int(n)), c.map[ch]) << "channel " << ch;
    }
  }
  // The four-chip TW2804 interleaves its second pair of chips from channel 8.
  uint8_t addr = 0, n = 0;
  // Relies on the last row of the table, a TW2804 with mask 0xF, still being in effect. Moving
  // that row would change the result here. Channel 16 is the first one out of range.
  ASSERT_EQ(tw28xx_channel(9, &addr, &n), 0);
  EXPECT_EQ(std::make_pair(int(addr), int(n)), std::make_pair(8, 0));
  EXPECT_EQ(tw28xx_channel(16, &addr, &n), -1);
}

TEST_F(tw28xx, StandardTablesGoToEveryChip) {
  struct Case {
    SimDecoders family;
    int pal;
    int addr, count;
    // A pair whose value differs between the two standards, which shows that the right table was
    // sent and not just one of the right length.
    std::pair<int, int> named;
  };
  // The address is that of the second chip in each row, so a table sent to the first chip alone
  // would fail.
  const Case cases[] = {
      {SimDecoders::kTw2815, 0, 0x52, 24, {0x01, 0xC8}}, {SimDecoders::kTw2815, 1, 0x52, 24, {0x01, 0x88}},
      {SimDecoders::kTw2864, 0, 0x52, 71, {0x9C, 0x50}}, {SimDecoders::kTw2864, 1, 0x52, 71, {0x9C, 0x40}},
      {SimDecoders::kTw2804, 0, 4, 32, {0x01, 0xC4}},    {SimDecoders::kTw2804, 1, 4, 32, {0x01, 0x84}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.family) << " pal " << c.pal);
    Detect(c.family, 0x3);
    tw28xx_setup_std(c.pal, 0);
    const Pairs w = Writes(c.addr);
    ASSERT_EQ(w.size(), static_cast<size_t>(c.count));
    EXPECT_NE(std::find(w.begin(), w.end(), c.named), w.end());
  }
  // TW2864 tables start as the chip needs, and its cascade end is set.
  SIM_I2CSetDecoders(SimDecoders::kTw2864, 0x3);
  ASSERT_EQ(tw28xx_init(), 8);
  Pairs w = Writes(0x50);
  // The size check also guards the begin() + 3 below.
  ASSERT_GE(w.size(), 135u);
  EXPECT_EQ(Pairs(w.begin(), w.begin() + 3), (Pairs{{0xFB, 0x00}, {0xFC, 0xFF}, {0x9E, 0x5A}}));
  EXPECT_EQ(Last(0x52, 0xCF), 0x40);
  EXPECT_EQ(Writes(0x52).size(), 136u);
  EXPECT_EQ(tw2864_check(), 0);
  // Without this the init tables would precede the five output writes, and the exact comparisons
  // would fail.
  SIM_I2CChipClearJournal();
  tw2864_output_setup();
  const Pairs out = {{0x89, 0x01}, {0xCA, 0x05}, {0xCC, 0x04}, {0xCD, 0x0E}, {0xFA, 0x40}};
  EXPECT_EQ(Writes(0x50), out);
  EXPECT_EQ(Writes(0x52), out);
}

// A write is tried up to 7 times; a first write failing all 7 means no chip.
TEST_F(tw28xx, TableWritesAreRetried) {
  SIM_I2CSetDecoders(SimDecoders::kTw2804, 0x1);
  // Six failures leave the seventh try to succeed, so the chip is found and all 224 writes arrive.
  // With seven failures the first write is given up and the init reports no channels.
  SIM_I2CChipFailNext(2, 6);
  EXPECT_EQ(tw28xx_init(), 4);
  EXPECT_EQ(Writes(2).size(), 224u);
  // Clears the 224 writes of the first run, so that the empty journal below speaks for the second
  // run alone.
  SIM_I2CChipClearJournal();
  SIM_I2CChipFailNext(2, 7);
  EXPECT_EQ(tw28xx_init(), 0);
  EXPECT_TRUE(Writes(2).empty());
}

TEST_F(tw28xx, ColourControlsClampPerFamily) {
  struct Case {
    SimDecoders family;
    int (*set)(int, int);
    int ch, value;
    Pairs writes;  // on the channel's chip
  };
  // TW2815 values are offset by 128 and clamped to 0-255: 200 + 128 = 328 gives 255, and -28 + 128
  // gives 100. TW2864 brightness and hue are signed bytes, so -200 is held at -128, which is 0x80,
  // and -1 is 0xFF. TW2864 saturation is offset by 128 and goes to two registers. In the TW2815
  // and TW2864 rows the high digit of the register is the channel.
  const Case cases[] = {
      {SimDecoders::kTw2815, tw28xx_set_brightness, 1, 200, {{0x1A, 255}}},
      {SimDecoders::kTw2815, tw28xx_set_brightness, 1, -200, {{0x1A, 0}}},
      {SimDecoders::kTw2815, tw28xx_set_contrast, 2, 0, {{0x29, 128}}},
      {SimDecoders::kTw2815, tw28xx_set_hue, 3, -28, {{0x37, 100}}},
      {SimDecoders::kTw2864, tw28xx_set_brightness, 1, 200, {{0x11, 127}}},
      {SimDecoders::kTw2864, tw28xx_set_brightness, 1, -200, {{0x11, 0x80}}},
      {SimDecoders::kTw2864, tw28xx_set_hue, 0, -1, {{0x06, 0xFF}}},
      {SimDecoders::kTw2864, tw28xx_set_saturation, 2, 10, {{0x24, 138}, {0x25, 138}}},
      {SimDecoders::kTw2804, tw28xx_set_saturation, 1, 5, {{0x50, 133}}},
      {SimDecoders::kTw2804, tw28xx_set_hue, 2, 0, {{0x8F, 128}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.family) << " ch " << c.ch << " value " << c.value);
    Detect(c.family, 0x1);
    // Model 0 gives the straight channel map. With model 32 the TW2815 and TW2804 rows would land
    // on other registers.
    tw28xx_setup_std(0, 0);
    SIM_I2CChipClearJournal();
    EXPECT_EQ(c.set(c.ch, c.value), 0);
    EXPECT_EQ(Writes(c.family == SimDecoders::kTw2804 ? 2 : 0x50), c.writes);
  }
  // IP channels have no decoder: nothing reaches the bus.
  SIM_I2CChipClearJournal();
  // The check below reads the bus trace and not the journal, so the trace needs its own reset. The
  // setter still returns 0 for such channels.
  SIM_I2CClearTrace();
  for (int ch : {-1, 16, 31}) EXPECT_EQ(tw28xx_set_brightness(ch, 10), 0);
  EXPECT_TRUE(SIM_I2CTrace().empty());
}

TEST_F(tw28xx, AudioRouting) {
  struct Case {
    SimDecoders family;
    int mode, ch;
    Pairs writes;  // on 0x50, register 0x71/0xE0 starting at 0xA0
    const char* log;
  };
  // Channel and playback values replace the low bits and keep 0xA0: playback gives 0xA0 + 16 =
  // 0xB0. Mute on the TW2864 writes a plain 0x14, while on the TW2815 it keeps the upper bits and
  // gives 0xB1. An unknown mode is logged and handled as mute.
  const Case cases[] = {
      {SimDecoders::kTw2864, 1, 5, {{0xE0, 0xA4}}, nullptr},
      {SimDecoders::kTw2864, 1, 4, {{0xE0, 0xA7}}, nullptr},
      {SimDecoders::kTw2864, 0, 0, {{0xE0, 0x14}}, nullptr},
      {SimDecoders::kTw2864, 2, 0, {{0xE0, 0xA0 + 16}}, nullptr},
      {SimDecoders::kTw2864, 7, 0, {{0xE0, 0x14}}, "Not defined mode(7) - set as MUTE\n"},
      {SimDecoders::kTw2864, 1, 17, {}, "ch = 17, error.\n"},
      {SimDecoders::kTw2815, 1, 6, {{0x71, 0xA6}, {0x6D, 0}}, nullptr},
      {SimDecoders::kTw2815, 2, 0, {{0x71, 0xB0}, {0x6D, 0}}, nullptr},
      {SimDecoders::kTw2815, 7, 0, {{0x71, 0xB1}, {0x6D, 31}}, "Not defined mode(7) - set as MUTE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.family) << " mode " << c.mode << " ch " << c.ch);
    Detect(c.family, 0x1);
    // Seeds the register with 0xA3. The 3 has to vanish and the 0xA0 has to survive, which shows
    // that the driver reads the register before it writes.
    ASSERT_EQ(DVR_SendI2CData(0x50, c.family == SimDecoders::kTw2864 ? 0xE0 : 0x71, 0xA3), 0);
    SIM_I2CChipClearJournal();
    OutputTap tap;
    // The result is 0 even for the refused channel 17, so the log line and the missing write are
    // the evidence of the refusal.
    EXPECT_EQ(tw2815_set_audio(c.mode, c.ch), 0);
    EXPECT_EQ(Writes(0x50), c.writes);
    if (c.log) {
      EXPECT_EQ(tap.Count(c.log), 1);
    }
  }
  // Playback input with two or four TW2864 chips.
  Detect(SimDecoders::kTw2864, 0x3);
  // Starting from 0x00 makes the expected value a bare 17. With two chips playback is selected on
  // the second one, with 17 in place of the 16 used on a single chip.
  ASSERT_EQ(DVR_SendI2CData(0x52, 0xE0, 0x00), 0);
  SIM_I2CChipClearJournal();
  tw2864_set_audio(2, 0);
  EXPECT_EQ(Writes(0x52), (Pairs{{0xE0, 17}}));
}

TEST_F(tw28xx, ExtraSetupAndAudioCodec) {
  // Mask 0x9 fits chips 0 and 3, hence the addresses 0x50 and 0x56 below.
  Detect(SimDecoders::kTw2815, 0x9);
  tw2815_extra_setup();
  const Pairs extra = {{0x0D, 0x06}, {0x1D, 0x07}, {0x43, 0xD2}};
  EXPECT_EQ(Writes(0x50), extra);
  EXPECT_EQ(Writes(0x56), extra);

  EXPECT_EQ(wm8971_init(), 0);
  // The journal is read per address, so the decoder writes above do not disturb this count.
  Pairs w = Writes(kWm8971Addr);
  ASSERT_EQ(w.size(), 38u);
  EXPECT_EQ(w.back(), std::make_pair(16, 16));
  SIM_I2CChipClearJournal();
  wm8971_set_output_mute(1, 0);
  wm8971_select_input(1);
  wm8971_select_input(0);
  // The three calls are compared as one list, so their order on the bus is checked as well as
  // their values.
  EXPECT_EQ(Writes(kWm8971Addr), (Pairs{{20, 255}, {23, 0}, {14, 95}, {46, 240}, {14, 66}, {46, 192}}));
}

}  // namespace
