// List primitives, the load of one folder or one disk, and the merge of the
// per-disk lists.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/file_list.h"
#include "store/file_list_internal.h"
#include "store/disk_discovery.h"
#include "store/list_check.h"
#include "store/store_fs.h"
#include "store/store_layout.h"
#include "common/store_log.h"
#include "store/store_records.h"
#include "store/store_state.h"

// Copies *src into a malloc'ed node that belongs to no list yet. The caller owns it until it is
// linked, and it has to be released with list_free_node, not delete. *out is null after a failed
// allocation but untouched when an argument is null.
int list_new_node(file_db_node** out, const struct main_db* src, uint32_t flags) {
  if (!out || !src) return -1;
  auto* n = static_cast<file_db_node*>(malloc(sizeof(file_db_node)));
  if (!n) {
    *out = nullptr;
    STORE_LOG("%s:%d malloc error(%d):%s.\n", errno, strerror(errno));
    return -1;
  }
  n->main_db = *src;
  n->next = n->prev = nullptr;
  n->flags = flags;
  *out = n;
  return 0;
}

// Does not unlink: a node still in a list has to go through list_remove_node first, or its
// neighbours keep pointing at freed memory.
int list_free_node(file_db_node* node) {
  if (!node) STORE_LOG("%s:%d my_file_db_list_ptr points to NULL\n");
  free(node);
  return 0;
}

// Appends for where 1 and prepends for any other value. The node's links are overwritten, so it
// must not be part of another list. If either end is null the list counts as empty, and the node
// becomes both ends.
int list_add_node(file_db_node** head, file_db_node** tail, file_db_node* node, int where) {
  if (!head || !tail) return -1;
  if (!node) {
    STORE_LOG("%s:%d my_file_db_list_ptr points to NULL.\n");
    return -1;
  }
  if (!*head || !*tail) {
    node->next = node->prev = nullptr;
    *head = *tail = node;
  } else if (where == 1) {
    node->prev = *tail;
    node->next = nullptr;
    (*tail)->next = node;
    *tail = node;
  } else {
    node->next = *head;
    node->prev = nullptr;
    (*head)->prev = node;
    *head = node;
  }
  return 0;
}

// Inserts before *cur for where 1, otherwise after it. No head or tail is passed in, so a caller
// inserting at either end has to update its own pointer.
int list_insert_node(file_db_node** cur, file_db_node* node, int where) {
  if (!cur || !*cur) {
    STORE_LOG("%s:%d current node points to NULL.\n");
    return -1;
  }
  if (!node) return -1;
  file_db_node* c = *cur;
  if (where == 1) {
    node->prev = c->prev;
    node->next = c;
    if (c->prev) c->prev->next = node;
    c->prev = node;
  } else {
    node->next = c->next;
    node->prev = c;
    if (c->next) c->next->prev = node;
    c->next = node;
  }
  return 0;
}

// Unlinks without freeing, so the node can be moved to another list, as playback_merge_list does.
// The node must belong to this list. Removing the only node leaves both ends null.
int list_remove_node(file_db_node** head, file_db_node** tail, file_db_node* node) {
  if (!head || !tail || !*head || !*tail) {
    STORE_LOG("%s:%d No more element can be removed.\n");
    return -1;
  }
  if (!node) {
    STORE_LOG("%s:%d my_file_db_list_ptr does not point to vaild entry.\n");
    return -1;
  }
  if (node->prev) node->prev->next = node->next;
  if (node->next) node->next->prev = node->prev;
  if (*head == node) *head = node->next;
  if (*tail == node) *tail = node->prev;
  node->next = node->prev = nullptr;
  return 0;
}

int print_node_count(file_db_node* head, file_db_node* /*tail*/) {
  int n = 0;
  for (file_db_node* p = head; p; p = p->next) ++n;
  printf("%s:%d Total %d nodes.\n", COM_FILE_TAG, __LINE__, n);
  return 0;
}

