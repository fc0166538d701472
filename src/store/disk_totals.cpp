/*
 * Reads the mount table and asks harddisk_info for each disk's space, either to add the figures up
 * or to log them. The sum takes just the rows whose mount number is set in the table's mask, while
 * the printout takes each row it can read. Both work on a static table of their own under a lock.
 */
#include "store/disk_totals.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/disk_space.h"
#include "common/store_log.h"
#include "store/mount_table.h"

namespace {

using ll = long long;

// Parses the decimal digits after a five-character prefix; -1 when there are none or the value is
// above 0xFFFF.
int mount_number(const char* mount_point) {
  if (strlen(mount_point) <= 5) return -1;
  char* end = nullptr;
  long n = strtol(mount_point + 5, &end, 10);
  if (end == mount_point + 5 || n < 0 || n > 0xFFFF) return -1;
  return static_cast<int>(n);
}

}  // namespace

int get_total_harddisk_info(uint64_t* total, uint64_t* free) {
  static hd_mt_entry table[kMtRows];  // 16 KiB: kept off the caller's stack
  static std::mutex table_mu;
  std::lock_guard<std::mutex> lk(table_mu);
  int count = 0;
  uint32_t mask = 0;
  get_hd_mt_list(table, &count, &mask);
  uint64_t sum_total = 0, sum_free = 0;
  int counted = 0;
  for (int i = 0; i < count && i < kMtRows; ++i) {
    int m = mount_number(table[i].mount_point);
    // The mask has 32 bits, so a larger number would make the shift undefined.
    if (m < 0 || m >= 32 || !(mask & (1u << m))) continue;
    ++counted;
    disk_space_info info{};
    if (harddisk_info(table[i].mount_point, &info) != 0) {
      STORE_LOG("%s:%d harddisk_info error.\n");
      continue;
    }
    // With total 100, free 20 and available 15, the 5 reserved units drop out: 95 and 15 are
    // added.
    sum_total += info.total_size - (info.free_size - info.avail_size);
    sum_free += info.avail_size;
  }
  if (total) *total = sum_total;
  if (free) *free = sum_free;
  return counted;
}

int refresh_harddisk_info() { return 0; }

int print_harddisk_info() {
  static hd_mt_entry table[kMtRows];
  static std::mutex table_mu;
  std::lock_guard<std::mutex> lk(table_mu);
  int count = 0;
  uint32_t mask = 0;
  get_hd_mt_list(table, &count, &mask);
  STORE_LOG("%s:%d =========Hard disk info===========\n");
  for (int i = 0; i < count && i < kMtRows; ++i) {
    disk_space_info info{};
    if (harddisk_info(table[i].mount_point, &info) != 0) continue;
    STORE_LOG("%s:%d device %s has total size = %14lld bytes\n", table[i].hd_partition,
              static_cast<ll>(info.total_size));
    STORE_LOG("%s:%d device %s has free size  = %14lld bytes\n", table[i].hd_partition,
              static_cast<ll>(info.free_size));
  }
  return 0;
}
