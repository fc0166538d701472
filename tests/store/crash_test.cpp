// ctest-labels: crash writer
// A writer stopped at any point (killed, or cut off in the middle of a
// write) leaves a store that the next start repairs and loads whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "store/file_numbers.h"
#include "store/fix_order.h"
#include "store_fixture.h"

using namespace storetest;

namespace {

constexpr uint32_t kT0 = 1700000000;
constexpr int kChannels = 16;

uint8_t Byte(uint32_t serial, size_t i) { return static_cast<uint8_t>((serial * 131 + i * 7 + (i >> 8)) & 0xFF); }

// Frame s: channel s % 16, 16 frames a second, sizes and audio from s.
struct Frame {
  sram_struct d;
  std::vector<uint8_t> video, audio;
};
Frame Make(uint32_t s) {
  Frame f;
  f.video.assign(32 + 200 + (s * 37) % 1500, 0);
  f.video[3] = 0xF0;
  for (size_t i = 32; i < f.video.size(); ++i) f.video[i] = Byte(s, i);
  f.audio.resize(s % 3 ? 512 : 0);
  for (size_t i = 0; i < f.audio.size(); ++i) f.audio[i] = Byte(s + 7, i);
  f.d = Desc(s % kChannels, kT0 + s / kChannels, static_cast<uint32_t>(f.video.size()),
             static_cast<uint32_t>(f.audio.size()));
  f.d.live_serial = s;
  return f;
}

// The child's run: frames 0 .. count-1 through the normal writer.
[[noreturn]] void WriterChild(int count, int limit, const StoreFsFault* fault) {
  if (fault) STORE_FsAddFault(*fault);
  if (record_init(limit) != 0 || record_open_file() != 0) _exit(2);
  uint8_t none = 0;
  for (int s = 0; s < count; ++s) {
    Frame f = Make(static_cast<uint32_t>(s));
    if (record_write_frame(&f.d, f.audio.empty() ? &none : f.audio.data(), f.video.data(), 1) != 0) _exit(3);
  }
  record_close_normal_file();
  _exit(0);
}

std::map<std::string, std::string> RecordFiles(const StoreRoot& root) {
  std::map<std::string, std::string> out;
  for (const char* tree : {"/ext_000/INDEX", "/ext_000/IMAGE"}) {
    std::vector<std::string> dirs, names;
    STORE_FsListDir(tree, &dirs);
    for (const auto& d : dirs) {
      const std::string dir = std::string(tree) + "/" + d;
      names.clear();
      STORE_FsListDir(dir.c_str(), &names);
      for (const auto& n : names)
        if (n != "LOCAL_DB.db") out[dir + "/" + n] = testutil::ReadFile(root.Path(dir + "/" + n));
    }
  }
  return out;
}

// The next start on the same root, then the checks every stop must pass.
// *survived: the frames that read back.
void CheckAfterStart(const StoreRoot& root, int limit, uint32_t* survived) {
  StoreRoot::ResetState();
  get_system_cfg();
  EXPECT_EQ(playback_build_list(), 0);
  uint32_t next_serial = 0;
  *survived = 0;
  uint64_t highest = 0;
  std::vector<std::string> dirs;
  STORE_FsListDir("/ext_000/INDEX", &dirs);
  for (const auto& dname : dirs) {
    const int32_t dir = static_cast<int32_t>(strtol(dname.c_str() + 3, nullptr, 10));
    char path[128];
    STORE_TablePath(path, sizeof path, "/ext_000", false, dir);
    local_db_struct table[256];
    if (read_local_db(path, table) != 0) {
      ADD_FAILURE() << "no table in " << dname;
      continue;
    }
    for (unsigned slot = 0; slot < 256; ++slot) {
      const uint64_t n = (static_cast<uint64_t>(dir) << 8) | slot;
      STORE_IndexPath(path, sizeof path, "/ext_000", false, n);
      const std::string idx = root.Path(path);
      STORE_ImagePath(path, sizeof path, "/ext_000", false, n);
      const std::string img = testutil::ReadFile(root.Path(path));
      const long long idx_size = FileSize(idx);
      if (idx_size < 0) {
        EXPECT_EQ(uint32_t{table[slot].flags}, 0u) << "slot without a file: " << n;
        continue;
      }
      highest = std::max(highest, n);
      EXPECT_EQ(idx_size % 256, 0) << idx;
      const auto recs = ReadIndex(idx);
      uint64_t end = 0;
      for (const auto& r : recs) {
        SCOPED_TRACE(idx);
        ASSERT_EQ(uint32_t{r.live_serial}, next_serial) << "a frame lost before the last whole record";
        ASSERT_EQ(uint32_t{r.image_offset}, end);
        ASSERT_LE(end + r.video_size + r.audio_size, img.size()) << "record beyond its image";
        const Frame f = Make(next_serial++);
        ASSERT_EQ(uint32_t{r.rec_time}, f.d.rec_time_t);
        ASSERT_EQ(img.compare(end, f.video.size(), reinterpret_cast<const char*>(f.video.data()), f.video.size()), 0);
        ASSERT_EQ(img.compare(end + f.video.size(), f.audio.size(), reinterpret_cast<const char*>(f.audio.data()),
                              f.audio.size()),
                  0);
        end += f.video.size() + f.audio.size();
      }
      EXPECT_EQ(img.size(), end) << "image longer than its last record: " << n;
      if (!recs.empty()) {
        EXPECT_NE(uint32_t{table[slot].flags} & 1, 0u) << n;
        EXPECT_EQ(uint32_t{table[slot].start_time}, uint32_t{recs.front().rec_time}) << n;
        EXPECT_EQ(uint32_t{table[slot].end_time}, uint32_t{recs.back().rec_time}) << n;
      }
    }
  }
  uint64_t counter = 0;
  get_normal_file_no(&counter);
  EXPECT_GE(counter, highest);

  // The next writes take a new number and leave every existing file alone.
  const auto before = RecordFiles(root);
  EXPECT_EQ(record_init(limit), 0);
  EXPECT_EQ(record_open_file(), 0);
  Frame f = Make(1);
  EXPECT_EQ(record_write_frame(&f.d, f.audio.data(), f.video.data(), 1), 0);
  const uint64_t opened = record_current_file_no();
  record_close_normal_file();
  EXPECT_GT(opened, highest);
  const auto after = RecordFiles(root);
  for (const auto& [path, bytes] : before) {
    auto it = after.find(path);
    EXPECT_TRUE(it != after.end() && it->second == bytes) << "changed: " << path;
  }
  *survived = next_serial;
}

int RunChild(int count, int limit, const StoreFsFault* fault) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) WriterChild(count, limit, fault);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(crash, KilledAtRandomTimesTheStoreLoadsWhole) {
  constexpr int kLimit = 64 * 1024;
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    StoreRoot root({0});
    std::mt19937 rng(seed);
    const int files = 1 + static_cast<int>(rng() % 6);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) WriterChild(1 << 20, kLimit, nullptr);
    char probe[128];
    STORE_IndexPath(probe, sizeof probe, "/ext_000", false, static_cast<uint64_t>(files + 1));
    const std::string target = root.Path(probe);
    ASSERT_TRUE(testutil::WaitUntil([&] { return FileSize(target) >= 0; }));
    usleep(rng() % 20000);  // a random point in the run, not a synchronisation
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    uint32_t survived = 0;
    CheckAfterStart(root, kLimit, &survived);
    EXPECT_GT(survived, 0u);
  }
}

