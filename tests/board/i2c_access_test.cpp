// ctest-labels: syslog
#include "board/i2c_access.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "board/main_board.h"
#include "board/main_board_requests.h"
#include "hal/hal.h"
#include "sim/board.h"
#include "sim/i2c_chips.h"
#include "sim/main_board_device.h"
#include "test_util.h"

namespace {

// Drives the I2C read and write calls against simulated chips and checks the outcome in the
// EEPROM's backing file and the transfer trace. SIM_I2CFailNext makes a given number of coming
// attempts fail; SetUp clears that count and the trace, so a test sees its own transfers. The
// temporary root is a member, so it exists before SetUp opens the device and outlives the close in
// TearDown.
class I2CTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
    SIM_I2CFailNext(0);
    SIM_I2CClearTrace();
  }
  void TearDown() override {
    // Failures that a test armed but didn't use up would otherwise hit the next one.
    SIM_I2CFailNext(0);
    DVR_CloseMainBoardDevice();
  }
  std::string Eeprom() { return testutil::ReadFile(root_ / "board/eeprom.bin"); }
  testutil::TempRoot root_{false};
};

// Reading four bytes is enough to create the file at its full size.
TEST_F(I2CTest, MissingEepromIsCreatedBlank) {
  uint8_t b[4] = {};
  ASSERT_EQ(DVR_ReadI2CMultiData(kI2CEepromAddr, 100, 4, b), 0);
  for (uint8_t x : b) EXPECT_EQ(x, 0xFF);
  EXPECT_EQ(Eeprom(), std::string(kSimEepromSize, '\xFF'));
}

// Partial pages are completed from the part, so the bytes around the data
// survive; each page goes out as one request.
TEST_F(I2CTest, EepromWritesWholeAlignedPages) {
  struct Case {
    uint32_t reg;
    int count;
    std::vector<uint32_t> pages;
    std::vector<uint32_t> reads;  // registers read before the page writes
  };
  std::vector<uint32_t> r36_63, r20_31_60_63;
  for (uint32_t r = 36; r < 64; ++r) r36_63.push_back(r);
  // Holds 0 to 19 and 60 to 63. Writing 40 bytes at 20 covers 20 to 59, so these are the registers
  // needed to complete the 32-byte pages at 0 and 32.
  for (uint32_t r = 0; r < 20; ++r) r20_31_60_63.push_back(r);
  for (uint32_t r = 60; r < 64; ++r) r20_31_60_63.push_back(r);
  const Case cases[] = {
      {32, 4, {32}, r36_63},
      {64, 32, {64}, {}},
      {20, 40, {0, 32}, r20_31_60_63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    std::string before = Eeprom();
    // The first case runs before anything has touched the part, so an empty result is taken as a
    // blank one.
    if (before.empty()) before.assign(kSimEepromSize, '\xFF');
    std::vector<uint8_t> data(c.count);
    // Each byte equals its own register number, which makes a misplaced byte visible.
    for (int i = 0; i < c.count; ++i) data[i] = static_cast<uint8_t>(c.reg + i);
    SIM_I2CClearTrace();
    ASSERT_EQ(DVR_SendI2CMultiData(kI2CEepromAddr, c.reg, c.count, data.data()), 0);

    std::vector<uint32_t> pages, reads;
    for (const SimI2CTransfer& t : SIM_I2CTrace()) {
      if (t.kind == 'p') pages.push_back(t.reg);
      if (t.kind == 'r') reads.push_back(t.reg);
      EXPECT_NE(t.kind, 'w');
    }
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(reads, c.reads);
    std::string want = before;
    for (int i = 0; i < c.count; ++i) want[c.reg + i] = static_cast<char>(data[i]);
    EXPECT_EQ(Eeprom(), want);
  }
}

TEST_F(I2CTest, FailedReadsRetryThenFillWithOnes) {
  const uint8_t w[4] = {1, 2, 3, 4};
  ASSERT_EQ(DVR_SendI2CMultiData(kI2CEepromAddr, 200, 4, w), 0);
  uint8_t b[4] = {};
  SIM_I2CFailNext(256);  // the 257th attempt of the first byte succeeds
  EXPECT_EQ(DVR_ReadI2CMultiData(kI2CEepromAddr, 200, 4, b), 0);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>(w, w + 4));
  // One failure more uses up the first byte's attempts. The later bytes would read normally, yet
  // all four are expected as 0xFF, so a failure voids the whole buffer. The earlier read left 1 to
  // 4 in it, so the ones must come from this call.
  SIM_I2CFailNext(257);
  EXPECT_EQ(DVR_ReadI2CMultiData(kI2CEepromAddr, 200, 4, b), -1);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>(4, 0xFF));
}

