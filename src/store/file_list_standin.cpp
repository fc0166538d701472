// Weak stand-ins for routines of neighbouring modules (see file_list_standin.h).
#include "store/file_list_standin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/root_path.h"
#include "store/file_list.h"
#include "store/store_state.h"

// Rows for every "/proc/mounts" line whose mount point is "/ext_NNN".
__attribute__((weak)) int get_hd_mt_list(hd_mt_entry* table, int* count, uint32_t* mt_flag) {
  int n = 0;
  if (table) memset(table, 0, sizeof(hd_mt_entry) * kHdMtRows);
  // An unreadable mount table gives a count of 0 and still returns 0, so callers must go by the
  // count.
  if (FILE* f = ROOT_Fopen("/proc/mounts", "r")) {
    char dev[256], mp[256];
    char line[1024];
    while (n < kHdMtRows && fgets(line, sizeof(line), f)) {
      if (sscanf(line, "%255s %255s", dev, mp) != 2 || strncmp(mp, "/ext_", 5) != 0) continue;
      int m = atoi(mp + 5);
      if (table) {
        snprintf(table[n].hd_partition, sizeof(table[n].hd_partition), "%s", dev);
        snprintf(table[n].mount_point, sizeof(table[n].mount_point), "%s", mp);
      }
      // Bits are only added, so the caller clears the mask beforehand. "/ext_005" sets bit 5,
      // 0x20; a mount number of 32 or more gets a row but no bit.
      if (mt_flag && m >= 0 && m < 32) *mt_flag |= 1u << m;
      ++n;
    }
    fclose(f);
  }
  if (count) *count = n;
  return 0;
}

__attribute__((weak)) int set_potential_damaged_disk(const char* name, int err) {
  if (!name) return 0;
  // Only errors that point at the device or at access to it count; others, such as ENOENT or
  // ENOSPC, give 0.
  switch (err) {
    case EPERM: case EIO: case EBADF: case EACCES: case EROFS: case EBADFD:
      return 1;
    default:
      return 0;
  }
}

__attribute__((weak)) int release_playback_nodes() {
  file_db_node* head = nullptr;
  file_db_node* tail = nullptr;
  get_file_list_head(&head);
  get_file_list_tail(&tail);
  // The loop works on local copies of head and tail, so the store's own pointers are cleared
  // separately below.
  while (head) {
    file_db_node* n = head;
    list_remove_node(&head, &tail, n);
    list_free_node(n);
  }
  file_list_walk_lock();
  set_file_list_head(nullptr);
  set_file_list_tail(nullptr);
  file_list_walk_unlock();
  return 0;
}
