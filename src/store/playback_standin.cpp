// Weak stand-ins for the list, web-list, utility and decoder routines the
// readers call; the owning modules' definitions take their place.
#include "store/playback_standin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/debug_print.h"
#include "common/root_path.h"
#include "store/store_layout.h"
#include "store/store_state.h"

#define WEAK __attribute__((weak))

WEAK void playback_skip_removed_nodes(file_db_node** cursor, int direction) {
  while (cursor && *cursor) {
    if (!((*cursor)->flags & kNodeRemoved)) {
      (*cursor)->flags |= kNodeHeld;
      return;
    }
    file_list_lock();
    (*cursor)->flags &= ~kNodeHeld;
    *cursor = direction == 1 ? (*cursor)->next : (*cursor)->prev;
    if (*cursor) (*cursor)->flags |= kNodeHeld;
    file_list_unlock();
  }
}

WEAK int find_mount_of_file_no(uint64_t file_no, uint16_t* mount_no) {
  if (mount_no) *mount_no = 65535;
  for (int m = 0; m <= kStoreMaxMountNo; ++m) {
    char mp[16], path[128];
    snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, m);
    snprintf(path, sizeof path, STORE_IDX_PATH_FMT, mp, STORE_DirNo(file_no), (unsigned long long)file_no);
    struct stat st;
    if (ROOT_Stat(path, &st) == 0) {
      if (mount_no) *mount_no = static_cast<uint16_t>(m);
      return 0;
    }
  }
  return -1;
}

WEAK int playback_get_time_range(int32_t* start_time, int32_t* final_time) {
  if (!start_time || !final_time) return -1;
  file_db_node *head = nullptr, *tail = nullptr;
  get_file_list_head(&head);
  get_file_list_tail(&tail);
  *start_time = head ? head->main_db.start_time : STORE_EMPTY_TIME;
  *final_time = tail ? tail->main_db.final_time : STORE_EMPTY_TIME;
  return 0;
}

WEAK int search_time_array(int start, int final, int32_t query, const uint32_t* times) {
  auto t = [&](int i) { return static_cast<int32_t>(times[i]); };
  if (t(final) < query) return -1;
  for (;;) {
    if (t(start) >= query || t(start) == t(final)) return start;
    if (final == start + 1) return final;
    int mid = (start + final) / 2;
    if (t(mid) < query)
      start = mid;
    else
      final = mid;
  }
}

WEAK int copy_move_file(const char* from, const char* to, int mode) {
  int in = ROOT_Open(from, O_RDONLY);
  if (in < 0) return -1;
  std::string tmp = std::string(to) + ".part";
  int out = ROOT_Open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    close(in);
    return -1;
  }
  char buf[16384];
  ssize_t n;
  int rc = 0;
  while ((n = read(in, buf, sizeof buf)) > 0)
    if (write(out, buf, n) != n) rc = -1;
  if (n < 0) rc = -1;
  close(in);
  close(out);
  if (rc == 0) rc = ROOT_Rename(tmp.c_str(), to);
  if (rc == 0 && mode != 0) ROOT_Unlink(from);
  return rc;
}

namespace {
std::vector<uint8_t>& decoder_region() {
  static std::vector<uint8_t> region(1 << 20);
  return region;
}
bool g_decoder_full = false;
}  // namespace

WEAK uint8_t* playback_wait_buffer_ready(int, uint32_t size) {
  if (g_decoder_full || size > decoder_region().size()) return nullptr;
  return decoder_region().data();
}
uint8_t* playback_standin_decoder_region() { return decoder_region().data(); }
void playback_standin_decoder_full(bool full) { g_decoder_full = full; }

WEAK pb_web_obj my_web[kWebSlots];
WEAK pthread_mutex_t pb_web_slot_lock = PTHREAD_MUTEX_INITIALIZER;
WEAK pthread_mutex_t pb_web_build_lock = PTHREAD_MUTEX_INITIALIZER;

WEAK int pb_web_obj_init() {
  for (int h = 0; h < kWebSlots; ++h) {
    pb_web_obj& w = my_web[h];
    memset(&w, 0, sizeof w);
    w.filelist_fd = w.local_db_fd = w.index_fd = w.image_fd = w.ent_local_db_fd = -1;
    w.pre_index_fd = w.pre_image_fd = w.cur_index_fd = w.cur_image_fd = -1;
    w.handle = h;
    w.speed = 1;
    w.file_no = w.normal_no = ~0ull;
  }
  return 0;
}

WEAK int pb_web_alloc() {
  for (int h = 0; h < kWebSlots; ++h)
    if (!my_web[h].in_use) {
      my_web[h].in_use = 1;
      return h;
    }
  return -1;
}

// Rows from the in-memory list; the file being recorded is left out.
WEAK int pb_web_scan_filelist() {
  std::vector<main_db> rows;
  file_list_lock();
  file_db_node* head = nullptr;
  get_file_list_head(&head);
  for (file_db_node* n = head; n; n = n->next) rows.push_back(n->main_db);
  file_list_unlock();
  if (!rows.empty()) {
    if (rows.back().files_amount <= 1)
      rows.pop_back();
    else
      rows.back().files_amount--;
  }
  web_file_list_lock();
  std::string tmp = std::string(kWebFileList) + ".new";
  int fd = ROOT_Open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  int rc = -1;
  if (fd >= 0) {
    size_t len = rows.size() * sizeof(main_db);
    rc = write(fd, rows.data(), len) == static_cast<ssize_t>(len) ? 0 : -1;
    close(fd);
    if (rc == 0) rc = ROOT_Rename(tmp.c_str(), kWebFileList);
  }
  web_file_list_unlock();
  return rc;
}

WEAK int pb_web_filelist_init(int* handle) {
  if (ROOT_Mkdir("/WEB", 0755) != 0 && errno != EEXIST) return -1;
  int h = pb_web_alloc();
  if (handle) *handle = h;
  if (h < 0) return -1;
  pthread_mutex_lock(&pb_web_build_lock);
  int rc = pb_web_scan_filelist();
  pthread_mutex_unlock(&pb_web_build_lock);
  if (rc != 0) return rc;
  char slot_path[64];
  snprintf(slot_path, sizeof slot_path, "%s_%02d", kWebFileList, h);
  return copy_move_file(kWebFileList, slot_path, 0);
}