// Frames arriving at a real pace (16 channels at 30 a second) in passes of
// one to four, as the record thread finds them; each pass ends with the
// flush. Before a pass the child tells the parent where it will end.
[[noreturn]] void PacedWriterChild(int limit, int tell_fd, unsigned seed) {
  if (record_init(limit) != 0 || record_open_file() != 0) _exit(2);
  std::mt19937 rng(seed);
  uint8_t none = 0;
  for (uint32_t s = 0;;) {
    const uint32_t first = s, end = s + 1 + rng() % 4;
    if (write(tell_fd, &end, sizeof end) != sizeof end) _exit(5);
    for (; s < end; ++s) {
      Frame f = Make(s);
      if (record_write_frame(&f.d, f.audio.empty() ? &none : f.audio.data(), f.video.data(), 1) != 0) _exit(3);
    }
    if (record_flush() != 0) _exit(4);
    usleep((end - first) * 1000000 / (30 * kChannels));  // the pace, not a synchronisation
  }
}

TEST(crash, KilledWhileFramesArriveTheWriterLosesAtMostItsLastPass) {
  constexpr int kLimit = 64 * 1024;
  for (unsigned seed : {11u, 12u, 13u, 14u, 15u}) {
    SCOPED_TRACE(seed);
    StoreRoot root({0});
    std::mt19937 rng(seed);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      PacedWriterChild(kLimit, fds[1], seed);
    }
    close(fds[1]);
    // Killed after a random number of passes, in the middle of the next one.
    const int passes = 5 + static_cast<int>(rng() % 100);
    uint32_t told = 0, before_last = 0;
    for (int i = 0; i < passes; ++i) {
      before_last = told;
      ASSERT_EQ(read(fds[0], &told, sizeof told), static_cast<ssize_t>(sizeof told));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // What it told after the parent stopped listening: the pass under way is the last one told.
    for (uint32_t more; read(fds[0], &more, sizeof more) == static_cast<ssize_t>(sizeof more);) {
      before_last = told;
      told = more;
    }
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    uint32_t survived = 0;
    CheckAfterStart(root, kLimit, &survived);
    // Every pass before the one under way is on the disk.
    EXPECT_GE(survived, before_last);
    EXPECT_LE(survived, told);
  }
}

// A short run crossing roll-overs and a folder boundary, stopped in turn at
// every write it makes, both before its first byte and half-way through it
// (writes alternate image and index, so each kind is torn both ways).
TEST(crash, StoppedAtEveryWriteTheStoreLoadsWhole) {
  constexpr int kLimit = 8 * 1024;
  constexpr int kFrames = 2 * kChannels;
  int stops = 0;
  for (int k = 0; k < 4000; ++k) {
    SCOPED_TRACE(k);
    StoreRoot root({0});
    set_normal_file_no(0, 254);
    const StoreFsFault fault{.path = "/ext_000", .ops = kFsWrite, .kind = StoreFsFaultKind::kStop,
                             .bytes = k % 2 ? size_t{100} : size_t{0}, .skip = k / 2, .times = 1};
    const int status = RunChild(kFrames, kLimit, &fault);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0) break;  // the run has fewer writes than k / 2
    ASSERT_EQ(WEXITSTATUS(status), kStoreFsStopExit);
    ++stops;
    uint32_t survived = 0;
    CheckAfterStart(root, kLimit, &survived);
    if (HasFatalFailure()) return;
  }
  // Frames are written behind, in one image and one index write per hold:
  // at least those of each of the run's four pairs, each stopped two ways.
  EXPECT_GE(stops, 4 * 2 * 2);
}

}  // namespace
