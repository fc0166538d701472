// The recorder on a small tmpfs disk that a foreign file fills: recording
// pauses in the disk-full state with the disk still mounted, and resumes on
// the same disk once the file is removed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../mountns_util.h"
#include "sim/board_prepare.h"
#include "store/store_records.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

struct Records {
  long count = 0;  // index records
  std::vector<std::string> faults;
};

// Every index record under dir, each checked against its image file.
Records ReadRecords(const fs::path& dir) {
  Records out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path idx = it->path();
    if (!it->is_regular_file(ec) || idx.extension() != ".idx" || idx.filename().string().rfind("IDX", 0) != 0)
      continue;
    const fs::path img = idx.parent_path().parent_path().parent_path() / "IMAGE" / idx.parent_path().filename() /
                         ("IMG" + idx.stem().string().substr(3) + ".dvr");
    const std::string bytes = testutil::ReadFile(idx);
    std::error_code size_ec;
    const uintmax_t img_size = fs::file_size(img, size_ec);
    if (size_ec) {
      out.faults.push_back(idx.string() + ": no image file");
      continue;
    }
    if (bytes.size() % sizeof(record_index) != 0)
      out.faults.push_back(idx.string() + ": " + std::to_string(bytes.size()) + " bytes");
    for (size_t off = 0; off + sizeof(record_index) <= bytes.size(); off += sizeof(record_index)) {
      record_index r;
      memcpy(&r, bytes.data() + off, sizeof(r));
      if (uint64_t(r.image_offset) + r.video_size + r.audio_size > img_size)
        out.faults.push_back(idx.string() + ": record at " + std::to_string(off) + " past the image");
      ++out.count;
    }
  }
  return out;
}

// Writes a file until the disk refuses more: false unless it ended on ENOSPC.
bool FillDisk(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20, 'x');
  int err = 0;
  for (;;) {
    ssize_t n = write(fd, block.data(), block.size());
    if (n < 0) {
      err = errno;
      break;
    }
  }
  close(fd);
  return err == ENOSPC;
}

bool Contains(const std::string& file, const std::string& text) {
  return testutil::ReadFile(file).find(text) != std::string::npos;
}

TEST(RecorderDiskFull, PausesOnAFullDiskAndResumesOnItWhenAFileIsRemoved) {
  const std::string why = testutil::EnterTestMountNs();
  if (!why.empty()) GTEST_SKIP() << why;
  testutil::TempDir root, logs;
  ASSERT_EQ(SIM_PrepareRoot(root.path()), 0);
  const std::string settings = root.path() + "/board/settings";
  testutil::WriteFile(settings, testutil::ReadFile(settings) + "enc.size = 176x120\n");
  const std::string disk = root.path() + "/board/disks/disk0";
  testutil::TestMount tmpfs = testutil::TestMount::Tmpfs(disk, "size=48m");
  if (!tmpfs.why().empty()) GTEST_SKIP() << tmpfs.why();

  const std::string log = logs.path() + "/dvr.log";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    setenv("DVR_ROOT", root.path().c_str(), 1);
    setenv("HOME", logs.path().c_str(), 1);
    execl(DVR_BIN, DVR_BIN, static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } reaper{pid};

  // The record thread drops 15 s of start-up frames before it records.
  ASSERT_TRUE(testutil::WaitUntil([&] { return ReadRecords(disk).count > 0; }, 200000));
  const std::string foreign = disk + "/foreign.bin";
  ASSERT_TRUE(FillDisk(foreign));

  ASSERT_TRUE(testutil::WaitUntil([&] { return Contains(log, "recording pauses"); }, 60000))
      << testutil::ReadFile(log).substr(0, 4000);
  const long paused = ReadRecords(disk).count;
  // Still mounted: the board's table and the link to the disk are there.
  EXPECT_TRUE(Contains(root.path() + "/proc/mounts", " /ext_000 "));
  EXPECT_TRUE(fs::is_symlink(root.path() + "/ext_000"));
  EXPECT_FALSE(Contains(log, "HdStopRoutine"));
  EXPECT_FALSE(Contains(log, "Input/output error"));

  ASSERT_EQ(unlink(foreign.c_str()), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Contains(log, "recording resumes"); }, 30000));
  ASSERT_TRUE(testutil::WaitUntil([&] { return ReadRecords(disk).count > paused; }, 30000));
  EXPECT_TRUE(Contains(root.path() + "/proc/mounts", " /ext_000 "));

  kill(pid, SIGTERM);
  int st = 0;
  ASSERT_TRUE(testutil::WaitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 30000));
  reaper.pid = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  Records r = ReadRecords(disk);
  EXPECT_GT(r.count, paused);
  EXPECT_TRUE(r.faults.empty()) << r.faults.front();
  EXPECT_FALSE(Contains(log, "HdStopRoutine"));
}

}  // namespace
