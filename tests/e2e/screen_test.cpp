// The whole program through the board console: a menu's text lives only as
// long as its page. Moving the cursor keeps the page's other rows, and
// leaving the menu leaves the grid as live view had it. The live clock shows
// its whole date, and the status line the recording disk's usage: the
// folder disk's own size and what it holds, whoever wrote it.
// ctest-timeout: 300
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "dvr_run.h"
#include "e2e_records.h"
#include "test_util.h"

namespace {

// Monitor 0's grid with the digits masked: the clock runs on. The monitor
// symbol reads '@' only while live view's palette is loaded, so a menu
// that left its own palette behind shows.
std::string Grid(e2e::Recorder& rec) {
  std::string s = rec.Console({"screen", "0"}).out;
  for (char& c : s)
    if (isdigit(static_cast<unsigned char>(c))) c = '#';
  return s;
}

// The folder disk of ./run.sh made as small as an internal disk may be:
// 6145 MiB in two partitions, the recording one of exactly 3 GiB.
constexpr const char* kSmallDisk = "disk.0.size = 6145M\n";
constexpr uint64_t kRecordingPart = 3ull << 30;

// The factory configuration as a unit saves it (the normal rate and
// qualities the start-up gives every camera), with overwrite off: the
// status line then shows the disk usage.
void StoreOverwriteOff(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  for (int ch = 0; ch < kCfgChannels; ++ch) {
    uint8_t* cam = cfg.raw + CFG_CamRecOff(ch);
    for (size_t block : {16, 24, 32}) cam[block + 4] = 3, cam[block + 6] = 12, cam[block + 7] = 20;
  }
  wr_be32(cfg.raw, kCfgRecMode, rd_be32(cfg.raw, kCfgRecMode) & ~kRecModeOverwrite);
  std::filesystem::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(cfg.raw), kDVRConfigSize));
}

// The usage the status line shows ("REC(07%)"), or -1.
int ShownUsage(e2e::Recorder& rec) {
  static const std::regex kUsage(R"(REC\((\d+)%\))");
  const std::string grid = rec.Console({"screen", "0"}).out;
  std::smatch m;
  return std::regex_search(grid, m, kUsage) ? std::stoi(m[1]) : -1;
}

// The blocks the disk's folder holds, each file once.
uint64_t HeldBytes(const std::string& folder) {
  uint64_t sum = 0;
  std::set<std::pair<dev_t, ino_t>> seen;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && seen.insert({st.st_dev, st.st_ino}).second)
      sum += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return sum;
}

// The percentage the unit shows for bytes used: 100 less the whole percents
// free, free counted in 4-KiB blocks.
int UsageOf(uint64_t used) {
  const uint64_t free_b = (kRecordingPart - used) / 4096 * 4096;
  return static_cast<int>(100 - free_b * 100 / kRecordingPart);
}

size_t Letters(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += isalpha(static_cast<unsigned char>(c)) ? 1 : 0;
  return n;
}

TEST(Screen, MenuTextGoesWithItsPage) {
  e2e::Recorder rec(kSmallDisk, {}, StoreOverwriteOff);
  ASSERT_TRUE(rec.WaitReady());
  // Live view has settled when it records, its status line says so (the
  // first disk measurement draws it), its clock runs and nothing else
  // changes.
  ASSERT_TRUE(testutil::WaitUntil(
      [&] { return e2e::ReadRecords(rec.root() + "/board/disks/disk0/INDEX", false).records > 0; }, 200000));
  std::string live = Grid(rec);
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        const std::string now = Grid(rec);
        const bool same = now == live;
        live = now;
        return same && now.find("##:##:## ####/##/##") != std::string::npos && now.find("REC") != std::string::npos;
      },
      60000));

  // The clock's row (status slot 3, row 24 on this NTSC unit) holds the
  // whole date and time.
  std::istringstream rows(live);
  std::string row;
  for (int r = 0; r <= 24; ++r) std::getline(rows, row);
  EXPECT_NE(row.find("##:##:## ####/##/##"), std::string::npos) << live;
  EXPECT_NE(live.find('@'), std::string::npos) << "the monitor symbol in live view's palette\n" << live;

  rec.Console({"key", "MENU"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu"));
  // Into a page of several items: "Shutdown", the last page of the ring.
  rec.Console({"key", "UP"});
  rec.Console({"key", "ENTER"});
  ASSERT_TRUE(rec.ScreenShows("Power Off"));
  std::string page;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    const std::string now = Grid(rec);
    const bool same = now == page;
    page = now;
    return same;
  }));
  rec.Console({"key", "DOWN"});
  // The cursor's move redraws its rows; every other item stays.
  EXPECT_TRUE(testutil::WaitUntil([&] { return Grid(rec) != page; }, 20000));
  const std::string moved = Grid(rec);
  EXPECT_NE(moved.find("Power Off"), std::string::npos) << moved;
  EXPECT_GE(Letters(moved) + 4, Letters(page)) << page << "\n---\n" << moved;

  rec.Console({"key", "ESC"});
  ASSERT_TRUE(rec.ScreenShows("Main Menu"));
  rec.Console({"key", "ESC"});
  EXPECT_TRUE(rec.ScreenShows("Main Menu", false));
  EXPECT_TRUE(testutil::WaitUntil([&] { return Grid(rec) == live; }, 20000)) << live << "\n---\n" << Grid(rec);

  // The usage follows the folder disk: filled from outside to just below
  // the next whole percent, it shows that percent, and the next one once
  // the recorder has written the rest.
  const std::string disk = rec.root() + "/board/disks/disk0";
  struct statfs host;
  ASSERT_EQ(statfs(disk.c_str(), &host), 0);
  if (static_cast<uint64_t>(host.f_bavail) * host.f_bsize < 2 * kRecordingPart)
    GTEST_SKIP() << "the host has too little room for a disk of " << (kRecordingPart >> 20) << " MiB";
  constexpr uint64_t kLeft = 2 << 20;  // for the recorder to write
  const uint64_t held = HeldBytes(disk);
  int next = UsageOf(held);
  while (next * kRecordingPart / 100 < held + kLeft) ++next;
  const uint64_t boundary = next * kRecordingPart / 100;
  const uint64_t filler = boundary - held - kLeft;
  const int fd = open((disk + "/filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(filler ? posix_fallocate(fd, 0, static_cast<off_t>(filler)) : 0, 0);
  close(fd);
  ASSERT_TRUE(testutil::WaitUntil([&] { return ShownUsage(rec) == next; }, 60000))
      << "shows " << ShownUsage(rec) << "% for " << HeldBytes(disk) << " bytes, not " << next << "%\n"
      << rec.Console({"screen", "0"}).out;
  EXPECT_LT(HeldBytes(disk), boundary);
  ASSERT_TRUE(testutil::WaitUntil([&] { return ShownUsage(rec) == next + 1; }, 120000))
      << "shows " << ShownUsage(rec) << "% for " << HeldBytes(disk) << " bytes, not " << next + 1 << "%";
  EXPECT_GT(HeldBytes(disk) + 4096, boundary);
}

}  // namespace
