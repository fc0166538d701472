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

__attribute__((weak)) int make_parent_dir(const char* filename, const char* mount_point) {
  if (!filename || !mount_point || mount_point[0] != '/') return -1;
  std::string p(filename);
  size_t from = strlen(mount_point) + 1;
  for (size_t i = p.find('/', from); i != std::string::npos; i = p.find('/', i + 1)) {
    std::string dir = p.substr(0, i);
    if (ROOT_Mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  }
  return 0;
}

__attribute__((weak)) int copy_move_file(const char* src, const char* dst, int mode) {
  if (!src || !dst || dst[0] != '/') return -1;
  int in = ROOT_Open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat st;
  if (fstat(in, &st) != 0 || make_parent_dir(dst, "/") != 0) {
    close(in);
    return -1;
  }
  int out = ROOT_Open(dst, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    close(in);
    return -1;
  }
  char buf[8192];
  off_t total = 0;
  ssize_t n;
  while ((n = read(in, buf, sizeof(buf))) > 0) {
    if (write(out, buf, n) != n) break;
    total += n;
  }
  close(in);
  close(out);
  if (total != st.st_size) return -1;
  if (mode == 1 && ROOT_Unlink(src) != 0) return -2;
  return 0;
}
