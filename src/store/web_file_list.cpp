#include "store/web_file_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hal/root_path.h"
#include "store/file_list.h"
#include "store/file_list_internal.h"
#include "common/file_copy.h"
#include "store/mount_table.h"
#include "store/store_fs.h"
#include "store/store_layout.h"
#include "common/store_log.h"
#include "store/store_state.h"
#include "store/web_slots.h"

namespace {

constexpr const char* kTempPath = WEB_FILELIST_PATH ".new";

// One row per node. A row that does not go in whole is cut off again, so the
// file holds whole rows only. drop_newest leaves out the file being recorded.
void write_rows(int fd, file_db_node* head, bool drop_newest) {
  off_t len = 0;
  for (file_db_node* n = head; n; n = n->next) {
    struct main_db row = n->main_db;
    if (drop_newest && !n->next) {
      if (row.files_amount <= 1) break;
      row.files_amount--;
    }
    if (STORE_FsPwrite(fd, &row, sizeof(row), len) == static_cast<ssize_t>(sizeof(row))) {
      len += sizeof(row);
    } else {
      STORE_LOG("%s:%d write row error(%d):%s.\n", errno, strerror(errno));
      STORE_FsFtruncate(fd, len);
    }
  }
}

// Writes the rows aside and renames the file over path.
int replace_list(const char* path, file_db_node* head) {
  int fd = STORE_FsOpen(kTempPath, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    STORE_LOG("%s:%d Open file %s error(%d):%s.\n", kTempPath, errno, strerror(errno));
    return -1;
  }
  STORE_LOG("%s:%d Open file %s successfully.\n", path);
  write_rows(fd, head, false);
  STORE_FsClose(fd);
  if (STORE_FsRename(kTempPath, path) != 0) {
    STORE_LOG("%s:%d rename(%s) error(%d):%s.\n", path, errno, strerror(errno));
    STORE_FsUnlink(kTempPath);
    return -1;
  }
  return 0;
}

// Loads every disk into a private list. false with no disk.
bool scan(file_db_node** head, file_db_node** tail) {
  hd_mt_entry rows[kMtRows];
  int count = 0;
  uint32_t mask = 0;
  get_hd_mt_list(rows, &count, &mask);
  if (count <= 0) return false;
  file_db_node* heads[32] = {};
  file_db_node* tails[32] = {};
  for (int i = 0; i < count; ++i) {
    const int m = STORE_MountNo(rows[i].mount_point);
    if (m >= 0 && m < 32) list_load_disk(rows[i].mount_point, &heads[m], &tails[m]);
  }
  playback_merge_list(head, tail, heads, tails);
  for (int m = 0; m < 32; ++m) STORE_FreeList(&heads[m], &tails[m]);
  return true;
}

}  // namespace

int pb_web_build_list() {
  file_db_node* head = nullptr;
  get_file_list_head(&head);
  if (make_parent_dir(WEB_FILELIST_PATH, "/") != 0) {
    STORE_LOG("%s:%d mkdir for %s error.\n", WEB_FILELIST_PATH);
    return -1;
  }
  web_file_list_lock();
  int r = replace_list(WEB_FILELIST_PATH, head);
  web_file_list_unlock();
  return r;
}

int pb_web_scan_filelist() {
  file_db_node* head = nullptr;
  file_db_node* tail = nullptr;
  if (!scan(&head, &tail)) {
    STORE_LOG("%s:%d No hard disk mounted on this system.\n");
    return -1;
  }
  // The file being written is listed too: web playback reaches the range
  // the web's time query gives, and its reader takes whole records only.
  web_file_list_lock();
  int r = replace_list(WEB_FILELIST_PATH, head);
  web_file_list_unlock();
  STORE_FreeList(&head, &tail);
  return r;
}

int pb_web_filelist_init(int* handle) {
  if (!handle) return -1;
  if (ROOT_Mkdir(WEB_FILELIST_DIR, 0755) == 0) {
    STORE_LOG("%s:%d Construct %s successfully.\n", WEB_FILELIST_DIR);
  } else if (errno == EEXIST) {
    STORE_LOG("%s:%d Directory %s had been constructed before\n", WEB_FILELIST_DIR);
  } else {
    STORE_LOG("%s:%d Cannot construct correct directory for WEB related info\n");
    return -1;
  }
  *handle = pb_web_alloc();
  if (*handle < 0) {
    STORE_LOG("%s:%d No more resource can be allocated for web playback.\n");
    return -1;
  }
  char copy[64];
  snprintf(copy, sizeof(copy), "%s_%02d", WEB_FILELIST_PATH, *handle);
  // The slot's copy is taken before another slot rewrites the shared list.
  pb_web_build_lock();
  pb_web_scan_filelist();
  int rc = copy_move_file(WEB_FILELIST_PATH, copy, 0);
  pb_web_build_unlock();
  return rc;
}

int pb_export_build_list(const char* path) {
  if (!path) return -1;
  file_db_node* head = nullptr;
  file_db_node* tail = nullptr;
  if (!scan(&head, &tail)) {
    printf("[%s() %d] No hard disk mounted on this system.\n", __func__, __LINE__);
    return -1;
  }
  int fd = STORE_FsOpen(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    printf("[%s() %d] open(%s) error(%d):%s.\n", __func__, __LINE__, path, errno, strerror(errno));
    STORE_FreeList(&head, &tail);
    return -1;
  }
  write_rows(fd, head, true);
  STORE_FsClose(fd);
  STORE_FreeList(&head, &tail);
  return 0;
}
