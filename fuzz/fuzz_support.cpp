/*
 * Maps board paths onto a temporary host folder, so code under test reads and writes files there
 * instead of on the real system. Every file helper prefixes its path with FUZZ_Root(), which
 * creates the folder on first use. The store helpers build on that: a mount text and one simulated
 * disk first, then index and image files beneath /ext_000. Setup is guarded by statics and lasts
 * for the process, so files persist between inputs until a target removes them.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/sim_disks.h"
#include "store/mount_table.h"
#include "store/playback_feed_ops.h"
#include "store/store_layout.h"

namespace fs = std::filesystem;

void FUZZ_Quiet() {
  static bool done = false;
  if (done || getenv("FUZZ_VERBOSE")) return;
  done = true;
  // Flushed first, so text already buffered still reaches the old stdout rather than /dev/null.
  fflush(stdout);
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
}

namespace {

std::string& root_dir() {
  static std::string dir;
  return dir;
}

void remove_root() {
  if (!root_dir().empty()) {
    std::error_code ec;
    fs::remove_all(root_dir(), ec);
  }
}

}  // namespace

const std::string& FUZZ_Root() {
  std::string& dir = root_dir();
  if (dir.empty()) {
    const char* tmp = getenv("TMPDIR");
    // mkdtemp overwrites the six X's in place, hence a writable string.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/dvr-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      perror("mkdtemp");
      abort();
    }
    dir = tmpl;
    setenv("DVR_ROOT", dir.c_str(), 1);
    ROOT_Set(dir);
    // The static string was constructed before this registration, so remove_root runs before its
    // destructor.
    atexit(remove_root);
  }
  return dir;
}

bool FUZZ_WriteFile(const std::string& board_path, const void* data, size_t size) {
  // Plain concatenation: board_path needs its leading slash.
  std::string host = FUZZ_Root() + board_path;
  std::error_code ec;
  fs::create_directories(fs::path(host).parent_path(), ec);
  FILE* f = fopen(host.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

void FUZZ_EndRun() {
  SIM_JournalForget();
  FUZZ_RemoveTree(kSimJournalPath);
}

void FUZZ_MakeDir(const std::string& board_path) {
  std::error_code ec;
  fs::create_directories(FUZZ_Root() + board_path, ec);
}

void FUZZ_RemoveTree(const std::string& board_path) {
  std::error_code ec;
  fs::remove_all(FUZZ_Root() + board_path, ec);
}

void FUZZ_OneDiskStore() {
  static bool done = false;
  if (done) return;
  done = true;
  FUZZ_Root();
  const char mounts[] = "rootfs / rootfs rw 0 0\n/dev/sda1 /ext_000 ext3 rw 0 0\n";
  // Minus one keeps the terminating NUL out of the file.
  FUZZ_WriteFile("/proc/mounts", mounts, sizeof mounts - 1);
  SIM_DisksClear();
  SIM_DiskAttach({{"dev", "sda"}});
  get_hd_mt_list(nullptr, nullptr, nullptr);  // the table holds the disk
}

void FUZZ_PlaybackStore() {
  static std::vector<uint8_t> region(1 << 20);
  FUZZ_OneDiskStore();
  STORE_PlaybackFeedOps()->playback_wait_buffer_ready = [](int, uint32_t size) {
    // Requests up to 1048576 bytes all get the same static buffer, so each frame overwrites the
    // last; larger ones get null.
    return size <= region.size() ? region.data() : nullptr;
  };
}

bool FUZZ_PutStoreFile(bool event, bool image, uint64_t file_no, const std::string& bytes) {
  char p[128];
  if (image)
    STORE_ImagePath(p, sizeof p, "/ext_000", event, file_no);
  else
    STORE_IndexPath(p, sizeof p, "/ext_000", event, file_no);
  return FUZZ_WriteFile(p, bytes.data(), bytes.size());
}
