// Weak stand-in for the store's mount table: it hands out a table that was
// fed to it, nothing is read from "/proc/mounts".
#include "common/disk_space_standin.h"

#include <cstring>
#include <mutex>

namespace {
std::mutex g_mu;
hd_mt_entry g_rows[kHdMtRows];
int g_count = 0;
uint32_t g_mask = 0;
}  // namespace

void DSK_StandinSetMountTable(const hd_mt_entry* rows, int count, uint32_t mt_flag) {
  std::lock_guard<std::mutex> lk(g_mu);
  memset(g_rows, 0, sizeof(g_rows));
  g_count = rows && count > 0 ? (count < kHdMtRows ? count : kHdMtRows) : 0;
  if (g_count) memcpy(g_rows, rows, sizeof(hd_mt_entry) * static_cast<size_t>(g_count));
  g_mask = mt_flag;
}

__attribute__((weak)) int get_hd_mt_list(hd_mt_entry* table, int* count, uint32_t* mt_flag) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (table) memcpy(table, g_rows, sizeof(g_rows));
  if (count) *count = g_count;
  if (mt_flag) *mt_flag |= g_mask;
  return 0;
}
