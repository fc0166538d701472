#include "disk/format_progress.h"

#include <atomic>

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
