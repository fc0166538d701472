// ctest-labels: sim
#include "board/mtd_flash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/debug_print.h"
#include "flash_fixture.h"
#include "hal/hal.h"

namespace {

// Checks the flash writing code on simulated partitions that are kept as plain files. Single
// blocks go through BurnFlash and whole images through BurnKernel and BurnRFS, with bad blocks and
// failing operations set beforehand. Results are read back from the partition files, so the tests
// see what a restarted board would find. This function makes test data in which a misplaced block
// shows up.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

// The bytes [off, off + n) of the partition file and of a host file agree.
bool same(const std::string& a, size_t a_off, const std::string& b, size_t b_off, size_t n) {
  // cmp skips a separate number of bytes in each file. A difference gives a non-zero exit code,
  // and so does a file that ends too early.
  const std::string skip = "--ignore-initial=" + std::to_string(a_off) + ":" + std::to_string(b_off);
  return testutil::Run({"/usr/bin/cmp", "-n", std::to_string(n), skip, a, b}).exit_code == 0;
}

TEST(mtd, StandInEraseFillsWriteClearsBitsBadBlocksFail) {
  FlashRoot root;
  root.setting("mtd.3.bad = 2, 5");
  // Filled by the first call and passed to all the later ones, which work on the same open
  // partition until it is closed near the end.
  int fd = -1;
  tMtdInfoUser info;
  ASSERT_EQ(MtdGetInfo(&fd, kMtdDtbDev, &info), 0);
  EXPECT_EQ(static_cast<uint32_t>(info.size), 8 * kMtdBlock);
  EXPECT_EQ(static_cast<uint32_t>(info.erasesize), kMtdBlock);
  const int expect_bad[8] = {0, 0, 1, 0, 0, 1, 0, 0};
  for (uint32_t b = 0; b < 8; ++b) EXPECT_EQ(BadBlockCheck(&fd, kMtdDtbDev, 0, b * kMtdBlock), expect_bad[b]) << b;

  // 0x0F and 0x3C have just bits 2 and 3 in common, so writing one over the other without an erase
  // must leave 0x0C.
  const std::string a(16, '\x0F'), b(16, '\x3C');
  ASSERT_EQ(BurnFlash(&fd, kMtdDtbDev, kMtdBlock, kMtdBlock, 16, a.data()), 16);
  // Written over unerased bytes, only bits that are set in both stay set.
  ASSERT_EQ(hal_lseek(fd, kMtdBlock, SEEK_SET), kMtdBlock);
  // Goes past BurnFlash on purpose, since that would erase the block first and hide the effect.
  ASSERT_EQ(hal_write(fd, b.data(), b.size()), 16);
  char back[20];
  ASSERT_EQ(MtdRead(&fd, kMtdDtbDev, kMtdBlock, 20, back), 20);
  EXPECT_EQ(std::string(back, 16), std::string(16, '\x0C'));
  EXPECT_EQ(std::string(back + 16, 4), std::string(4, '\xFF'));  // erased, never written

  EXPECT_EQ(BurnFlash(&fd, kMtdDtbDev, 2 * kMtdBlock, kMtdBlock, 16, a.data()), -1);  // bad block
  // A length of -1 stands for the whole partition.
  EXPECT_EQ(BurnFlash(&fd, kMtdDtbDev, 0, -1, 16, a.data()), -1);  // whole partition holds bad blocks
  // Nine blocks of data do not fit into a partition of eight.
  EXPECT_EQ(BurnFlash(&fd, kMtdDtbDev, 0, kMtdBlock, 9 * kMtdBlock, std::string(9 * kMtdBlock, 'x').data()), -1);
  COM_CloseFd(&fd);

  // Kept in the partition file, so a restart of the board finds them.
  const std::string file = root.part(3);
  ASSERT_EQ(file.size(), 8u * kMtdBlock);
  EXPECT_EQ(file.substr(kMtdBlock, 16), std::string(16, '\x0C'));
}

TEST(mtd, StandInArmedFailuresAreRetriedThenReported) {
  FlashRoot root;
  const std::string data(64, 'd');
  // fails is how many operations are armed to fail, left how many of them are still armed after
  // the call.
  struct Case {
    int fails;
    int result;
    int left;
  } cases[] = {{4, 64, 0}, {5, -1, 0}, {7, -1, 2}};
  // A block gets five attempts. With 4 failures the fifth attempt succeeds; 5 use up every
  // attempt; of 7, two are left because the call gives up after five.
  for (const Case& c : cases) {
    std::vector<std::string> reply;
    ASSERT_EQ(SIM_Execute("mtd fail " + std::to_string(c.fails), &reply), 0);
    int fd = -1;
    EXPECT_EQ(BurnFlash(&fd, kMtdBootDev, 0, kMtdBlock, 64, data.data()), c.result) << c.fails;
    EXPECT_EQ(SIM_MtdFailsLeft(), c.left) << c.fails;
    COM_CloseFd(&fd);
    // Drops the two failures the last row leaves, so they cannot reach the next write.
    SIM_MtdFailNext(0);
  }
  // The same failures, armed through the settings file this time.
  root.setting("mtd.fail_next = 5");
  int fd = -1;
  EXPECT_EQ(BurnFlash(&fd, kMtdBootDev, 0, kMtdBlock, 64, data.data()), -1);
  COM_CloseFd(&fd);
}

TEST(mtd, KernelStepsOverBadBlockAndPadsLastBlock) {
  FlashRoot root;
  root.setting("mtd.1.bad = 1");
  // 300 KiB is two blocks of 128 KiB and 44 KiB of a third. The result counts whole blocks: 3 *
  // 131072 = 393216.
  const size_t size = 300 * 1024;
  int img = root.image("/tmp/k.bin", pattern(size, 7));
  ASSERT_GE(img, 0);
  EXPECT_EQ(BurnKernel(img), 393216);
  close(img);
  const std::string padded = root.path() + "/tmp/k.pad";
  testutil::WriteFile(padded, pattern(size, 7));
  // Extends the expected image with zeros to the same three blocks, so it can be compared block by
  // block.
  ASSERT_EQ(testutil::Run({"/usr/bin/truncate", "-s", "393216", padded}).exit_code, 0);
  const std::string part = root.part_file(1);
  EXPECT_TRUE(same(part, 0, padded, 0, kMtdBlock));
  // Block 1 is bad, so image block 1 lands in flash block 2, and image block 2 in flash block 3.
  EXPECT_TRUE(same(part, 2 * kMtdBlock, padded, kMtdBlock, kMtdBlock));
  EXPECT_TRUE(same(part, 3 * kMtdBlock, padded, 2 * kMtdBlock, kMtdBlock));
  const std::string flash = root.part(1);
  // The last 44 KiB of the image, then zeros to the end of its block.
  EXPECT_TRUE(flash.compare(3 * kMtdBlock + 44 * 1024, 84 * 1024, std::string(84 * 1024, '\0')) == 0);
  EXPECT_TRUE(flash.compare(kMtdBlock, kMtdBlock, std::string(kMtdBlock, '\0')) == 0);  // bad block untouched
}

TEST(mtd, SizeLimits) {
  FlashRoot root;
  // Both kinds of image refuse an empty file and one byte over their limit. A single byte is
  // accepted and counts as a full block.
  struct Case {
    size_t size;
    bool kernel;
    int result;
  } cases[] = {{0, true, -1}, {kKernelMax + 1, true, -1}, {0, false, -1}, {kRfsMax + 1, false, -1},
               {kMtdBlock, true, static_cast<int>(kMtdBlock)}, {1, false, static_cast<int>(kMtdBlock)}};
  for (const Case& c : cases) {
    const std::string path = root.path() + "/tmp/img";
    testutil::WriteFile(path, "");
    // Sets the size without writing data, so even the largest image is made quickly.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    int img = ROOT_Open("/tmp/img", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(c.kernel ? BurnKernel(img) : BurnRFS(img), c.result) << c.size;
    close(img);
  }
}

TEST(mtd, FullRootFileSystemFailsWithAnyBadBlock) {
  FlashRoot root;
  // An image of the greatest size leaves no spare block, so a single bad one cannot be stepped
  // over.
  root.setting("mtd.2.bad = 300");
  const std::string path = root.path() + "/tmp/rfs.img";
  testutil::WriteFile(path, "");
  ASSERT_EQ(truncate(path.c_str(), kRfsMax), 0);
  int img = ROOT_Open("/tmp/rfs.img", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(BurnRFS(img), -1);
  close(img);
}

TEST(mtd, BlockFailingAllAttemptsStopsTheImage) {
  FlashRoot root;
  // Known old contents, so that any change to the partition shows in the final comparison.
  const std::string old = pattern(SIM_MtdSize(1), 3);
  testutil::WriteFile(root.part_file(1), old);
  int img = root.image("/tmp/k.bin", std::string(3 * kMtdBlock, 'k'));
  // Exactly one block's attempts: were the code to go on to block 1, that write would succeed and
  // be seen.
  SIM_MtdFailNext(kFlashAttempts);  // every attempt at block 0
  EXPECT_EQ(BurnKernel(img), -1);
  close(img);
  EXPECT_EQ(root.part(1), old);  // no later block written
}

}  // namespace
