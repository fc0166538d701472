/*
 * Searches ascending times by halving, lists folders in name order and prints a local time. The
 * routines share no state and can be called in any order.
 */
#include "common/list_routines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "hal/root_path.h"
#include "common/store_log.h"

int search_time_array(int start, int final_index, int32_t query, const uint32_t* times) {
  if (!times) return -1;
  auto at = [times](int i) { return static_cast<int32_t>(times[i]); };
  if (at(final_index) < query) {
    STORE_LOG("%s:%d time_array[final_index]<query_time, impossible\n");
    return -1;
  }
  // times[final_index] is not below query throughout, so the answer stays in range. For 10, 20,
  // 20, 30 and query 20, the bounds go from 0..3 to 0..1, and index 1 is returned.
  for (;;) {
    if (at(start) >= query || at(start) == at(final_index)) return start;
    if (final_index == start + 1) {
      STORE_LOG("%s:%d final_index is next to start_index, so use final time index\n");
      return final_index;
    }
    int mid = start + (final_index - start) / 2;
    if (at(mid) < query) start = mid;
    else final_index = mid;
  }
}

int reverse_alphasort(const struct dirent** a, const struct dirent** b) { return -alphasort(a, b); }

int scan_dir_sorted(const char* folder, struct dirent*** list) {
  if (!folder || !list) return -1;
  std::string path = ROOT_Path(folder);
  if (DIR* d = opendir(path.c_str())) {
    closedir(d);
  } else {
    int err = errno;
    STORE_LOG("%s:%d Open dir %s error(%d):%s.\n", folder, err, strerror(err));
    return -1;
  }
  int n = scandir(path.c_str(), list, nullptr, alphasort);
  if (n < 0) {
    int err = errno;
    STORE_LOG("%s:%d scandir error(%d):%s.\n", err, strerror(err));
    return -1;
  }
  // With no filter, *list still holds "." and "..", so the caller must free two entries more than
  // the count. They need not come first: a name starting with '-' can sort before them.
  return n - 2;
}

int print_time(const char* label, time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  printf("%s %04d/%02d/%02d %02d:%02d:%02d\n", label ? label : "", tm.tm_year + 1900,
         tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return 0;
}
