// Table readers and writers of the repair, the first-record check and the
// folder removal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "store/disk_discovery.h"
#include "store/fix_order.h"
#include "store/store_fs.h"
#include "store/store_layout.h"
#include "common/store_log.h"

namespace {

int dev_err(const char* path, int err) { return set_potential_damaged_disk(path, err) ? -5 : -1; }

// A table or record file is plausible when it is a regular file of a sane
// size. Ownership is not tested: a share that maps root elsewhere owns all.
int check_file(const char* func, const char* path) {
  // lstat looks at the name itself, so a symbolic link fails the regular-file test instead of
  // being judged by its target.
  struct stat st;
  if (STORE_FsLstat(path, &st) != 0) {
    int e = errno;
    STORE_LOG("%s:%d stat(%s) error(%d):%s.\n", path, e, strerror(e));
    return dev_err(path, e);
  }
  if (S_ISREG(st.st_mode) && st.st_size <= kStoreFileMaxBytes) return 0;
  STORE_LOG("%s:%d Corrupted file: [%s] (uid, gid, sz) = (%d, %d, %d)\n", path, static_cast<int>(st.st_uid),
            static_cast<int>(st.st_gid), static_cast<int>(st.st_size));
  // An implausible file is deleted at once, and the caller gets -1 as for any ordinary failure.
  // For a link this removes the link, not its target.
  if (STORE_FsUnlink(path) == 0)
    printf("[%s() %d] unlink(%s) successful\n", func, __LINE__, path);
  else
    printf("[%s() %d] unlink(%s) failed! error(%d):%s\n", func, __LINE__, path, errno, strerror(errno));
  return -1;
}

// Returns a descriptor the caller must close, or -1 or -5. O_NOFOLLOW makes the open fail if the
// last part of the path is a link.
int open_table(const char* path, int flags) {
  int fd = STORE_FsOpen(path, flags | O_NOFOLLOW);
  if (fd < 0) {
    int e = errno;
    STORE_LOG("%s:%d Open %s error(%d):%s.\n", path, e, strerror(e));
    return dev_err(path, e) == -5 ? -5 : -1;
  }
  return fd;
}

// Overwrites from offset 0 without creating or truncating. A missing table is therefore an error,
// and bytes beyond len in a longer file stay as they were.
int write_table(const char* path, const void* buf, size_t len) {
  int r = check_file(__func__, path);
  if (r) return r;
  int fd = open_table(path, O_RDWR);
  if (fd < 0) return fd;
  ssize_t n = STORE_FsPwrite(fd, buf, len, 0);
  // A short write has no errno and ends as a plain -1; only a real error can mark the disk.
  int e = n < 0 ? errno : 0;
  STORE_FsClose(fd);
  if (n == static_cast<ssize_t>(len)) return 0;
  STORE_LOG("%s:%d write on %s error(%d):%s.\n", path, e, strerror(e));
  return e ? dev_err(path, e) : -1;
}

// Empties a folder depth first, working from its open descriptor. Entries that cannot be examined,
// opened or removed are passed over and 0 is still returned; purge_dir notices them when its final
// rmdir fails.
int purge_at(int dfd, const std::string& path, dev_t dev) {
  std::vector<std::string> names;
  if (STORE_FsListDirFd(dfd, path.c_str(), &names) != 0) {
    int e = errno;
    STORE_LOG("%s:%d scandir(%s) error(%d):%s.\n", path.c_str(), e, strerror(e));
    return dev_err(path.c_str(), e);
  }
  printf("%d files found on [%s]\n", static_cast<int>(names.size()), path.c_str());
  for (const std::string& name : names) {
    struct stat st;
    const std::string sub = path + "/" + name;
    if (STORE_FsStatAt(dfd, path.c_str(), name.c_str(), &st) != 0) {
      STORE_LOG("%s:%d stat on %s error(%d):%s.\n", sub.c_str(), errno, strerror(errno));
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      STORE_FsUnlinkAt(dfd, path.c_str(), name.c_str(), 0);  // a link goes, never its target
      continue;
    }
    if (st.st_dev != dev) continue;  // something mounted here is not ours to remove
    int sfd = STORE_FsOpenDirAt(dfd, path.c_str(), name.c_str());
    if (sfd < 0) continue;
    int r = purge_at(sfd, sub, dev);
    // Closed before the next entry, so the recursion holds one descriptor per level rather than
    // one per folder.
    close(sfd);
    if (r == -5) return -5;
    STORE_FsUnlinkAt(dfd, path.c_str(), name.c_str(), AT_REMOVEDIR);
  }
  return 0;
}

}  // namespace

// Accepts only a full read of 3,072 bytes. After -1 the caller's table may be partly filled and
// should not be used.
int read_local_db(const char* path, local_db_struct* table) {
  if (!path || !table) {
    STORE_LOG("%s:%d filename or pmy_local_db points to NULL.\n");
    return -1;
  }
  int r = check_file(__func__, path);
  if (r) return r;
  int fd = open_table(path, O_RDONLY);
  if (fd < 0) return fd;
  ssize_t n = STORE_FsPread(fd, table, kLocalDbTableBytes, 0);
  int e = n < 0 ? errno : 0;
  STORE_FsClose(fd);
  if (n == static_cast<ssize_t>(kLocalDbTableBytes)) return 0;
  STORE_LOG("%s:%d Read %s error(%d):%s.\n", path, e, strerror(e));
  return -1;
}

