// The per-disk summary "/MAIN_DB.db": one main_db row per run of consecutive
// used LOCAL_DB.db slots, the same rows the record-file list holds. Nothing
// reads it back; it is kept for tools that inspect a disk on its own.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "store/file_list.h"
#include "store/file_list_internal.h"
#include "store/mount_table.h"
#include "store/store_fs.h"
#include "common/store_log.h"
#include "store/system_boot.h"

namespace {

constexpr int kRenameTries = 3;

// Writes the rows aside and renames them over the summary. 0, or -1.
int write_summary(const std::string& mp, const file_db_node* head) {
  std::vector<struct main_db> rows;
  for (const file_db_node* n = head; n; n = n->next) rows.push_back(n->main_db);
  const std::string tmp = mp + "/MAIN_DB.tmp", db = mp + "/MAIN_DB.db";
  // No link on the disk may redirect the write.
  int fd = STORE_FsOpen(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    STORE_LOG("%s:%d Open file %s error(%d):%s.\n", tmp.c_str(), errno, strerror(errno));
    return -1;
  }
  const size_t bytes = rows.size() * sizeof(struct main_db);
  const bool whole = STORE_FsWrite(fd, rows.data(), bytes) == static_cast<ssize_t>(bytes);
  if (!whole) STORE_LOG("%s:%d Write file %s error(%d):%s.\n", tmp.c_str(), errno, strerror(errno));
  STORE_FsClose(fd);
  if (whole) {
    for (int i = 0; i < kRenameTries; ++i) {
      if (STORE_FsRename(tmp.c_str(), db.c_str()) == 0) return 0;
      STORE_LOG("%s:%d Function rename error(%d):%s\n", errno, strerror(errno));
    }
  }
  STORE_FsUnlink(tmp.c_str());
  return -1;
}

}  // namespace

int rebuild_main_db() {
  hd_mt_entry rows[kMtRows];
  int count = 0;
  uint32_t mt_flag = 0;
  get_hd_mt_list(rows, &count, &mt_flag);
  for (int i = 0; i < count; ++i) {
    file_db_node *head = nullptr, *tail = nullptr;
    bool partial = false;
    const int r = STORE_LoadDisk(rows[i].mount_point, &head, &tail, &partial);
    // A disk cut short by a device error keeps its last whole summary; one
    // without recordings (no INDEX folder: -1) gets an empty one.
    if (r != -5 && !(r == 0 && partial)) write_summary(rows[i].mount_point, head);
    STORE_FreeList(&head, &tail);
  }
  playback_rebuild_file_list();
  return 0;
}
