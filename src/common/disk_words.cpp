/*
 * Keeps three unrelated process-wide words, reached through small store and load functions.
 * constinit has them ready at 0 before any dynamic initializer runs, so calls need no order.
 */
#include "common/disk_words.h"

#include <atomic>

namespace {

constinit std::atomic<uint32_t> g_write_test{0};
constinit std::atomic<uint32_t> g_copy_progress{0};
constinit std::atomic<uint32_t> g_hd_changing{0};

// Each call is one atomic load, so two getters called in turn give no joint snapshot.
int load(const std::atomic<uint32_t>& word, uint32_t* out) {
  if (!out) return -1;
  *out = word.load();
  return 0;
}

}  // namespace

int harddisk_info_set_write_test(uint32_t v) {
  g_write_test.store(v);
  return 0;
}
int get_harddisk_write_test(uint32_t* v) { return load(g_write_test, v); }
int set_copy_progress(uint32_t percent) {
  g_copy_progress.store(percent);
  return 0;
}
int get_copy_progress(uint32_t* percent) { return load(g_copy_progress, percent); }
int set_hd_changing() {
  g_hd_changing.store(1);
  return 0;
}
int clear_hd_changing() {
  g_hd_changing.store(0);
  return 0;
}
int get_hd_changing(uint32_t* v) { return load(g_hd_changing, v); }