namespace {

int dev_err(const char* path, int err) { return set_potential_damaged_disk(path, err) ? -5 : -1; }

// Reads exactly the 3,072 table bytes. 0, -1 or -5.
int read_table(const char* path, local_db_struct* t, bool again) {
  int fd = STORE_FsOpen(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    int e = errno;
    if (again)
      STORE_LOG("%s:%d open(%s) error(%d):%s.\n", path, e, strerror(e));
    else
      STORE_LOG("%s:%d Open %s error(%d):%s.\n", path, e, strerror(e));
    return dev_err(path, e);
  }
  ssize_t n = STORE_FsRead(fd, t, kLocalDbTableBytes);
  // errno is saved before the close, which may overwrite it. A short read has no errno and gives
  // -1 without reporting the disk.
  int e = n < 0 ? errno : 0;
  STORE_FsClose(fd);
  if (n != static_cast<ssize_t>(kLocalDbTableBytes)) {
    STORE_LOG("%s:%d Read error(%d):%s.\n", e, strerror(e));
    return e ? dev_err(path, e) : -1;
  }
  return 0;
}

}  // namespace

// Reads the folder's table, has it rebuilt once if a used slot has a time that is not positive,
// and appends one node per run of consecutive files. Nodes go at the tail in slot order, which
// gives the ascending file numbers playback_merge_list depends on. Nodes already appended stay in
// the list if a later allocation fails.
int list_load_local_db(const char* path, uint16_t mount_no, int32_t dir_no, file_db_node** head,
                       file_db_node** tail) {
  if (!path || !head || !tail) return -1;
  local_db_struct t[FILE_LIMIT_FOR_DIR];
  int r = read_table(path, t, false);
  if (r) return r;
  bool corrupt = false;
  for (const local_db_struct& e : t) {
    const bool used = static_cast<uint32_t>(e.flags) & kLocalDbUsed;
    if (used && (static_cast<int32_t>(static_cast<uint32_t>(e.start_time)) <= 0 ||
                 static_cast<int32_t>(static_cast<uint32_t>(e.end_time)) <= 0))
      corrupt = true;
  }
  if (corrupt) {
    // Cuts the file name off the path to get the folder: "/ext_001/INDEX/DIR00000002/LOCAL_DB.db"
    // becomes "/ext_001/INDEX/DIR00000002".
    std::string dir(path);
    dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    list_rebuild_local_db(dir.c_str());
    // The rebuild returns only a count, so the new table has to be read back from the disk.
    if ((r = read_table(path, t, true))) return r;
  }
  // Both flags are gathered over the whole folder before any node exists: one locked slot marks
  // every node of the folder as locked, and one slot with events sets event_flag in each.
  bool locked = false, events = false;
  int usable = 0;
  for (const local_db_struct& e : t) {
    const uint32_t f = e.flags;
    locked |= (f & kLocalDbReadOnly) != 0;
    events |= (f & 0x7FFFFFFEu) != 0;
    usable += (static_cast<uint32_t>(e.start_time) != 0 && (f & kLocalDbUsed));
  }
  std::vector<struct main_db> runs;
  for (int i = 0; i < FILE_LIMIT_FOR_DIR; ++i) {
    const local_db_struct& e = t[i];
    if (static_cast<uint32_t>(e.start_time) == 0 || !(static_cast<uint32_t>(e.flags) & kLocalDbUsed)) continue;
    const uint64_t no = STORE_FileNo(dir_no, i);
    // A file extends the run when its number directly follows. If files 40, 41, 42 and 45 are in
    // use, 40 + 3 = 43 differs from 45, so the result is a run of three and a run of one. The run
    // keeps its first start time and takes over each new end time.
    if (!runs.empty() && runs.back().start_file_no + runs.back().files_amount == no) {
      runs.back().files_amount++;
      runs.back().final_time = static_cast<int32_t>(static_cast<uint32_t>(e.end_time));
      continue;
    }
    struct main_db m {};
    m.dir_no = static_cast<uint32_t>(dir_no);
    m.start_time = static_cast<int32_t>(static_cast<uint32_t>(e.start_time));
    m.final_time = static_cast<int32_t>(static_cast<uint32_t>(e.end_time));
    m.files_amount = 1;
    m.mount_no = static_cast<uint8_t>(mount_no);
    m.event_flag = events ? 1 : 0;
    m.start_file_no = no;
    runs.push_back(m);
  }
  if (static_cast<int>(runs.size()) > usable) {
    STORE_LOG("%s:%d group_count exceeds Limit!.\n");
    return -1;
  }
  for (const struct main_db& m : runs) {
    file_db_node* n = nullptr;
    if (list_new_node(&n, &m, locked ? kNodeLocked : 0) != 0) return -1;
    list_add_node(head, tail, n, 1);
  }
  return 0;
}