TEST_F(I2CTest, FailedPageWriteLogsAndLeavesThePart) {
  const uint8_t w[32] = {7};
  uint8_t b;
  // This read creates the backing file; without it the substr at 64 below would throw on an empty
  // string.
  ASSERT_EQ(DVR_ReadI2CMultiData(kI2CEepromAddr, 0, 1, &b), 0);
  // A full aligned page needs no reads first, so all 257 failures fall on the page write.
  SIM_I2CFailNext(257);
  testing::internal::CaptureStdout();
  EXPECT_EQ(DVR_SendI2CMultiData(kI2CEepromAddr, 64, 32, w), -1);
  std::string out = testing::internal::GetCapturedStdout();
  // The message gives the chip, the register (64 is 0x40) and the first data byte, 7.
  EXPECT_NE(out.find("[0] HX930_IOCTL_I2C_WRITE(0xA0, 0x40, 0x7) error : Input/output error\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Eeprom().substr(64, 32), std::string(32, '\xFF'));
}

TEST_F(I2CTest, OtherChipsAreAbsentAndClosedDeviceFails) {
  SIM_I2CChipFitted(0xEC, false);
  uint8_t r[2] = {};
  EXPECT_EQ(DVR_ReadI2CMultiData(0x50, 0, 2, r), -1);
  uint8_t b[2] = {0x11, 0x22};
  testing::internal::CaptureStdout();
  EXPECT_EQ(DVR_SendI2CMultiData(0xEC, 47, 2, b), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[0] HX930_IOCTL_I2C_WRITE(0xEC, 0x2F, 0x11) error : "), std::string::npos)
      << out;
  // TearDown closes the device again, so the close has to tolerate a second call.
  DVR_CloseMainBoardDevice();
  EXPECT_EQ(DVR_ReadI2CMultiData(kI2CEepromAddr, 0, 2, b), -1);
  EXPECT_EQ(DVR_SendI2CMultiData(kI2CEepromAddr, 0, 2, b), -1);
}

TEST_F(I2CTest, RequestRecordsCarryBigEndianWords) {
  // The stand-in reads the record as the board's driver does: the register
  // word big-endian at 4, the width at 8, the flag at 12.
  int fd = DVR_GetMainBoardFd();
  tI2CRequest rq{};
  rq.addr = kI2CEepromAddr;
  rq.data = 0x5A;
  const uint8_t raw_reg[4] = {0, 0, 0x01, 0x02};  // 258
  // Copied as raw bytes, so the host's byte order plays no part: 1 * 256 + 2 = 258.
  memcpy(&rq.reg, raw_reg, 4);
  rq.width = 2;
  rq.flag = 1;
  ASSERT_EQ(hal_ioctl(fd, kHX320_I2C_WRITE, &rq), 0);
  EXPECT_EQ(static_cast<uint8_t>(Eeprom()[258]), 0x5A);
  EXPECT_EQ(hal_ioctl(fd, 0x40044499, &rq), -1);  // no such request
  EXPECT_EQ(errno, ENOTTY);
}

TEST_F(I2CTest, ControlCommandInjectsFailures) {
  std::vector<std::string> reply;
  // Has the effect of SIM_I2CFailNext(257), just enough to make a one-byte read give up.
  ASSERT_EQ(SIM_Execute("i2c fail 257", &reply), 0);
  uint8_t b = 0;
  EXPECT_EQ(DVR_ReadI2CMultiData(kI2CEepromAddr, 0, 1, &b), -1);
  reply.clear();
  ASSERT_EQ(SIM_Execute("i2c trace", &reply), 0);
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.back(), "r 0xA0 0 fail");
  EXPECT_NE(SIM_Execute("i2c bogus", &reply), 0);
}

}  // namespace