int read_ent_local_db(const char* path, ent_local_db_struct* table, int* len) {
  if (!path || !table || !len) {
    STORE_LOG("%s:%d filename or pmy_ent_local_db points to NULL.\n");
    return -1;
  }
  int r = check_file(__func__, path);
  if (r) return r;
  int fd = open_table(path, O_RDONLY);
  if (fd < 0) return fd;
  // A shorter file is normal here: 300 bytes hold five whole entries, so *len becomes 280 and the
  // 20 bytes left over are not counted.
  ssize_t n = STORE_FsPread(fd, table, kEntLocalDbMaxBytes, 0);
  int e = n < 0 ? errno : 0;
  STORE_FsClose(fd);
  if (n < 0) {
    STORE_LOG("%s:%d Read %s error(%d):%s.\n", path, e, strerror(e));
    return dev_err(path, e);
  }
  *len = static_cast<int>(STORE_EntTableEntries(static_cast<size_t>(n)) * 56);
  return 0;
}

int update_local_db(const char* path, const local_db_struct* table) {
  if (!path || !table) {
    STORE_LOG("%s:%d filename or pmy_local_db points to NULL.\n");
    return -1;
  }
  return write_table(path, table, kLocalDbTableBytes);
}

int update_ent_local_db(const char* path, const ent_local_db_struct* table, int len) {
  // The upper bound keeps the write from reading past a table of the largest size.
  if (!path || !table || len < 0 || len > static_cast<int>(kEntLocalDbMaxBytes)) {
    STORE_LOG("%s:%d filename or pmy_ent_local_db points to NULL.\n");
    return -1;
  }
  return write_table(path, table, static_cast<size_t>(len));
}

int check_time_by_idx_file(uint64_t file_no, const char* mount_point, const char* dir_name,
                           local_db_struct* table) {
  if (!mount_point || !dir_name || !table) return -1;
  char idx[512], img[512];
  // The number is padded to ten digits, so 42 in DIR00000000 becomes IDX0000000042.idx.
  snprintf(idx, sizeof(idx), "%s/INDEX/%s/IDX%010llu.idx", mount_point, dir_name,
           static_cast<unsigned long long>(file_no));
  snprintf(img, sizeof(img), "%s/IMAGE/%s/IMG%010llu.dvr", mount_point, dir_name,
           static_cast<unsigned long long>(file_no));
  int r = check_file(__func__, idx);
  if (r) {
    // If the index file is absent or was just deleted as implausible, its image is removed as
    // well. After -5 nothing more is touched on the disk.
    if (r == -1) STORE_FsUnlink(img);
    return r;
  }
  int fd = STORE_FsOpen(idx, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    int e = errno;
    STORE_LOG("%s:%d open %s error(%d):%s.\n", idx, e, strerror(e));
    return dev_err(idx, e);
  }
  record_index rec;
  ssize_t n = STORE_FsPread(fd, &rec, sizeof(rec), 0);
  int e = n < 0 ? errno : 0;
  STORE_FsClose(fd);
  if (n < 0) {
    STORE_LOG("%s:%d read %s error(%d):%s.\n", idx, e, strerror(e));
    return -1;
  }
  if (n == 0) {
    STORE_LOG("%s:%d This is an empty file.\n");
    return -1;
  }
  if (n != static_cast<ssize_t>(sizeof(rec))) return -1;
  const int64_t t = static_cast<int32_t>(static_cast<uint32_t>(rec.rec_time));
  // The number must be strictly above the time: 1,000,000,005 against 1,000,000,000 goes on, while
  // an equal number returns -1 and leaves the slot alone.
  if (file_no <= static_cast<uint64_t>(t)) return -1;
  // Changes only the table in memory; renumber reads the slot back as the new number and later
  // saves the table.
  table[STORE_Slot(file_no)].start_time = static_cast<uint32_t>(rec.rec_time);
  return 0;
}

int fix_order::purge_dir(const char* dir) {
  if (!dir) {
    STORE_LOG("%s:%d dirname points to NULL.\n");
    return -1;
  }
  int fd = STORE_FsOpen(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  struct stat st;
  if (fd < 0 || STORE_FsFstat(fd, &st) != 0) {
    int e = errno;
    STORE_LOG("%s:%d scandir(%s) error(%d):%s.\n", dir, e, strerror(e));
    STORE_FsClose(fd);
    return dev_err(dir, e);
  }
  // The device of the top folder is handed down, so that the recursion stays on it.
  int r = purge_at(fd, dir, st.st_dev);
  STORE_FsClose(fd);
  if (r == -5) return r;
  // rmdir succeeds only on an empty folder, so anything purge_at had to leave behind shows up here
  // as -1.
  return STORE_FsRmdir(dir) == 0 ? 0 : -1;
}
