// ctest-labels: sim
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disk/format_progress.h"
#include "disk/zero_fill.h"
#include "format_fixture.h"

namespace {

// Checks that the zero fill clears a whole 64 MiB simulated disk, reports its progress and stops
// on errors. The tests call it by list row or by device name, then compare the progress word, the
// log and the image itself.
constexpr uint64_t kSize = 64ull << 20;

uint32_t zf_word() {
  uint32_t w = 0;
  get_format_progress(&w);
  return w;
}

TEST(zero_fill, WholeDiskEndsAllZero) {
  WholeDisk d;
  // A non-zero pattern, so that cmp can notice a block the fill left out.
  testutil::WriteFile(d.img, std::string(kSize, '\xa5'));
  d.attach(kSize);
  tDiskListRow row{};
  row.kind = 'I';
  strcpy(row.device_name, "/dev/sdb2");  // a partition name selects its disk
  set_format_progress(100);
  ASSERT_EQ(dump_zero_hd(&row), 0);
  EXPECT_EQ(zf_word(), 100u);
  EXPECT_STREQ(row.device_name, "/dev/sdb");
  testutil::RunResult r = testutil::Run({"/usr/bin/cmp", "-n", std::to_string(kSize), d.img, "/dev/zero"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(zero_fill, FailedWriteStopsBelowHundred) {
  WholeDisk d;
  // The write error sits at 40 percent of the disk, byte 26843545, so progress must have reached
  // at least 35 but never 100.
  d.attach(kSize, {{"eio", std::to_string(kSize * 4 / 10)}});
  char dev[] = "/dev/sdb";
  testing::internal::CaptureStdout();
  int rc = dump_zero_device(dev);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, -1);
  EXPECT_GE(zf_word(), 35u);
  EXPECT_LT(zf_word(), 100u);
  // Error 5 is EIO on Linux.
  EXPECT_NE(log.find("write(/dev/sdb) error(5)"), std::string::npos) << log;
  EXPECT_EQ(log.find("progress (100%)"), std::string::npos);
}

TEST(zero_fill, NoDiskIsRefused) {
  WholeDisk d;
  char dev[] = "/dev/sdq";
  EXPECT_EQ(dump_zero_device(dev), -1);
  EXPECT_EQ(dump_zero_device(nullptr), -1);
}

}  // namespace
