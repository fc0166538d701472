// Least forms of the neighbours' services (record_writer_standin.h). Weak,
// so the owners' definitions win once they land.
#include "store/record_writer_standin.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/root_path.h"
#include "hal/hal.h"
#include "store/store_layout.h"
#include "store/store_log.h"

#define WEAK __attribute__((weak))

// --- Record-file list ----------------------------------------------------
WEAK int list_new_node(file_db_node** out, const main_db* src, uint32_t flags) {
  if (!out || !src) return -1;
  auto* n = new (std::nothrow) file_db_node{};
  *out = n;
  if (!n) return -1;
  n->main_db = *src;
  n->flags = flags;
  return 0;
}

WEAK int list_free_node(file_db_node* node) {
  delete node;
  return 0;
}

WEAK int list_add_node(file_db_node** head, file_db_node** tail, file_db_node* node, int where) {
  if (!head || !tail || !node) return -1;
  if (!*head || !*tail) {
    *head = *tail = node;
    node->next = node->prev = nullptr;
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

WEAK int list_remove_node(file_db_node** head, file_db_node** tail, file_db_node* node) {
  if (!head || !tail || !*head) return -1;
  if (!node) return -1;
  if (node->prev) node->prev->next = node->next;
  else *head = node->next;
  if (node->next) node->next->prev = node->prev;
  else *tail = node->prev;
  node->next = node->prev = nullptr;
  return 0;
}

WEAK int list_build_was_complete() { return 0; }

// --- Mount table: the rows of the board's "/proc/mounts" on "/ext_NNN" ----
WEAK int get_hd_mt_list(hd_mt_entry* table, int* count, uint32_t* mt_flag) {
  hd_mt_entry rows[kHdMtRows] = {};
  int n = 0;
  uint32_t mask = 0;
  if (FILE* f = ROOT_Fopen("/proc/mounts", "r")) {
    char line[768], dev[256], mp[256];
    while (fgets(line, sizeof line, f) && n < kHdMtRows) {
      if (sscanf(line, "%255s %255s", dev, mp) != 2 || strncmp(mp, "/ext_", 5) != 0) continue;
      int m = STORE_MountNo(mp);
      if (m < 0 || m > kStoreMaxMountNo || (mask & (1u << m))) continue;
      snprintf(rows[n].hd_partition, sizeof rows[n].hd_partition, "%s", dev);
      snprintf(rows[n].mount_point, sizeof rows[n].mount_point, "%s", mp);
      mask |= 1u << m;
      ++n;
    }
    fclose(f);
  }
  if (table) memcpy(table, rows, sizeof rows);
  if (count) *count = n;
  if (mt_flag) *mt_flag |= mask;
  return 0;
}

// --- Disk space and file utilities ----------------------------------------
namespace {
std::atomic<int> g_write_test{0};
}

WEAK int harddisk_info_set_write_test(int on) {
  g_write_test = on ? 1 : 0;
  return 0;
}

WEAK int harddisk_info(const char* mount_point, disk_space_info* info) {
  if (!mount_point || !info) return -1;
  bool full = false;
  if (g_write_test) {
    std::string p = std::string(mount_point) + "/test_size";
    int fd = ROOT_Open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    char buf[256] = {};
    if (fd < 0) full = errno == ENOSPC;
    else {
      if (write(fd, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) full = errno == ENOSPC;
      close(fd);
      ROOT_Unlink(p.c_str());
    }
    if (!full) g_write_test = 0;
  }
  struct statfs st;
  if (hal_statfs(mount_point, &st) != 0) {
    STORE_LOG("%s:%d statfs(%s) error(%d):%s\n", mount_point, errno, strerror(errno));
    return -1;
  }
  *info = {};
  info->total = uint64_t{st.f_blocks} * st.f_bsize;
  info->free = uint64_t{st.f_bfree} * st.f_bsize;
  info->avail = uint64_t{st.f_bavail} * st.f_bsize;
  if (info->avail > info->free) info->avail = info->free;
  info->total_inodes = static_cast<uint32_t>(st.f_files);
  info->free_inodes = static_cast<uint32_t>(st.f_ffree);
  if (full || (st.f_files > 0 && st.f_ffree < 100)) info->free = info->avail = 0;
  return 0;
}

WEAK int get_total_harddisk_info(uint64_t* total, uint64_t* free_bytes) {
  hd_mt_entry rows[kHdMtRows];
  int n = 0;
  uint32_t mask = 0;
  get_hd_mt_list(rows, &n, &mask);
  uint64_t t = 0, f = 0;
  int counted = 0;
  for (int i = 0; i < n; ++i) {
    int m = STORE_MountNo(rows[i].mount_point);
    if (m < 0 || m >= 32 || !(mask & (1u << m))) continue;
    disk_space_info d;
    if (harddisk_info(rows[i].mount_point, &d) == 0) {
      t += d.total - (d.free - d.avail);
      f += d.avail;
    }
    ++counted;
  }
  if (total) *total = t;
  if (free_bytes) *free_bytes = f;
  return counted;
}

WEAK int make_parent_dir(const char* path, const char* mount_point) {
  if (!path || !mount_point || mount_point[0] != '/') return -1;
  size_t ml = strlen(mount_point);
  if (strncmp(path, mount_point, ml) != 0 || strlen(path) <= ml) return -1;
  const char* last = strrchr(path, '/');
  if (!last) return -1;
  std::string p(path);
  for (size_t i = ml + 1; i <= static_cast<size_t>(last - path); ++i) {
    if (p[i] != '/') continue;
    std::string dir = p.substr(0, i);
    if (ROOT_Mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      STORE_LOG("%s:%d mkdir error(%d):%s.\n", errno, strerror(errno));
      return -1;
    }
  }
  return 0;
}

WEAK int get_mnt_info(const char* name, char* counterpart, char* type) {
  if (!name || !counterpart || !type) return -1;
  if (FILE* f = ROOT_Fopen("/proc/mounts", "r")) {
    char line[768], dev[256], mp[256], ty[64];
    while (fgets(line, sizeof line, f)) {
      if (sscanf(line, "%255s %255s %63s", dev, mp, ty) != 3) continue;
      if (strcmp(dev, name) == 0 || strcmp(mp, name) == 0) {
        strcpy(counterpart, strcmp(dev, name) == 0 ? mp : dev);
        strcpy(type, ty);
        fclose(f);
        return 0;
      }
    }
    fclose(f);
  }
  strcpy(counterpart, "NOT FOUND");
  strcpy(type, " ");
  return -1;
}

// --- Board support double ---------------------------------------------------
namespace {
std::mutex g_sv_mu;
int g_board_rev;
struct SmartVal {
  uint32_t kind;
  bool pending;
  uint8_t block[224];
};
SmartVal g_sv[32];

// A well-formed block of each kind: start code or marker, identifier,
// "Smart.Val", then hexadecimal motion data.
void build_block(SmartVal& s, uint32_t kind) {
  memset(s.block, 0, sizeof s.block);
  uint8_t* b = s.block;
  if (kind == 0xF0) {
    const uint8_t head[] = {0, 0, 0, 1, 0x06, 0x05, 216};
    memcpy(b, head, sizeof head);
    memset(b + 7, 0xAA, 16);
  } else if (kind == 0xE0) {
    const uint8_t head[] = {0, 0, 1, 0xB2};
    memcpy(b, head, sizeof head);
  } else {
    const uint8_t head[] = {0xFF, 0xFE, 0x00, 0xDE};
    memcpy(b, head, sizeof head);
  }
  memcpy(b + 23, "Smart.Val", 9);
  for (int i = 32; i < 224; ++i) b[i] = "0123456789ABCDEF"[i & 15];
  if (kind == 0xF0) b[223] = 0x80;  // SEI payload ends one byte early: RBSP stop bit
}
}  // namespace

void STORE_DoubleSetBoardRev(int rev) { g_board_rev = rev; }
void STORE_DoubleSetSmartValPending(int channel, uint32_t kind) {
  if (channel < 0 || channel >= 32) return;
  std::lock_guard<std::mutex> lk(g_sv_mu);
  g_sv[channel].kind = kind;
  g_sv[channel].pending = kind != 0;
  if (kind) build_block(g_sv[channel], kind);
}

WEAK int fpga_get_board_rev() { return g_board_rev; }

WEAK uint8_t* DVR_GetSmartValBlock(int channel, uint32_t kind, uint32_t* len) {
  if (channel < 0 || channel >= 32) return nullptr;
  std::lock_guard<std::mutex> lk(g_sv_mu);
  SmartVal& s = g_sv[channel];
  if (!s.pending || s.kind != kind) return nullptr;
  s.pending = false;
  if (len) *len = sizeof s.block;
  return s.block;
}

// --- Faultable file calls ---------------------------------------------------
namespace {
std::atomic<long> g_writes{0};
std::atomic<long> g_fail_at{0};
size_t g_fail_partial;
int g_fail_err;
bool g_fail_kill;
}  // namespace

WEAK int STORE_FsOpen(const char* path, int flags, mode_t mode) { return ROOT_Open(path, flags, mode); }

WEAK ssize_t STORE_FsWrite(int fd, const void* buf, size_t len) {
  long n = ++g_writes;
  if (g_fail_at != 0 && n == g_fail_at) {
    size_t part = g_fail_partial < len ? g_fail_partial : len;
    ssize_t w = part ? write(fd, buf, part) : 0;
    if (g_fail_kill) raise(SIGKILL);
    g_fail_at = 0;
    if (g_fail_err) {
      errno = g_fail_err;
      return -1;
    }
    return w;
  }
  return write(fd, buf, len);
}

WEAK ssize_t STORE_FsWritev(int fd, const struct iovec* iov, int count) {
  long n = ++g_writes;
  if (g_fail_at != 0 && n == g_fail_at) {
    size_t left = g_fail_partial;
    ssize_t w = 0;
    for (int i = 0; i < count && left > 0; ++i) {
      size_t part = iov[i].iov_len < left ? iov[i].iov_len : left;
      ssize_t r = write(fd, iov[i].iov_base, part);
      if (r > 0) w += r;
      left -= part;
    }
    if (g_fail_kill) raise(SIGKILL);
    g_fail_at = 0;
    if (g_fail_err) {
      errno = g_fail_err;
      return -1;
    }
    return w;
  }
  return writev(fd, iov, count);
}

WEAK int STORE_FsClose(int fd) { return close(fd); }
WEAK int STORE_FsUnlink(const char* path) { return ROOT_Unlink(path); }
WEAK int STORE_FsFtruncate(int fd, off_t len) { return ftruncate(fd, len); }

void STORE_FsFailWrite(long nth, size_t partial, int err, bool kill) {
  g_fail_partial = partial;
  g_fail_err = err;
  g_fail_kill = kill;
  g_fail_at = g_writes + nth;
}
void STORE_FsClearFaults() { g_fail_at = 0; }
long STORE_FsWriteCount() { return g_writes; }
