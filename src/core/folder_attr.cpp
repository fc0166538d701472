/*
 * Marks one recording folder read-only or writable, on disk and in memory. DVR_UpdateFolderAttr
 * takes the file-list lock, has mark_entries change the folder's database through a shared
 * mapping, and then updates the matching list node. The database comes first: if it cannot be
 * opened or mapped, the node keeps its flag and the two still agree.
 */
#include "core/folder_attr.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "common/local_time.h"
#include "hal/root_path.h"
#include "store/file_list.h"
#include "store/store_records.h"
#include "store/store_state.h"

namespace {

constexpr int kFolderEntries = 256;
constexpr size_t kFolderDbSize = kFolderEntries * sizeof(local_db_struct);  // 3,072

// The folder database's entries; false (nothing written) on any failure.
bool mark_entries(const char* path, bool read_only) {
  const int fd = ROOT_OpenBeneath(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    COM_DBG("open(%s) failed: %s\n", path, strerror(errno));
    return false;
  }
  struct stat st {};
  // A shorter file would fault on the write through the mapping.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kFolderDbSize)) {
    COM_DBG("[%s] is not a folder database\n", path);
    close(fd);
    return false;
  }
  void* m = mmap(nullptr, kFolderDbSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (m == MAP_FAILED) {
    COM_DBG("mmap(%s) failed: %s\n", path, strerror(errno));
    return false;
  }
  auto* e = static_cast<local_db_struct*>(m);
  for (int i = 0; i < kFolderEntries; ++i) {
    const uint32_t f = e[i].flags;
    // Unused entries keep their flags as they are.
    if (!(f & kLocalDbUsed)) continue;
    e[i].flags = read_only ? (f | kLocalDbReadOnly) : (f & ~kLocalDbReadOnly);
  }
  // MS_SYNC waits for the changed pages to be written before the mapping goes.
  msync(m, kFolderDbSize, MS_SYNC);
  munmap(m, kFolderDbSize);
  return true;
}

void time_text(int32_t t, char* out, size_t cap) {
  struct tm tm {};
  time_t tt = t;
  // The shift to local time is made in tt itself, so gmtime_r only splits it into fields;
  // localtime_r would apply the zone again.
  DVR_ToLocalTime(&tt);
  gmtime_r(&tt, &tm);
  strftime(out, cap, "%Y/%m/%d %H:%M:%S", &tm);
}

}  // namespace

int DVR_UpdateFolderAttr(int read_only, const main_db* folder) {
  if (!folder) return -1;
  char path[96];
  // Mount 1 and folder 12 give /ext_001/INDEX/DIR00000012/LOCAL_DB.db.
  snprintf(path, sizeof path, "/ext_%03d/INDEX/DIR%08d/LOCAL_DB.db", folder->mount_no,
           static_cast<int>(folder->dir_no));
  file_list_lock();
  printf("Update folder attribute of [/ext_%03d/.../DIR%08d]\n", folder->mount_no, static_cast<int>(folder->dir_no));
  if (!mark_entries(path, read_only != 0)) {
    file_list_unlock();
    return -1;
  }
  file_db_node* n = nullptr;
  get_file_list_head(&n);
  for (; n; n = n->next) {
    if (n->main_db.dir_no != folder->dir_no || n->main_db.start_file_no != folder->start_file_no) continue;
    // Cleared first, so the same lines serve both directions.
    n->flags &= ~kNodeLocked;
    if (read_only) n->flags |= kNodeLocked;
    char first[32], last[32];
    time_text(n->main_db.start_time, first, sizeof first);
    time_text(n->main_db.final_time, last, sizeof last);
    printf("[%s] [/ext_%03d/.../DIR%08d] [0x%X]\n", read_only ? "RO" : "RW", n->main_db.mount_no,
           static_cast<int>(n->main_db.dir_no), n->flags);
    printf("       [%s] => [%s]\n", first, last);
    printf("       (files_amount, start_file_no) = (%d, %llu)\n", n->main_db.files_amount,
           static_cast<unsigned long long>(n->main_db.start_file_no));
    break;
  }
  // A folder without a node in the list is no error: its database is marked and the result is 0.
  file_list_unlock();
  return 0;
}
