// ctest-labels: sim
#include "board/fpga_flash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/md5.h"
#include "fpga_fixture.h"

namespace {

// Every 20-us wait ends at once on the pinned clock, so a whole flash moves
// in seconds; the waits still show as fake time.
class fpga_flash : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    FpgaFixture::SetUp();
    CLK_FakeEnable({1700000000, 0});
    CLK_FakeAutoAdvance(true);
  }
  void TearDown() override { CLK_FakeDisable(); }
  // A flash holding bytes of its own, as a board would.
  std::string FillFlash() {
    std::string bytes(kFpgaFlashSize, '\0');
    std::mt19937 rng(7);
    for (char& c : bytes) c = static_cast<char>(rng());
    testutil::WriteFile(root_ / "board/fpga_flash.bin", bytes);
    SIM_SpiFlashReset();
    return bytes;
  }
  std::string FlashText() {
    std::vector<uint8_t> d = SIM_SpiFlashData();
    return std::string(d.begin(), d.end());
  }
};

TEST_F(fpga_flash, FullReadSavesWhatMd5sumAgreesWith) {
  const std::string flash = FillFlash();
  const int64_t t0 = CLK_MonoNs();
  char md5[33] = {};
  ASSERT_EQ(fpga_flash_read("/tmp/fpga.bin", -1, md5, 0), 0);
  EXPECT_EQ(testutil::ReadFile(root_ / "tmp/fpga.bin"), flash);
  testutil::RunResult sum = testutil::Run({"/usr/bin/md5sum", root_ / "tmp/fpga.bin"});
  ASSERT_EQ(sum.exit_code, 0);
  EXPECT_EQ(sum.out.substr(0, 32), std::string(md5));
  // The last-character mark comes once, before the byte at 0x7FFFF.
  const std::vector<SimSpiMark> marks = SIM_SpiLastMarks();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].cmd, 0x03);
  EXPECT_EQ(marks[0].addr, 0x7FFFFu);
  // Paced by a 20-us wait after every controller access.
  EXPECT_GE(CLK_MonoNs() - t0, static_cast<int64_t>(SIM_SpiAccesses()) * 20000);
  EXPECT_GE(SIM_SpiAccesses(), 2u * kFpgaFlashSize);
  // Left deselected with the controller off.
  EXPECT_EQ(SIM_FpgaFlashAccess(), 3);
}

TEST_F(fpga_flash, SizesBeyondTheFlashAreCut) {
  const std::string flash = FillFlash();
  char md5[33] = {}, want[33] = {};
  ASSERT_EQ(fpga_flash_read("/tmp/big.bin", 0x90000, md5, 0), 0);
  EXPECT_EQ(testutil::ReadFile(root_ / "tmp/big.bin"), flash);
  COM_MakeBufMD5(want, flash.data(), flash.size());
  EXPECT_STREQ(md5, want);
}

// Written as padded pages; read back without a file, the digests agree (the
// recovery's own check).
TEST_F(fpga_flash, FileIsProgrammedAsPaddedPages) {
  std::string file(1000, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + 1);
  testutil::WriteFile(root_ / "mtd0/fpga.bin", file);
  int size = 0;
  ASSERT_EQ(fpga_flash_write("/mtd0/fpga.bin", &size, 0), 0);
  EXPECT_EQ(size, 1000);
  EXPECT_EQ(SIM_SpiErases(), 1);
  EXPECT_EQ(SIM_SpiPagesProgrammed(), 4);
  const std::string flash = FlashText();
  EXPECT_EQ(flash.substr(0, 1000), file);
  EXPECT_EQ(flash.substr(1000, 24), std::string(24, '\0'));
  EXPECT_EQ(flash.substr(1024, 1024), std::string(1024, '\xFF'));
  const std::vector<SimSpiMark> marks = SIM_SpiLastMarks();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].cmd, 0x02);
  EXPECT_EQ(marks[0].addr, 1023u);
  char back[33] = {}, want[33] = {};
  ASSERT_EQ(fpga_flash_read(nullptr, size, back, 0), 0);
  COM_MakeBufMD5(want, file.data(), file.size());
  EXPECT_STREQ(back, want);
}

TEST_F(fpga_flash, MissingFileLeavesTheFlashAlone) {
  FillFlash();
  int size = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(fpga_flash_write("/mtd0/none.bin", &size, 0), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("open /mtd0/none.bin error(2):No such file or directory.\n"), std::string::npos) << out;
  EXPECT_EQ(SIM_SpiAccesses(), 0u);
  EXPECT_TRUE(SIM_FpgaFlashAccessLog().empty());
  EXPECT_EQ(size, -1);
}

// keep_wd re-arms the watchdog before the long hold and keeps bit 3 of the
// flash-access byte set.
TEST_F(fpga_flash, KeepingTheWatchdogAliveRearmsFirst) {
  testutil::WriteFile(root_ / "mtd0/fpga.bin", std::string(300, 'x'));
  struct Case {
    int keep_wd;
    std::vector<uint8_t> selects;  // deselect, select
    uint64_t rearms;
  } cases[] = {{0, {0x03, 0x07}, 0}, {1, {0x0B, 0x0F}, 1}};
  for (const Case& c : cases) {
    Board("");
    int size;
    ASSERT_EQ(fpga_flash_write("/mtd0/fpga.bin", &size, c.keep_wd), 0);
    EXPECT_EQ(SIM_FpgaWatchdog().rearms, c.rearms);
    const std::vector<uint8_t> log = SIM_FpgaFlashAccessLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(log.begin(), log.begin() + 2), c.selects) << c.keep_wd;
    EXPECT_EQ(log.back(), 3);
    if (!c.keep_wd) continue;
    // The re-arm's last write comes before the first flash-access write.
    const std::vector<SimFpgaAccess> trace = SIM_FpgaTrace();
    size_t rearm = trace.size(), first_access = trace.size();
    for (size_t i = 0; i < trace.size(); ++i) {
      if (trace[i].port == 'd' && trace[i].write && trace[i].value == 0xAA && rearm == trace.size()) rearm = i;
      if (trace[i].port == 'f' && first_access == trace.size()) first_access = i;
    }
    EXPECT_LT(rearm, first_access);
  }
}

TEST_F(fpga_flash, EraseThatNeverEndsProgramsNothing) {
  Board("flash.busy_reads = 1000\n");
  const std::string before = FillFlash();
  testutil::WriteFile(root_ / "mtd0/fpga.bin", std::string(600, 'y'));
  int size;
  testing::internal::CaptureStdout();
  EXPECT_EQ(fpga_flash_write("/mtd0/fpga.bin", &size, 0), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(SIM_SpiPagesProgrammed(), 0);
  EXPECT_EQ(SIM_SpiErases(), 1);
  EXPECT_EQ(out.find("Erasing FPGA OK."), std::string::npos) << out;
  EXPECT_NE(out.find("not finished"), std::string::npos) << out;
  EXPECT_EQ(SIM_FpgaFlashAccess(), 3);  // closed as after a good write
}

TEST_F(fpga_flash, UnwritableSavePathFailsButGivesTheDigest) {
  const std::string flash = FillFlash();
  char md5[33] = {}, want[33] = {};
  EXPECT_EQ(fpga_flash_read("/no/such/dir/fpga.bin", 256, md5, 0), -1);
  COM_MakeBufMD5(want, flash.data(), 256);
  EXPECT_STREQ(md5, want);
}

TEST_F(fpga_flash, IdentityAndStatus) {
  EXPECT_EQ(fpga_flash_read_id(), 0x202013);
  EXPECT_EQ(fpga_flash_read_status(), 0);
}

}  // namespace
