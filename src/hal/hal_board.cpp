/*
 * Routes the board's services through one atomic pointer to a table of functions, so a caller
 * reaches whichever table is live at that moment. Until a table is installed, and again after a
 * reset, a constant table of defaults answers. Installing a table also moves a generation counter,
 * which tells callers that values they derived from settings may be stale.
 */
#include "hal/hal_board.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "hal/root_path.h"

namespace {

std::mutex g_journal_mu;  // keeps lines whole when threads journal at once

void default_journal(const char* kind, const char* text) {
  if (ROOT_Dir().empty()) return;
  std::string line = std::string(kind) + " " + text + "\n";
  std::lock_guard<std::mutex> lk(g_journal_mu);
  ROOT_Mkdir("/board", 0755);
  // O_APPEND places each write at the current end of the file, and the line goes out in one write,
  // so reopening the file for every line loses nothing already there.
  int fd = ROOT_Open("/board/journal", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = write(fd, line.data(), line.size());
  (void)w;
  close(fd);
}

std::string default_setting(const char*) { return ""; }

int default_mount(const char* source, const char* target, const char* fstype, unsigned long flags,
                  const void*) {
  HAL_Journal("hal", "mount %s %s %s 0x%lx", source ? source : "-", target ? target : "-",
              fstype ? fstype : "-", flags);
  errno = EPERM;  // no board to mount on; never the host's mounts
  return -1;
}

int default_umount(const char* target, int flags) {
  HAL_Journal("hal", "umount %s %d", target ? target : "-", flags);
  // EINVAL is what the kernel answers for a target that is no mount point, and the defaults never
  // mount anything.
  errno = EINVAL;
  return -1;
}

int default_statfs(const char* path, struct statfs* st) {
  if (!path || !st) {
    errno = EFAULT;
    return -1;
  }
  return ::statfs(ROOT_Path(path).c_str(), st);
}

int default_disk_image(const char*, std::string*) { return 1; }
int default_disk_extent(const char*, std::string*, uint64_t*, uint64_t*) { return 1; }

void default_note_power(const char*) {}

int default_set_clock(const struct timespec*) { return 0; }

// Filled by position, so the order must follow HalBoardOps. The three trailing nulls are
// flush_disks, stop and program, which callers have to test before calling.
constexpr HalBoardOps kDefaults = {default_journal, default_setting,    default_mount,
                                   default_umount,  default_statfs,     default_disk_image, default_disk_extent,
                                   default_note_power, default_set_clock, nullptr, nullptr, nullptr};

std::atomic<const HalBoardOps*> g_board{&kDefaults};
std::atomic<uint64_t> g_generation{1};

}  // namespace

const HalBoardOps* HAL_Board() { return g_board.load(std::memory_order_acquire); }

void HAL_InstallBoard(const HalBoardOps* ops) {
  g_board.store(ops ? ops : &kDefaults, std::memory_order_release);
  // Moved after the table is stored: a reader that sees the new generation also sees the new
  // table, and does not keep old settings under the new number.
  g_generation.fetch_add(1, std::memory_order_release);
}

uint64_t HAL_BoardGeneration() { return g_generation.load(std::memory_order_acquire); }

void HAL_ResetBoard() { HAL_InstallBoard(nullptr); }

void HAL_BoardStop() {
  // One load serves both the test and the call, so an install in between cannot swap in a table
  // whose row is null.
  const HalBoardOps* b = HAL_Board();
  if (b->stop) b->stop();
}

int HAL_BoardProgram(const std::vector<std::string>& argv, int answer_status, int in_fd, int out_fd, int* wait_status) {
  const HalBoardOps* b = HAL_Board();
  return b->program ? b->program(argv, answer_status, in_fd, out_fd, wait_status) : 1;
}

const HalBoardOps& HAL_DefaultBoard() { return kDefaults; }

void HAL_Journal(const char* kind, const char* fmt, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 2047 characters is cut, and the result is still terminated.
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  // One line each: a text's own new lines would split it.
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  for (char& c : t)
    if (c == '\n') c = ' ';
  HAL_Board()->journal(kind, t.c_str());
}

std::string HAL_BoardSetting(const char* key, const std::string& def) {
  std::string v = HAL_Board()->setting(key);
  return v.empty() ? def : v;
}

long HAL_BoardSettingInt(const char* key, long def) {
  std::string v = HAL_Board()->setting(key);
  if (v.empty()) return def;
  char* end = nullptr;
  // Base 0 takes the prefix into account: "0x10" gives 16 and "010" gives 8. Trailing text, as in
  // "12k", yields the default.
  long n = strtol(v.c_str(), &end, 0);
  return (end && *end == '\0') ? n : def;
}
