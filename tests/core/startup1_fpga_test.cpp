// ctest-labels: core
#include "core/fpga_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/fpga_fixture.h"
#include "common/clock.h"
#include "common/md5.h"
#include "core/prog_exit.h"

namespace {

// Type and flags are joined into one word, so a single comparison covers both.
std::vector<uint32_t> g_fpga_exits;

class startup1_fpga : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    FpgaFixture::SetUp();
    // The fake clock is global, so TearDown has to switch it off again for other tests.
    CLK_FakeEnable({1700000000, 0});
    CLK_FakeAutoAdvance(true);
    g_fpga_exits.clear();
    PEX_CallOps()->ProgExitRoutine = [](uint32_t type, int flags) {
      g_fpga_exits.push_back(type | static_cast<uint32_t>(flags));
    };
    std::filesystem::create_directories(root_ / "mtd0/fpga_recovery");
    image_.assign(3000, '\0');
    // 13 is odd, so the pattern runs through all 256 byte values before it repeats, and shifted or
    // missing bytes show up in the comparison.
    for (size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<char>(i * 13 + 5);
    testutil::WriteFile(root_ / "mtd0/fpga_recovery/fpga.bin", image_);
  }
  void TearDown() override {
    PEX_ResetCallOps();
    CLK_FakeDisable();
  }
  void Digest(bool good) {
    char md5[33] = {};
    COM_MakeBufMD5(md5, image_.data(), image_.size());
    // Changes one hex digit: the digest keeps its form and length but no longer matches the image.
    if (!good) md5[0] = md5[0] == '0' ? '1' : '0';
    testutil::WriteFile(root_ / "mtd0/fpga_recovery/fpga.bin.md5", std::string(md5, 32) + "  fpga.bin\n");
  }
  std::string Flash(size_t n) {
    const std::vector<uint8_t> d = SIM_SpiFlashData();
    // Clipped to the size of the flash, so a large n cannot read past its end.
    return std::string(d.begin(), d.begin() + static_cast<long>(std::min(n, d.size())));
  }
  std::string image_;
};

TEST_F(startup1_fpga, DecidedOnTheDetectedCountOfAnAnalogUnit) {
  struct Case {
    int found, pure;
    bool need;
  };
  // Fewer than four inputs found calls for recovery, so 3 does and 4 does not; a network-only unit
  // is left out even with 2.
  for (const Case& c : {Case{0, 0, true}, Case{2, 0, true}, Case{3, 0, true}, Case{4, 0, false},
                        Case{16, 0, false}, Case{2, 2, false}})
    EXPECT_EQ(DVR_NeedFpgaRecovery(c.found, c.pure), c.need) << c.found << "/" << c.pure;
}

TEST_F(startup1_fpga, GoodImageIsBurntCheckedAndReboots) {
  Digest(true);
  testutil::WriteFile(root_ / "mtd0/fpga_recovery/fpga.bin.retry", "2");
  EXPECT_EQ(DVR_FpgaRecovery(2), 0);
  EXPECT_EQ(Flash(image_.size()), image_);
  // The whole directory goes after a good burn, so the next start finds no image to burn again.
  EXPECT_FALSE(std::filesystem::exists(root_ / "mtd0/fpga_recovery"));
  EXPECT_EQ(g_fpga_exits, std::vector<uint32_t>{0xFF000003u});
}

TEST_F(startup1_fpga, FailedChecksBurnNothing) {
  struct Case {
    bool good_md5;
    const char* retry;  // null: no retry file
  };
  for (const Case& c : {Case{false, "2"}, Case{true, "0"}, Case{true, nullptr}}) {
    SetUp();
    Digest(c.good_md5);
    const auto retry = root_ / "mtd0/fpga_recovery/fpga.bin.retry";
    // SetUp writes the image but no retry file, so the one from the previous case must go or the
    // null case would still find it.
    std::filesystem::remove(retry);
    if (c.retry) testutil::WriteFile(retry, c.retry);
    const std::string before = Flash(image_.size());
    EXPECT_EQ(DVR_FpgaRecovery(1), -1) << c.good_md5 << (c.retry ? c.retry : "-");
    EXPECT_EQ(Flash(image_.size()), before);
    EXPECT_TRUE(g_fpga_exits.empty());
    EXPECT_TRUE(std::filesystem::exists(root_ / "mtd0/fpga_recovery/fpga.bin"));
  }
}

}  // namespace
