// ctest-labels: sim
#include "board/fw_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "board/mtd_ioc.h"
#include "common/debug_print.h"
#include "flash_fixture.h"
#include "sim/board_prepare.h"

namespace {

// Checks how version numbers are taken from the board's files and flash partitions: a test writes
// an input under a temporary root, calls a reader and compares the result. For the root file
// system rfs_header builds that input, 64 bytes with the name at offset 32; a name over 32 bytes
// would make the header longer. The running FPGA's version is read once and kept for the image
// check, so a test that changes the file must ask for a reread.
std::string rfs_header(const std::string& name) {
  std::string h(64, '\0');
  h.replace(0, 4, "\x27\x05\x19\x56");
  h.replace(32, name.size(), name);
  return h;
}

TEST(fw_version, Versions) {
  FlashRoot root;
  const std::string r = root.path();
  // The text is four digits: short numbers are padded (12 gives 0012), long ones cut (62445 gives
  // 6244). For the kernel the fourth part of the version counts. With no number found, rfs gives
  // 9999, the others 0000.
  struct Case {
    const char* what;
    std::string input;
    const char* expect;
  } cases[] = {
      {"rfs", rfs_header("hx930 rfs ver:12"), "0012"},
      {"rfs", rfs_header("rfs ver:0345x"), "0345"},
      {"rfs", rfs_header("rfs ver:62445"), "6244"},
      {"rfs", rfs_header("no version here"), "9999"},
      {"rfs", "ver:0001" + rfs_header("rfs").substr(8), "9999"},  // only the name counts
      {"kernel", "Linux version 2.6.23.7 (b@h) #1\n", "0007"},
      {"kernel", "Linux version 2.6.23.62445 (b@h) #1\n", "6244"},
      {"kernel", "Linux version 2.6.23 #1\n", "0000"},
      {"web", "<!-- $Rev: 12 $ -->\n", "0012"},
      {"web", "$Rev:4321", "4321"},
      {"web", "no revision", "0000"},
  };
  for (const Case& c : cases) {
    char v[5] = "keep";
    if (!strcmp(c.what, "rfs")) {
      testutil::WriteFile(root.part_file(2), c.input);
      EXPECT_EQ(GetRFSVer(v), 0);
    } else if (!strcmp(c.what, "kernel")) {
      testutil::WriteFile(r + "/proc/version", c.input);
      EXPECT_EQ(GetKernelVer(v), 0);
    } else {
      testutil::WriteFile(r + "/mtd1/http.ver", c.input);
      EXPECT_EQ(GetWebVer(v), 0);
    }
    EXPECT_STREQ(v, c.expect) << c.what << " " << c.input;
  }
  char v[5] = "keep";
  unlink((r + "/mtd1/http.ver").c_str());
  EXPECT_EQ(GetWebVer(v), 0);
  EXPECT_STREQ(v, "0000");
  // Unreadable partition and kernel text.
  unlink(root.part_file(2).c_str());
  // A directory in the file's place makes the read fail even for root, which file permissions
  // would not.
  mkdir(root.part_file(2).c_str(), 0755);
  EXPECT_EQ(GetRFSVer(v), -1);
  unlink((r + "/proc/version").c_str());
  mkdir((r + "/proc/version").c_str(), 0755);
  snprintf(v, sizeof(v), "keep");
  EXPECT_EQ(GetKernelVer(v), 0);
  EXPECT_STREQ(v, "keep");
}

TEST(fw_version, BoardKernelNeverTheHosts) {
  FlashRoot root;  // as prepared
  char v[5] = "";
  EXPECT_EQ(GetKernelVer(v), 0);
  EXPECT_STREQ(v, "6244");
}

TEST(fw_version, ApVer) {
  // Four characters are weighted by decimal place, hex letters too: 62a4 is 6000 + 200 + 10 * 10 +
  // 4 = 6304. The dash in 6-44 counts as 0.
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"6244", 6244}, {"62a4", 6304}, {"62A4", 6304}, {"62445", 6244}, {nullptr, 6244}, {"6-44", 6044}};
  for (const Case& c : cases) EXPECT_EQ(GetApVer(c.text), c.value) << (c.text ? c.text : "null");
}

TEST(fw_version, FpgaCheckAgainstRunning) {
  FlashRoot root;
  const std::string cpuinfo = root.path() + "/proc/cpuinfo";
  struct Case {
    const char* running;
    int image;
    int result;
  } cases[] = {{"F1", 0x00E3, -1}, {"E5", 0x00E3, 0}, {"F1", 0x0123, 0}, {"B2", 0x00B7, 0},
               {"B2", 0x00F0, -1}, {"E5", 0x0E3, 0}};
  for (const Case& c : cases) {
    testutil::WriteFile(cpuinfo, std::string("processor\t: 0\nhwinfo\t\t: HX930-FPGA-") + c.running + "\n");
    FW_RereadFpgaVer();
    EXPECT_EQ(CheckFpgaVer(c.image), c.result) << c.running << " " << c.image;
  }
  // Read once: a changed FPGA counts only after it is read again.
  testutil::WriteFile(cpuinfo, "hwinfo\t\t: HX930-FPGA-F1\n");
  // The last row left E5 in memory, so 0x00E3 still passes although the file now says F1.
  EXPECT_EQ(CheckFpgaVer(0x00E3), 0);
  FW_RereadFpgaVer();
  EXPECT_EQ(CheckFpgaVer(0x00E3), -1);
  testutil::WriteFile(cpuinfo, "processor\t: 0\n");
  EXPECT_EQ(GetFpgaVer(), -1);
}

TEST(fw_version, PreparedBoardShowsItsFpgaVersion) {
  testutil::TempRoot root(false);
  mkdir((root.path() + "/board").c_str(), 0755);
  testutil::WriteFile(root.path() + "/board/settings", "board.rev = 245\n");
  ASSERT_EQ(SIM_PrepareRoot(root.path()), 0);
  EXPECT_EQ(GetFpgaVer(), 0xF5);
}

TEST(fw_version, RevisionMarkers) {
  FlashRoot root;
  root.setting("mtd.3.bad = 0");
  std::string dtb(2 * kMtdBlock, '\xFF');
  // The marker lies 100 bytes into the second block, so a 4096-byte read finds 1234 only if it
  // starts past block 0, which the setting marks bad.
  dtb.replace(kMtdBlock + 100, 24, "model = \"x\" [$REV: 1234]");
  testutil::WriteFile(root.part_file(3), dtb);
  // The length 35 is given because the text holds a NUL, where a plain literal would end and lose
  // the tail.
  testutil::WriteFile(root.part_file(0), std::string("U-Boot 1.3.0 [Rev. 77] (board)\0tail", 35));
  std::vector<char> buf(kMtdBlock);
  int fd = -1, rev = -5;
  EXPECT_EQ(GetDtbVer(&fd, &rev, buf.data(), 4096), 4096);
  EXPECT_EQ(rev, 1234);
  EXPECT_EQ(GetDtbVer(&fd, &rev, buf.data(), 0), -1);
  COM_CloseFd(&fd);
  EXPECT_EQ(GetUbootVer(&fd, &rev, buf.data(), 512), 512);
  EXPECT_EQ(rev, 77);
  COM_CloseFd(&fd);
  testutil::WriteFile(root.part_file(0), "no marker");
  rev = 9;
  EXPECT_EQ(GetUbootVer(&fd, &rev, buf.data(), 64), 64);
  EXPECT_EQ(rev, 9);
  COM_CloseFd(&fd);
}

}  // namespace
