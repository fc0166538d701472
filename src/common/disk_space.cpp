/*
 * Reports disk space, reserved memory, partition size and the size of the export directory.
 * harddisk_info joins the statfs figures with an optional write test and an inode floor, and
 * reports zero free space when either says the disk is full. The write test is switched on by a
 * flag held elsewhere and switched off here once a write succeeds. The other functions stand alone
 * and return 0 or -1.
 */
#include "common/disk_space.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal/root_path.h"
#include "hal/hal.h"
#include "common/store_log.h"

namespace {

using ll = long long;

// Proves free space with a real 256-byte file: statistics can show room on
// a disk that refuses every write (reserved blocks, a full journal). True
// when the disk counts as full.
bool write_test_full(const char* mount_point) {
  std::string path = std::string(mount_point) + "/test_size";
  bool full = false;
  int fd = ROOT_Open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Other errors, such as a read-only mount or a missing directory, do not count as full.
    full = errno == ENOSPC;
  } else {
    char block[256] = {0};
    ssize_t n = write(fd, block, sizeof(block));
    if (n < 0) full = errno == ENOSPC;
    else full = n != static_cast<ssize_t>(sizeof(block));  // no room for 256 bytes
    close(fd);
    // Removed after a failed write too, since the open has already created the file.
    ROOT_Unlink(path.c_str());
  }
  return full;
}

enum class Figure { kTotal, kFree, kAvail };

// Free counts blocks reserved for privileged users, avail leaves them out. The product is taken in
// 64 bits, as 32 would overflow from 4 GiB on.
int disk_figure(const char* mount_point, uint64_t* out, Figure which) {
  if (!mount_point || !out) {
    STORE_LOG("%s:%d: mount point %s points to NULL\n", mount_point ? mount_point : "(null)");
    return -1;
  }
  struct statfs st;
  if (hal_statfs(mount_point, &st) != 0) {
    STORE_LOG("%s:%d: statfs failed\n");
    return -1;
  }
  uint64_t blocks = which == Figure::kTotal  ? st.f_blocks
                    : which == Figure::kFree ? st.f_bfree
                                             : st.f_bavail;
  *out = blocks * static_cast<uint64_t>(st.f_bsize);
  return 0;
}

}  // namespace

// Returns -1 before writing to info, so after a failure the caller's structure holds its earlier
// contents.
int harddisk_info(const char* mount_point, disk_space_info* info) {
  if (!mount_point || !info) {
    STORE_LOG("%s:%d Mount point points to NULL\n");
    return -1;
  }
  bool full = false;
  uint32_t test = 0;
  get_harddisk_write_test(&test);
  if (test == 1) {
    full = write_test_full(mount_point);
    // While the disk stays full every call repeats the test.
    if (!full) harddisk_info_set_write_test(0);
  }
  struct statfs st;
  if (hal_statfs(mount_point, &st) != 0) {
    // Saved first, because logging may change errno.
    int err = errno;
    STORE_LOG("%s:%d statfs(%s) error(%d):%s\n", mount_point, err, strerror(err));
    return -1;
  }
  const uint64_t bsize = static_cast<uint64_t>(st.f_bsize);
  info->total_size = static_cast<uint64_t>(st.f_blocks) * bsize;
  info->free_size = static_cast<uint64_t>(st.f_bfree) * bsize;
  info->avail_size = static_cast<uint64_t>(st.f_bavail) * bsize;
  info->total_inodes = static_cast<uint32_t>(st.f_files);
  info->free_inodes = static_cast<uint32_t>(st.f_ffree);
  // Keeps avail at or below free for the callers, whatever the file system reports.
  if (info->avail_size > info->free_size) {
    STORE_LOG("%s:%d Wrong statfs(%s) result! avail(%lld) larger than free(%lld)!\n", mount_point,
              static_cast<ll>(info->avail_size), static_cast<ll>(info->free_size));
    info->avail_size = info->free_size;
  }
  // Total size and inode counts stay as reported, so a full disk still shows its capacity.
  if (full) info->free_size = info->avail_size = 0;
  // File systems that keep no inode count (FAT, some NAS shares) report 0
  // inodes: the floor applies only to those that count.
  if (st.f_files > 0 && st.f_ffree < kInodeFloor) {
    STORE_LOG("%s:%d inode shortage(=%ld) in %s (lower then limit(%d))\n",
              static_cast<long>(st.f_ffree), mount_point, static_cast<int>(kInodeFloor));
    info->free_size = info->avail_size = 0;
  }
  return 0;
}

