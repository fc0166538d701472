/*
 * Keeps one process-wide percentage in a relaxed atomic, and flushes the file system holding the
 * root directory, returning silently when that directory is unset or cannot be opened.
 */
#include "disk/format_progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "hal/root_path.h"

namespace {
std::atomic<uint32_t> g_progress{0};
}

int set_format_progress(uint32_t percent) {
  g_progress.store(percent, std::memory_order_relaxed);
  return 0;
}

int get_format_progress(uint32_t* percent) {
  if (!percent) return -1;
  *percent = g_progress.load(std::memory_order_relaxed);
  return 0;
}

void DISK_SyncRoot() {
  if (ROOT_Dir().empty()) return;
  int fd = open(ROOT_Dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}
