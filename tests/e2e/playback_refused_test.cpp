// The whole program plays back over records it refuses: index records of a
// file already written, given a video size near 4 GiB, are passed over, and
// the playback clock on monitor 0 goes on past them.
// (Over a minute by nature: it plays over a closed record file, and the
// first one closes only once it holds 20 MB of recording.)
// ctest-timeout: 400
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "dvr_run.h"
#include "e2e_records.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Rows of monitor 0 on this NTSC unit: the live clock, and the playback time
// right of the play state.
constexpr int kClockRow = 24;
constexpr int kPbTimeRow = 28;

// The "hh:mm:ss yyyy/mm/dd" a row of monitor 0 shows, read as UTC; -1 for none.
int64_t Shown(e2e::Recorder& rec, int row) {
  std::istringstream rows(rec.Console({"screen", "0"}).out);
  std::string line;
  for (int r = 0; r <= row; ++r)
    if (!std::getline(rows, line)) return -1;
  static const std::regex kTime(R"((\d\d):(\d\d):(\d\d) (\d{4})/(\d\d)/(\d\d))");
  std::smatch m;
  if (!std::regex_search(line, m, kTime)) return -1;
  tm t{};
  t.tm_hour = std::stoi(m[1]);
  t.tm_min = std::stoi(m[2]);
  t.tm_sec = std::stoi(m[3]);
  t.tm_year = std::stoi(m[4]) - 1900;
  t.tm_mon = std::stoi(m[5]) - 1;
  t.tm_mday = std::stoi(m[6]);
  return timegm(&t);
}

// Writes a video size near 4 GiB into every whole record of the normal
// index files under dir whose time is in [from, to); the records planted.
long Plant(const std::string& dir, uint32_t from, uint32_t to) {
  long n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".idx") continue;
    const std::string bytes = testutil::ReadFile(it->path());
    const int fd = open(it->path().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (size_t off = 0; off + sizeof(record_index) <= bytes.size(); off += sizeof(record_index)) {
      record_index r;
      memcpy(&r, bytes.data() + off, sizeof r);
      if (uint32_t{r.rec_time} < from || uint32_t{r.rec_time} >= to) continue;
      const be32 huge = 0xFFFFFFF0u;
      if (pwrite(fd, &huge, sizeof huge, static_cast<off_t>(off + offsetof(record_index, video_size))) == 4) ++n;
    }
    close(fd);
  }
  return n;
}

TEST(PlaybackRefused, ClockGoesOnPastRecordsOfHugeVideoSize) {
  // The bit rate sets how soon the first file fills and closes at the
  // factory schedule's frame rates: the records planted below are in a file
  // the writer no longer writes.
  e2e::Recorder rec("enc.size = 176x120\nenc.bitrate = 3000000\n");
  ASSERT_TRUE(rec.WaitRecording());
  const std::string index = rec.root() + "/board/disks/disk0/INDEX";
  ASSERT_TRUE(testutil::WaitUntil([&] { return fs::exists(index + "/DIR00000000/IDX0000000002.idx"); }, 240000));
  // Records the writer has already written, in the closed first file, stay
  // as they are on the disk.
  e2e::FileSpan closed;
  for (const e2e::FileSpan& s : e2e::ReadRecords(index, false).spans)
    if (closed.first == 0 || s.first < closed.first) closed = s;
  const uint32_t first = closed.first;
  // Far enough in that the first look at the playback clock, however slow,
  // comes before them.
  const uint32_t from = first + 20, to = first + 24;
  ASSERT_GE(closed.last, to + 4) << "the first file holds " << closed.last - first << " s";
  ASSERT_GT(Plant(index, from, to), 100);

  // The clock shows local time: its offset from UTC maps record times to it.
  int64_t offset = 0;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    const int64_t shown = Shown(rec, kClockRow);
    offset = std::llround(static_cast<double>(shown - time(nullptr)) / 900) * 900;
    return shown > 0;
  }));
  // The record time playback shows, 0 while it shows none.
  int64_t at = 0;
  auto playing = [&] {
    const int64_t shown = Shown(rec, kPbTimeRow);
    return at = shown > 0 ? shown - offset : 0;
  };
  rec.Console({"key", "PB"});
  // Playback starts at the first recording, before the planted records.
  ASSERT_TRUE(testutil::WaitUntil([&] { return playing() > 0; }, 60000)) << rec.Console({"screen", "0"}).out;
  EXPECT_LT(at, from);
  EXPECT_TRUE(testutil::WaitUntil([&] { return playing() >= to; }, 60000))
      << "playback stopped at " << at - first << " s, the refused records span " << from - first << "-"
      << to - first << " s\n"
      << rec.Console({"screen", "0"}).out;
  EXPECT_EQ(kill(rec.pid(), 0), 0);  // still running
}

}  // namespace
