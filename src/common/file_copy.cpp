#include "common/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/disk_space.h"
#include "hal/root_path.h"
#include "common/store_log.h"

namespace {

// Large blocks: the copy is bound by the disk, not by system calls.
constexpr size_t kCopyBlock = 1 << 20;
constexpr size_t kKernelChunk = 8 << 20;

struct Progress {
  uint64_t total;
  uint64_t* counter;
};

void advance(const Progress* p, uint64_t n) {
  if (!p || !p->counter) return;
  *p->counter += n;
  if (p->total == 0) return;
  double pct = static_cast<double>(*p->counter) * 100.0 / static_cast<double>(p->total);
  if (pct <= 100.0) set_copy_progress(static_cast<uint32_t>(pct));
}

// Copies from the current offsets to the end; the bytes copied. The kernel
// copies in place where it can; read and write carry on where it cannot
// (across file systems, special files).
uint64_t copy_fds(int in, int out, const Progress* p) {
  uint64_t copied = 0;
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, kKernelChunk, 0);
    if (n <= 0) {
      if (n == 0) return copied;
      if (errno == ENOSPC || errno == EIO || errno == EDQUOT) {
        STORE_LOG("%s:%d Write size error(%d):%s\n", errno, strerror(errno));
        return copied;
      }
      break;  // not offered here: plain reads and writes from this offset on
    }
    copied += static_cast<uint64_t>(n);
    advance(p, static_cast<uint64_t>(n));
  }
  std::unique_ptr<char[]> buf(new char[kCopyBlock]);
  for (;;) {
    ssize_t n = read(in, buf.get(), kCopyBlock);
    if (n <= 0) break;
    ssize_t w = write(out, buf.get(), static_cast<size_t>(n));
    if (w != n) {
      STORE_LOG("%s:%d Write size error(%d):%s\n", errno, strerror(errno));
      if (w > 0) copied += static_cast<uint64_t>(w);
      break;
    }
    copied += static_cast<uint64_t>(n);
    advance(p, static_cast<uint64_t>(n));
  }
  return copied;
}

int copy_move(const char* src, const char* dst, int mode, const Progress* p) {
  // Files a user hands in: a link on either side is never followed.
  const bool nofollow = mode == kCopyNoFollow;
  const int no_link = nofollow ? O_NOFOLLOW : 0;
  auto stat_of = [nofollow](const char* path, struct stat* st) {
    return nofollow ? ROOT_Lstat(path, st) : ROOT_Stat(path, st);
  };
  struct stat sst;
  if (!src || stat_of(src, &sst) != 0) {
    int err = src ? errno : EINVAL;
    STORE_LOG("%s:%d Can't stat on %s,(%d):%s.\n", src ? src : "NULL", err, strerror(err));
    return -1;
  }
  if (!dst) {
    STORE_LOG("%s:%d Missing destination file name\n");
    return -1;
  }
  if (nofollow && !S_ISREG(sst.st_mode)) {
    STORE_LOG("%s:%d \"%s\" is not a regular file.\n", src);
    return -1;
  }
  struct stat dst_st;
  if (stat_of(dst, &dst_st) == 0) {
    if (nofollow && !S_ISREG(dst_st.st_mode)) {
      STORE_LOG("%s:%d \"%s\" is not a regular file.\n", dst);
      return -1;
    }
    // The inode alone is not the file: another disk reuses the same numbers.
    if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) {
      STORE_LOG("%s:%d \"%s\" and \"%s\" are the same file.\n", src, dst);
      return 0;
    }
    STORE_LOG("%s:%d I will overwrite \"%s\" by \"%s\".\n", dst, src);
  } else if (dst[0] == ' ') {
    STORE_LOG("%s:%d Filename should not begin with blank.\n");
    return -1;
  }
  if (dst[0] != '/') {
    STORE_LOG("%s:%d please specified target's abs filename.\n");
    return -1;
  }
  if (make_parent_dir(dst, "/") != 0) {
    STORE_LOG("%s:%d Can not create necessary.\n");
    return -1;
  }
  const uint64_t size = static_cast<uint64_t>(sst.st_size);
  char size_text[kSizeTextMax];
  size_to_text(size, size_text);

  // A move within one file system is a rename: nothing to copy.
  // A file from a disk of another unit must not become a root program:
  // the copy never carries setuid or setgid.
  const mode_t keep = sst.st_mode & 0777;
  if (mode == 1 && S_ISREG(sst.st_mode) && ROOT_Rename(src, dst) == 0) {
    if (sst.st_mode & (S_ISUID | S_ISGID)) ROOT_Chmod(dst, keep);
    advance(p, size);
    STORE_LOG("%s:%d Move \"%s\" to \"%s\" succeed, total %s transferred.\n", src, dst, size_text);
    return 0;
  }

  int in = ROOT_Open(src, O_RDONLY | O_CLOEXEC | no_link);
  if (in < 0) {
    int err = errno;
    STORE_LOG("%s:%d Open source file \"%s\" to read error(%d):%s.\n", src, err, strerror(err));
    return -1;
  }
  int out = ROOT_Open(dst, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | no_link, keep);
  if (out < 0) {
    int err = errno;
    STORE_LOG("%s:%d Open target file \"%s\" to write error(%d):%s.\n", dst, err, strerror(err));
    close(in);
    return -1;
  }
  struct stat ost;
  // An existing target keeps its mode, but not its setuid or setgid bits.
  if (fstat(out, &ost) == 0 && (ost.st_mode & (S_ISUID | S_ISGID))) fchmod(out, ost.st_mode & 0777);
  uint64_t copied = copy_fds(in, out, p);
  close(in);
  bool ok = close(out) == 0 && copied == size;
  if (mode != 0 && mode != 1) return ok ? 0 : -1;
  if (!ok) {
    if (mode == 0) STORE_LOG("%s:%d Copy \"%s\" to \"%s\" error.\n", src, dst);
    else STORE_LOG("%s:%d Move \"%s\" to \"%s\" error.\n", src, dst);
    return -1;
  }
  if (mode == 0) {
    STORE_LOG("%s:%d Copy \"%s\" to \"%s\" succeed, total %s transferred.\n", src, dst, size_text);
    return 0;
  }
  if (ROOT_Unlink(src) != 0) {
    STORE_LOG(
        "%s:%d Move \"%s\" to \"%s\" succeed, total %s transferred.But source file has not been "
        "removed\n",
        src, dst, size_text);
    return -2;
  }
  STORE_LOG("%s:%d Move \"%s\" to \"%s\" succeed, total %s transferred.\n", src, dst, size_text);
  return 0;
}