// Derives the size as 128 minus the number in the kernel's mem= argument: mem=72M gives 56, the
// same as the default used when no such argument is found. Returns 0 in both cases, and size_mb
// may be null.
int get_reserved_mem_size(uint32_t* size_mb) {
  constexpr int kDefault = 56;
  int result = kDefault;
  bool found = false;
  if (FILE* f = ROOT_Fopen("/proc/cmdline", "r")) {
    char line[1024];
    if (fgets(line, sizeof(line), f)) {
      for (const char* p = strstr(line, "mem="); p && !found; p = strstr(p + 1, "mem=")) {
        if (p != line && p[-1] != ' ') continue;  // not "highmem=" and the like
        char* end = nullptr;
        long n = strtol(p + 4, &end, 10);
        // Requires digits followed by M. Something like mem=65536K is passed over and the search
        // goes on; the first match wins.
        if (end != p + 4 && *end == 'M') {
          result = 128 - static_cast<int>(n);
          found = true;
        }
      }
    }
    fclose(f);
  }
  if (found) STORE_LOG("%s:%d use size = %d M .\n", result);
  else STORE_LOG("%s:%d use default %d M.\n", result);
  if (size_mb) *size_mb = static_cast<uint32_t>(result);
  return 0;
}

int get_disk_total_size(const char* mp, uint64_t* out) { return disk_figure(mp, out, Figure::kTotal); }
int get_disk_free_size(const char* mp, uint64_t* out) { return disk_figure(mp, out, Figure::kFree); }
int get_disk_avail_size(const char* mp, uint64_t* out) { return disk_figure(mp, out, Figure::kAvail); }

// Picks the largest unit the value reaches, up to GB, so 2 TiB reads "2048.000 GB". out must hold
// kSizeTextMax bytes.
int size_to_text(uint64_t b, char* out) {
  if (!out) return -1;
  // Turns the low ten bits into thousandths, rounding down. For 1.5 GiB, b >> 20 is 1536, whose
  // low bits are 512, giving 500 and "1.500 GB". The largest remainder, 1023, gives 999, so no
  // carry into the whole part is needed.
  auto thousandths = [](uint64_t v) { return static_cast<unsigned>(((v & 1023) * 1000) >> 10); };
  if (b >= (1ull << 30))
    snprintf(out, kSizeTextMax, "%u.%03u GB", static_cast<unsigned>(b >> 30), thousandths(b >> 20));
  else if (b >= (1ull << 20))
    snprintf(out, kSizeTextMax, "%u.%03u MB", static_cast<unsigned>((b >> 20) & 1023),
             thousandths(b >> 10));
  else if (b >= (1ull << 10))
    snprintf(out, kSizeTextMax, "%u.%03u KB", static_cast<unsigned>((b >> 10) & 1023),
             thousandths(b));
  else
    snprintf(out, kSizeTextMax, "%llu Bytes", static_cast<unsigned long long>(b));
  return 0;
}

// Returns -1 and leaves bytes untouched when the partition is not listed. The table counts blocks
// of 1024 bytes.
int get_partition_block_size(const char* name, uint64_t* bytes) {
  if (!name || !bytes) {
    STORE_LOG("%s:%d partition_name == NULL or pblock_size == NULL.\n");
    return -1;
  }
  FILE* f = ROOT_Fopen("/proc/partitions", "r");
  if (!f) {
    STORE_LOG("%s:%d fopen ptable_name fails.\n");
    return -1;
  }
  STORE_LOG("%s:%d fopen ptable_name succeeds.\n");
  int result = -1;
  char line[128];
  while (fgets(line, sizeof(line), f)) {
    unsigned major = 0, minor = 0;
    unsigned long long blocks = 0;
    // One byte more than the %63s below can store, for the terminator; change the two together.
    char field[64];
    // "major minor #blocks name": the name field must be the name itself.
    if (sscanf(line, "%u %u %llu %63s", &major, &minor, &blocks, field) != 4) continue;
    // Compares whole names, so asking for sda does not match sda1.
    if (strcmp(field, name) != 0) continue;
    *bytes = static_cast<uint64_t>(blocks) * 1024;
    STORE_LOG("%s:%d block size  = %lld.\n", static_cast<ll>(*bytes));
    result = 0;
    break;
  }
  fclose(f);
  return result;
}

// Adds up the sizes of the directory's direct entries. A missing directory counts as 0 bytes and
// success.
int get_export_size(uint64_t* bytes) {
  if (!bytes) return -1;
  *bytes = 0;
  DIR* dir = ROOT_Opendir("/export");
  if (!dir) return 0;
  int dfd = dirfd(dir);
  while (struct dirent* e = readdir(dir)) {
    // Skips "." and ".." along with hidden files.
    if (e->d_name[0] == '.') continue;
    struct stat st;
    // Looks the name up relative to the open directory, so no path has to be built. Links are
    // followed, a subdirectory adds its own entry size but not its contents, and an entry that
    // cannot be read is left out.
    if (fstatat(dfd, e->d_name, &st, 0) == 0) *bytes += static_cast<uint64_t>(st.st_size);
  }
  closedir(dir);
  return 0;
}
