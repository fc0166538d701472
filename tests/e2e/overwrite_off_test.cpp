// The recorder with overwrite off on a small tmpfs disk, far below the
// overwrite reserve: it deletes no recording, stops in the disk-full state
// when the disk fills, and records again once a file is removed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/config_layout.h"
#include "disk_run.h"
#include "e2e_records.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

bool OffContains(const std::string& file, const std::string& text) {
  return testutil::ReadFile(file).find(text) != std::string::npos;
}

std::set<std::string> IndexFiles(const std::string& disk) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(disk, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".idx" || it->path().extension() == ".dvr") out.insert(it->path().string());
  return out;
}

// Writes a file until the disk refuses more: false unless it ended on ENOSPC.
bool OffFillDisk(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20, 'x');
  int err = 0;
  while (write(fd, block.data(), block.size()) >= 0) {
  }
  err = errno;
  close(fd);
  return err == ENOSPC;
}

TEST(RecorderOverwriteOff, DeletesNothingStopsWhenFullAndResumesWithRoom) {
  e2e::DiskRun run("enc.size = 176x120\n", "size=48m");
  if (!run.why().empty()) GTEST_SKIP() << run.why();
  ASSERT_GT(run.pid(), 0);
  const std::string& disk = run.disk();
  const std::string& log = run.log();
  const std::string cfg = run.root() + "/mtd0/config_data";

  // A first run records and saves its settings; overwrite is then switched
  // off in them, as the menu would.
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::ReadRecords(disk, true).records > 0; }, 200000));
  int st = 0;
  ASSERT_TRUE(run.Stop(30000, &st));
  std::string block = testutil::ReadFile(cfg);
  ASSERT_GT(block.size(), kCfgRecMode + 3);
  block[kCfgRecMode + 3] = static_cast<char>(block[kCfgRecMode + 3] & ~kRecModeOverwrite);
  ASSERT_TRUE(testutil::WriteFile(cfg, block));
  const std::set<std::string> kept = IndexFiles(disk);
  ASSERT_FALSE(kept.empty());

  run.Start();
  const long first = e2e::ReadRecords(disk, true).records;
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::ReadRecords(disk, true).records > first; }, 200000));
  const std::string foreign = disk + "/foreign.bin";
  ASSERT_TRUE(OffFillDisk(foreign));
  ASSERT_TRUE(testutil::WaitUntil([&] { return OffContains(log, "recording pauses"); }, 60000))
      << testutil::ReadFile(log).substr(0, 4000);
  // The disk-error mail (code 2) is asked for; without mail settings it says so.
  ASSERT_TRUE(testutil::WaitUntil(
      [&] { return OffContains(log, "no Disk Error Alarm") || OffContains(log, "type = 0x0002"); }, 30000));
  for (const std::string& f : kept) EXPECT_TRUE(fs::exists(f)) << f << " was deleted with overwrite off";

  ASSERT_EQ(unlink(foreign.c_str()), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return OffContains(log, "recording resumes"); }, 30000));
  const long resumed = e2e::ReadRecords(disk, true).records;
  ASSERT_TRUE(testutil::WaitUntil([&] { return e2e::ReadRecords(disk, true).records > resumed; }, 30000));
  for (const std::string& f : kept) EXPECT_TRUE(fs::exists(f)) << f << " was deleted with overwrite off";

  ASSERT_TRUE(run.Stop(30000, &st));
  EXPECT_TRUE(e2e::ReadRecords(disk, true).faults.empty());
  // Said once a run, at mount, why a disk this small keeps so little with overwrite on.
  const std::string text = testutil::ReadFile(log);
  size_t told = 0;
  for (size_t at = text.find("below the overwrite reserve"); at != std::string::npos;
       at = text.find("below the overwrite reserve", at + 1))
    ++told;
  EXPECT_EQ(told, 2u);
}

}  // namespace
