// ctest-labels: sim
// Single-register transfers, the failure switch-off and the CH7026 and HDMI
// settings on the stand-in chips.
#include <gtest/gtest.h>

#include "board/main_output.h"
#include "board_io_fixture.h"
#include "output_tap.h"

namespace {

using boardio::BoardIoFixture;
using boardio::Up;
using Pairs = std::vector<std::pair<int, int>>;

// Checks the board's I2C layer by calling the DVR_ functions and comparing what arrives at
// simulated chips. A test arms failures or fits and removes a chip, makes the call, then reads one
// of two logs: the per-chip write journal, which holds the writes a chip accepted, or the bus
// trace, which also holds failed transfers. The failure counter of each address links the tests:
// it decides whether a call reaches the bus at all. Clear a log just before the step it is meant
// to measure, or earlier transfers are counted too.
class i2c_chips : public BoardIoFixture {};

TEST_F(i2c_chips, PictureSettingsWriteScaledClampedValues) {
  // Each row calls one setter for monitor 0 and expects a single write, with the written value
  // returned as well.
  struct Case {
    int (*set)(int, int, int);
    int value, keep;
    int reg, written;
  };
  // Out-of-range values stop at the end of the register's range: brightness 40 gives 255 and -40
  // gives 0, around 128 for 0. The two rows with keep set expect the number of the row just before
  // them, whatever value they pass: brightness 9 still gives 128. Leave those pairs next to each
  // other.
  const Case cases[] = {
      {DVR_SetMainContrast, 40, 0, 48, 0xFF},   {DVR_SetMainContrast, -40, 0, 48, 0x80},
      {DVR_SetMainContrast, 0, 1, 48, 0x80},    {DVR_SetMainBrightness, 0, 0, 49, 128},
      {DVR_SetMainBrightness, 9, 1, 49, 128},   {DVR_SetMainBrightness, 40, 0, 49, 255},
      {DVR_SetMainBrightness, -40, 0, 49, 0},   {DVR_SetMainSaturate, 10, 0, 47, 84},
      {DVR_SetMainSaturate, 50, 0, 47, 127},    {DVR_SetMainHue, -5, 0, 46, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reg << " " << c.value << " keep " << c.keep);
    SIM_I2CChipClearJournal();
    EXPECT_EQ(c.set(0, c.value, c.keep), c.written);
    EXPECT_EQ(Writes(kCh7026Addr), (Pairs{{c.reg, c.written}}));
  }
  SIM_I2CChipClearJournal();
  OutputTap tap;
  // Monitor 1 is refused with result 0, which is also a legal written value (brightness -40 gives
  // it). The message and the empty journal are what tell the two apart.
  EXPECT_EQ(DVR_SetMainBrightness(1, 0, 0), 0);
  EXPECT_EQ(tap.Count("Mon01 not supported\n"), 1);
  EXPECT_TRUE(Writes(kCh7026Addr).empty());
}

TEST_F(i2c_chips, DeadChipIsSwitchedOffAfter256Failures) {
  OutputTap tap;
  uint8_t v = 0;
  // The limit is 256 failures in a row, so 255 must leave the chip on and print no warning; the
  // next read below is the one that tips it over.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(DVR_ReadI2CData(0x50, 0xFF, &v), -1);
  EXPECT_EQ(DVR_IsI2CDevOn(0x50), 1);
  EXPECT_EQ(tap.Count("Warning : I2C[0x50] is turnned off\n"), 0);
  EXPECT_EQ(DVR_ReadI2CData(0x50, 0xFF, &v), -1);
  EXPECT_EQ(DVR_IsI2CDevOn(0x50), 0);
  EXPECT_EQ(DVR_GetI2CFailCount(0x50), 256);
  // Emptied after the switch-off, so a transfer found later can come only from the two calls that
  // follow.
  SIM_I2CClearTrace();
  EXPECT_EQ(DVR_ReadI2CData(0x50, 0xFF, &v), -1);
  EXPECT_EQ(DVR_SendI2CData(0x50, 0x01, 1), -1);
  EXPECT_TRUE(SIM_I2CTrace().empty()) << "a switched-off chip must not reach the bus";
  // The tap has been open since the first failure: the warning comes once, at the switch-off, and
  // is not repeated by later refused calls.
  EXPECT_EQ(tap.Count("Warning : I2C[0x50] is turnned off\n"), 1);

  // Another address keeps going; a reset counter brings the chip back.
  EXPECT_EQ(DVR_SendI2CData(kCh7026Addr, 3, 7), 0);
  // A decoder now answers at 0x50, but that alone is not enough: the counter still stands at the
  // limit until it is set to 0 on the next line.
  SIM_I2CSetDecoders(SimDecoders::kTw2815, 1);
  DVR_SetI2CDevState(0x50, 0);
  EXPECT_EQ(DVR_ReadI2CData(0x50, 0xFF, &v), 0);
  EXPECT_EQ(v, 0);
}

TEST_F(i2c_chips, SuccessfulWriteResetsTheCounterAndReadDoesNot) {
  // Three armed failures are used up by a read, a write and a read, so both directions add to the
  // same counter.
  SIM_I2CChipFailNext(kCh7026Addr, 3);
  uint8_t v;
  EXPECT_EQ(DVR_ReadI2CData(kCh7026Addr, 1, &v), -1);
  EXPECT_EQ(DVR_SendI2CData(kCh7026Addr, 1, 5), -1);
  EXPECT_EQ(DVR_ReadI2CData(kCh7026Addr, 1, &v), -1);
  EXPECT_EQ(DVR_GetI2CFailCount(kCh7026Addr), 3);
  EXPECT_EQ(DVR_ReadI2CData(kCh7026Addr, 1, &v), 0);
  // The good read leaves the counter at 3, and the good write then clears it. A chip that is only
  // read therefore keeps adding up failures, even with successes between them.
  EXPECT_EQ(DVR_GetI2CFailCount(kCh7026Addr), 3);
  EXPECT_EQ(DVR_SendI2CData(kCh7026Addr, 1, 5), 0);
  EXPECT_EQ(DVR_GetI2CFailCount(kCh7026Addr), 0);
}

TEST_F(i2c_chips, HdmiTableGoesOutInOrder) {
  SIM_I2CChipFitted(kHdmiAddr, true);
  // Two failures are fewer than the attempts one pair gets, so the retries hide them: the result
  // is still 0 and the journal shows the table whole, without gaps or repeats.
  SIM_I2CChipFailNext(kHdmiAddr, 2);
  EXPECT_EQ(DVR_SetMain1HDMI(0), 0);
  // Order matters because registers come back with new values: 0x04 is written 0x1F, 0x14 and then
  // 0x00, and 0x0F goes to 1 before 0x58 to 0x5B and back to 0 after them.
  const Pairs want = {{0x04, 0x1F}, {0x0B, 0xF7}, {0xC1, 0x00}, {0xC0, 0x00}, {0xC6, 0x03},
                      {0xC9, 0x03}, {0xCA, 0x03}, {0xCD, 0x03}, {0xCE, 0x03}, {0xD0, 0x03},
                      {0x04, 0x14}, {0xF3, 0x00}, {0xF4, 0x00}, {0x04, 0x00}, {0x62, 0x19},
                      {0x61, 0x00}, {0x0F, 0x01}, {0x58, 0x00}, {0x59, 0x08}, {0x5A, 0x00},
                      {0x5B, 0x00}, {0x0F, 0x00}};
  EXPECT_EQ(Writes(kHdmiAddr), want);

  SIM_I2CChipClearJournal();
  OutputTap tap;
  EXPECT_EQ(DVR_SetMain1HDMI(1), 0);
  EXPECT_EQ(tap.Count("mode[1] not implement yet\n"), 1);
  EXPECT_TRUE(Writes(kHdmiAddr).empty());

  // A board without the device: the first pair uses every attempt and ends it.
  SIM_I2CChipFitted(kHdmiAddr, false);
  SIM_I2CClearTrace();
  // The good writes above left the counter at 0, so 256 transfers reach the bus before the
  // switch-off. The result, 258, is two more than the trace holds.
  EXPECT_EQ(DVR_SetMain1HDMI(0), 258);
  EXPECT_EQ(SIM_I2CTrace().size(), 256u) << "the last attempts find the device switched off";
  EXPECT_EQ(DVR_IsI2CDevOn(kHdmiAddr), 0);
}

TEST_F(i2c_chips, OutputChoiceIsSavedInTheEeprom) {
  // VGA goes first and BNC second, so the second pass also shows that an earlier choice is
  // overwritten.
  for (int vga : {1, 0}) {
    ASSERT_EQ(DVR_SaveMain1OutCfgInEeprom(vga), 0);
    // Four bytes at offset 32 are compared. The zero is added separately because it is part of
    // what is stored and a plain literal would lose it.
    EXPECT_EQ(testutil::ReadFile(root_ / "board/eeprom.bin").substr(32, 4),
              std::string(vga ? "vga" : "bnc", 3) + '\0');
  }
  // Arms far more failures than a save could retry through. Setting the number back to 0
  // afterwards lets the bus work again.
  SIM_I2CFailNext(1 << 30);
  OutputTap tap;
  EXPECT_EQ(DVR_SaveMain1OutCfgInEeprom(1), -1);
  SIM_I2CFailNext(0);
  EXPECT_EQ(tap.Count("save fail : vga = 1\n"), 1);
}

TEST_F(i2c_chips, DdrTestResultShowsTheBoxAndReboots) {
  DVR_ShowDdrTestResult(400, "OK");
  // The upcalls are recorded, not carried out, so the test outlives the exit. The order counts:
  // the box has to be up before the exit is asked for.
  EXPECT_EQ(Up().calls, (std::vector<std::string>{"box 0 DDR 400 MHz Test : OK\nSystem Rebooting",
                                                  "exit 4278190083 9"}));
}

TEST_F(i2c_chips, EepromDumpPrintsTheBytes) {
  OutputTap tap;
  EXPECT_EQ(DVR_DumpEeprom(32, 8), 0);
  EXPECT_EQ(tap.Count("Dump EEPROM (off_t, size) = (32, 8)"), 1);
  SIM_I2CFailNext(1 << 30);
  EXPECT_EQ(DVR_DumpEeprom(0, 4), -1);
  SIM_I2CFailNext(0);
  // The error line names the device, the offset and the size of the read that failed.
  EXPECT_EQ(tap.Count("DVR_ReadI2CMultiData(0xA0, 0, 4)) error\n"), 1);
}

// The console reaches every chip: fitting, failures, registers, the CH7026's
// monitor sense and memory initialisation.
TEST_F(i2c_chips, ConsoleDrivesTheChips) {
  // Register 127 follows the attached monitors: 0x15 at the start, 0x05 with BNC alone (bit 4
  // gone) and 0x00 with none.
  EXPECT_EQ(Console("i2c reg 0xEC 127"), "0x15\n");
  EXPECT_EQ(Console("i2c monitor bnc"), "");
  EXPECT_EQ(Console("i2c reg 0xEC 127"), "0x05\n");
  EXPECT_EQ(Console("i2c monitor none"), "");
  EXPECT_EQ(Console("i2c reg 0xEC 127"), "0x00\n");
  EXPECT_EQ(Console("i2c reg 0x50 0xFF"), "absent\n");
  EXPECT_EQ(Console("i2c decoders tw2815 3"), "");
  // With three tw2815 decoders fitted, address 0x52 answers as well, where 0x50 was absent a
  // moment ago.
  EXPECT_EQ(Console("i2c reg 0x52 0xFF"), "0x00\n");
  EXPECT_EQ(Console("i2c decoders tw2864"), "");
  EXPECT_NE(Console("i2c reg 0x50 0xFF"), "0x00\n");

  EXPECT_EQ(Console("i2c chip 0x70 fail 2"), "");
  EXPECT_EQ(DVR_SendI2CData(0x70, 8, 7), -1);
  EXPECT_EQ(DVR_SendI2CData(0x70, 8, 7), -1);
  EXPECT_EQ(DVR_SendI2CData(0x70, 8, 7), 0);
  // The two failed sends left no trace in the journal; it lists just the third.
  EXPECT_EQ(Console("i2c writes 0x70"), "0x70 0x08 0x07\n");
  EXPECT_EQ(Console("i2c chip 0x70 off"), "");
  EXPECT_EQ(DVR_SendI2CData(0x70, 8, 7), -1);

  // Memory initialisation: bit 3 of 126 after two reads once 6 bit 1 pulsed.
  uint8_t v = 0;
  EXPECT_EQ(Console("i2c meminit 2"), "");
  // Writing 2 to register 6 sets bit 1 and starts the count. The first read of 126 still has bit 3
  // clear and the second has it set.
  ASSERT_EQ(DVR_SendI2CData(kCh7026Addr, 6, 2), 0);
  ASSERT_EQ(DVR_ReadI2CData(kCh7026Addr, 126, &v), 0);
  EXPECT_FALSE(v & 0x08);
  ASSERT_EQ(DVR_ReadI2CData(kCh7026Addr, 126, &v), 0);
  EXPECT_TRUE(v & 0x08);
  EXPECT_EQ(Console("i2c meminit never"), "");
  // Started again, since the earlier run had already finished. Fifty reads without the bit stand
  // for an encoder that does not get ready.
  ASSERT_EQ(DVR_SendI2CData(kCh7026Addr, 6, 2), 0);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(DVR_ReadI2CData(kCh7026Addr, 126, &v), 0);
  EXPECT_FALSE(v & 0x08);

  // Looking for the text at position 0 is a test of how the reply begins; the rest of the usage
  // line is left open.
  EXPECT_EQ(Console("i2c bogus").rfind("ERR usage", 0), 0u);
  // 300 does not fit in one byte, so it is refused as a chip address.
  EXPECT_EQ(Console("i2c chip 300 on").rfind("ERR usage", 0), 0u);
}

}  // namespace