// Appends the runs of every folder to the caller's list. A folder failing with -1 is skipped,
// while -5 ends the loop; the result is 0 in both cases. *partial is only ever set to true, so the
// caller must initialise it.
int STORE_LoadDisk(const char* mount_point, file_db_node** head, file_db_node** tail, bool* partial) {
  if (!mount_point || !head || !tail) return -1;
  STORE_LOG("%s:%d check [%s]\n", mount_point);
  const std::string index = std::string(mount_point) + "/" STORE_INDEX_DIR;
  std::vector<std::string> names;
  if (STORE_FsListDir(index.c_str(), &names) != 0) {
    int e = errno;
    STORE_LOG("%s:%d Open dir %s error(%d):%s.\n", index.c_str(), e, strerror(e));
    if (partial) *partial = true;
    return dev_err(index.c_str(), e);
  }
  const int mount_no = STORE_MountNo(mount_point) & 0xFFFF;
  for (const std::string& name : names) {
    int32_t dir_no = 0;
    if (!STORE_ParseDirName(name.c_str(), &dir_no)) continue;
    const std::string db = index + "/" + name + "/" STORE_LOCAL_DB_NAME;
    if (list_load_local_db(db.c_str(), static_cast<uint16_t>(mount_no), dir_no, head, tail) == -5) {
      // The folders loaded so far stay; the disk still counts as loaded.
      if (partial) *partial = true;
      break;
    }
  }
  return 0;
}

int list_load_disk(const char* mount_point, file_db_node** head, file_db_node** tail) {
  return STORE_LoadDisk(mount_point, head, tail, nullptr);
}

// Merges up to 32 lists by repeatedly moving the smallest head, ordered by folder number and then
// by first file number. Each input must already be in that order. With folders 1 and 4 on one disk
// and 2 and 3 on another, the result runs 1, 2, 3, 4. Nodes are moved, not copied, so the merged
// inputs end up empty. On a tie the lower disk index goes first.
int playback_merge_list(file_db_node** head, file_db_node** tail, file_db_node* heads[32],
                        file_db_node* tails[32]) {
  if (!head || !tail || !heads || !tails) return -1;
  int32_t first = 0, last = 0;
  bool any = false;
  for (;;) {
    int pick = -1;
    for (int d = 0; d < 32; ++d) {
      if (!heads[d] || !tails[d]) continue;
      if (pick < 0) {
        pick = d;
        continue;
      }
      const struct main_db& a = heads[d]->main_db;
      const struct main_db& b = heads[pick]->main_db;
      const int32_t ad = static_cast<int32_t>(a.dir_no), bd = static_cast<int32_t>(b.dir_no);
      if (ad < bd || (ad == bd && a.start_file_no < b.start_file_no)) pick = d;
    }
    if (pick < 0) break;
    file_db_node* n = heads[pick];
    // Has to come before list_add_node, which overwrites the links that lead to the rest of the
    // disk's list.
    list_remove_node(&heads[pick], &tails[pick], n);
    list_add_node(head, tail, n, 1);
    // The order follows folder and file numbers, not time, so both extremes are tracked over every
    // node. The flag lets the first node set them, as a start value of 0 would never be undercut
    // by a positive time.
    if (!any || n->main_db.start_time < first) first = n->main_db.start_time;
    if (!any || n->main_db.final_time > last) last = n->main_db.final_time;
    any = true;
  }
  if (!*head || !*tail) {
    STORE_LOG("%s:%d *total_head == NULL or *total_tail==NULL.\n");
    return 0;
  }
  if (any) {
    int32_t s = 0, f = 0;
    get_store_start_time(&s);
    get_store_final_time(&f);
    // A stored 0 counts as not set; otherwise the range only widens. With 500 to 900 stored and
    // nodes spanning 300 to 800, the start becomes 300 and the end stays 900.
    if (s == 0 || s > first) set_store_start_time(first);
    if (f == 0 || f < last) set_store_final_time(last);
  }
  return 0;
}