// The checks both folder walks share: -1 bad arguments, 1 nothing to do
// (the file lies right in the mount point), 0 go on.
int check_parent_args(const char* path, const char* mp) {
  if (!path) {
    STORE_LOG("%s:%d filename points to NULL.\n");
    return -1;
  }
  if (!mp) {
    STORE_LOG("%s:%d mount_point points to NULL.\n");
    return -1;
  }
  if (mp[0] != '/') {
    STORE_LOG("%s:%d mount_point is not starts from / mount point.\n");
    return -1;
  }
  size_t mp_len = strlen(mp), len = strlen(path);
  if (strncmp(path, mp, mp_len) != 0) {
    STORE_LOG("%s:%d This filename is not in the sepecified mount point.\n");
    return -1;
  }
  if (len < mp_len) {
    STORE_LOG("%s:%d check the filename, and mount_point.\n");
    return -1;
  }
  if (len == mp_len) {
    STORE_LOG("%s:%d mount_point is the same as filename.\n");
    return -1;
  }
  const char* last = strrchr(path, '/');
  if (!last) {
    STORE_LOG("%s:%d cannot find last / .\n");
    return -1;
  }
  if (static_cast<size_t>(last - path) + 1 == mp_len) {
    STORE_LOG("%s:%d Need not mkdir for %s for mount_point %s\n", path, mp);
    return 1;
  }
  return 0;
}

}  // namespace

int copy_move_file(const char* src, const char* dst, int mode) {
  return copy_move(src, dst, mode, nullptr);
}

int copy_move_file_progress(const char* src, const char* dst, int mode, int unused,
                            uint64_t total, uint64_t* counter) {
  (void)unused;
  Progress p{total, counter};
  return copy_move(src, dst, mode, &p);
}

int make_parent_dir(const char* path, const char* mp) {
  int c = check_parent_args(path, mp);
  if (c != 0) return c < 0 ? -1 : 0;
  std::string p(path);
  for (size_t i = p.find('/', strlen(mp) + 1); i != std::string::npos; i = p.find('/', i + 1)) {
    std::string dir = p.substr(0, i);
    // Beneath the mount point only: a link on the disk never takes the folders elsewhere.
    if (ROOT_MkdirBeneath(dir.c_str(), 0755, mp) != 0 && errno != EEXIST) {
      int err = errno;
      STORE_LOG("%s:%d mkdir error(%d):%s.\n", err, strerror(err));
      return -1;
    }
  }
  return 0;
}

int remove_parent_dir(const char* path, const char* mp) {
  int c = check_parent_args(path, mp);
  if (c != 0) return c < 0 ? -1 : 0;
  std::string p(path);
  size_t floor = strlen(mp) + 1;
  for (size_t i = p.rfind('/'); i != std::string::npos && i >= floor; i = p.rfind('/', i - 1)) {
    ROOT_UnlinkBeneath(p.substr(0, i).c_str(), true, mp);
    if (i == 0) break;
  }
  return 0;
}
