/*
 * Reads, writes, appends, copies and moves whole files, mostly by board path, with a few helpers
 * for device nodes, an ID text and hex digits. Data goes through loops that retry after EINTR, and
 * copying, moving and file-to-file appending share one of them. No state is kept between calls.
 * Return codes differ: appending one file to another gives 1 on success, while the raw-data calls
 * give 1 for a short transfer.
 */
#include "common/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/debug_print.h"
#include "hal/root_path.h"
#include "common/buffer_util.h"
#include "hal/hal.h"

namespace {

constexpr mode_t kFileMode = 0664;

// A count below len means end of file; an error gives -1 even after some bytes arrived.
ssize_t read_full(int fd, void* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = read(fd, static_cast<char*>(buf) + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Unlike read_full, an error after some progress returns the bytes written so far, so a partial
// write shows up as a count below len; -1 means nothing was written.
ssize_t write_full(int fd, const void* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(fd, static_cast<const char*>(buf) + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int put_text(const char* path, const char* text, int flags) {
  if (!path || !text) {
    COM_DBG("input error : (pFileName, pBuf) = (%p, %p)\n", path, text);
    return -1;
  }
  int fd = ROOT_Open(path, O_WRONLY | O_CREAT | flags, kFileMode);
  if (fd < 0) {
    COM_DBG("open(%s) error : %s\n", path, strerror(errno));
    return -1;
  }
  ssize_t n = write_full(fd, text, strlen(text));
  COM_CloseFd(&fd);
  return n > 0 ? 0 : -1;
}

// Compares device and inode, so two hard links to one file match. If either stat fails the answer
// is false, which lets a copy to a new name go on.
bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  return ROOT_Stat(a, &sa) == 0 && ROOT_Stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Copies src_fd to dst_fd to the end; bytes copied, or -1.
long long copy_fd(int dst_fd, int src_fd, size_t chunk, const char* dst) {
  std::unique_ptr<char[]> buf(new char[chunk]);
  long long total = 0;
  for (;;) {
    ssize_t n = read(src_fd, buf.get(), chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return total;
    if (write_full(dst_fd, buf.get(), static_cast<size_t>(n)) != n) {
      COM_DBG("write(%s) failed : %s\n", dst, strerror(errno));
      return -1;
    }
    total += n;
  }
}

}  // namespace

int COM_SetFileContent(const char* path, const char* text) { return put_text(path, text, O_TRUNC); }

int COM_AppendFileContent(const char* path, const char* text) {
  return put_text(path, text, O_APPEND);
}

// Appends the file's first line to the text already in buf, so the caller must pass a terminated
// string, empty to start afresh. Example: buf "ab", size 6 and a file holding "cdefg" and a
// newline leave room for 3, giving "abcde" and 0. A missing or empty file replaces buf with
// "unknown" and returns -1.
int COM_GetFileContent(const char* path, char* buf, int size) {
  if (!path || !buf || size < 1) {
    COM_DBG("input error : (pFileName, pBuf, len) = (%p, %p, %d)\n", path, buf, size);
    return -1;
  }
  size_t have = strnlen(buf, static_cast<size_t>(size) - 1);
  buf[have] = '\0';
  int fd = ROOT_Open(path, O_RDONLY);
  if (fd < 0) {
    if (errno != ENOENT) COM_DBG("open(%s) error : %s\n", path, strerror(errno));
  } else {
    bool got = false, line_end = false;
    char block[256];
    while (!line_end) {
      ssize_t n = read(fd, block, sizeof(block));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got = true;
      size_t take = 0;
      while (take < static_cast<size_t>(n) && block[take] != '\r' && block[take] != '\n') ++take;
      line_end = take < static_cast<size_t>(n);
      size_t room = static_cast<size_t>(size) - 1 - have;
      if (take > room) take = room;
      memcpy(buf + have, block, take);
      have += take;
      buf[have] = '\0';
    }
    COM_CloseFd(&fd);
    if (got) return 0;
  }
  snprintf(buf, static_cast<size_t>(size), "%s", "unknown");
  return -1;
}

// Returns 0 when size bytes were read, 1 for fewer and -1 for an error: a 100-byte file read with
// size 256 gives 1, with the data in buf. No terminator is added.
int COM_ReadFile(const char* path, void* buf, int size) {
  if (!path || !buf || size < 0) return -1;
  int fd = ROOT_Open(path, O_RDONLY);
  if (fd < 0) {
    COM_DBG("open(%s) fail : %s\n", path, strerror(errno));
    return -1;
  }
  ssize_t n = read_full(fd, buf, static_cast<size_t>(size));
  COM_CloseFd(&fd);
  if (n < 0) return -1;
  // An empty file is a short read, not a complete one.
  return n == size && size > 0 ? 0 : 1;
}

int COM_SaveDataIntoFile(const char* path, const void* buf, int size) {
  if (!path || !buf || size < 0) return -1;
  int fd = ROOT_Open(path, O_WRONLY | O_CREAT | O_TRUNC, kFileMode);
  if (fd < 0) {
    COM_DBG("open(%s) fail : %s\n", path, strerror(errno));
    return -1;
  }
  ssize_t n = write_full(fd, buf, static_cast<size_t>(size));
  int rc = n == size ? 0 : (n > 0 ? 1 : -1);
  if (rc) COM_DBG("write(%s) size failed - %d/%d - %s\n", path, static_cast<int>(n), size, strerror(errno));
  COM_CloseFd(&fd);
  return rc;
}

int COM_File2FileAppend(const char* dst, const char* src) {
  if (!dst || !src) return -1;
  // Source first, so a missing source leaves no empty destination behind.
  int sfd = ROOT_Open(src, O_RDONLY);
  if (sfd < 0) {
    COM_DBG("open(%s) error:%s\n", src, strerror(errno));
    return -1;
  }
  // 0664, not 0777: the destination holds uploaded firmware parts.
  int dfd = ROOT_Open(dst, O_WRONLY | O_APPEND | O_CREAT, kFileMode);
  if (dfd < 0) {
    COM_DBG("open(%s) error:%s\n", dst, strerror(errno));
    COM_CloseFd(&sfd);
    return -1;
  }
  long long n = copy_fd(dfd, sfd, 102400, dst);
  COM_CloseFd(&sfd);
  COM_CloseFd(&dfd);
  return n > 0 ? 1 : -1;
}

int COM_CopyFile(const char* dst, const char* src) {
  if (!dst || !src) return -1;
  struct stat st;
  if (ROOT_Stat(src, &st) != 0) {
    COM_DBG("stat(%s) failed : %s\n", src, strerror(errno));
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    COM_DBG("[%s] is a folder\n", src);
    return -1;
  }
  if (same_file(dst, src)) return 0;  // truncating dst would erase src
  int sfd = ROOT_Open(src, O_RDONLY);
  if (sfd < 0) {
    COM_DBG("open(pSrv : %s) failed : %s\n", src, strerror(errno));
    return -1;
  }
  // A new copy gets kFileMode, less the umask, not the source's mode; an existing destination
  // keeps its own.
  int dfd = ROOT_Open(dst, O_WRONLY | O_CREAT | O_TRUNC, kFileMode);
  if (dfd < 0) {
    COM_DBG("open(pDst : %s) failed : %s\n", dst, strerror(errno));
    COM_CloseFd(&sfd);
    return -1;
  }
  long long n = copy_fd(dfd, sfd, 65536, dst);
  COM_CloseFd(&sfd);
  COM_CloseFd(&dfd);
  return n < 0 ? -1 : 0;
}

// Moves by copying and then unlinking, which also works across file systems but is not atomic:
// new_path can be seen half written. The old file goes only after a full copy, and a failed unlink
// is just logged, so 0 can leave both names.
int COM_RenameFile(const char* old_path, const char* new_path) {
  if (!old_path || !new_path) return -1;
  if (same_file(old_path, new_path)) return 0;  // copy-then-unlink would lose it
  int sfd = ROOT_Open(old_path, O_RDONLY);
  if (sfd < 0) {
    COM_DBG("open(%s) failed : %s\n", old_path, strerror(errno));
    return -1;
  }
  int dfd = ROOT_Open(new_path, O_WRONLY | O_CREAT | O_TRUNC, kFileMode);
  if (dfd < 0) {
    COM_DBG("open(%s) failed : %s\n", new_path, strerror(errno));
    COM_CloseFd(&sfd);
    return -1;
  }
  long long n = copy_fd(dfd, sfd, 65536, new_path);
  COM_CloseFd(&sfd);
  COM_CloseFd(&dfd);
  if (n < 0) return -1;
  if (ROOT_Unlink(old_path) != 0) COM_DBG("unlink(%s) failed : %s\n", old_path, strerror(errno));
  return 0;
}

int COM_MakeNode(const char* path, mode_t mode, uint64_t dev) {
  if (!path) return -1;
  struct stat st;
  // Anything that already exists at path counts as done; its type and device number are not
  // compared.
  if (ROOT_Stat(path, &st) == 0) return 0;
  if (errno != ENOENT) {
    COM_DBG("stat(%s) fail : %s\n", path, strerror(errno));
    return -1;
  }
  if (hal_mknod(path, mode, static_cast<dev_t>(dev)) != 0) {
    COM_DBG("mknod(%s) fail : %s\n", path, strerror(errno));
    return -1;
  }
  return 0;
}

int COM_SaveID(const char* dir, const char* text) {
  if (!dir || !text) return -1;
  char path[80];
  // snprintf returns the full length without the terminator, so 79 is the longest path accepted:
  // dir may have 76 characters, plus 3 for "/ID".
  if (snprintf(path, sizeof(path), "%s/%s", dir, "ID") >= static_cast<int>(sizeof(path))) return -1;
  FILE* f = ROOT_Fopen(path, "w");
  if (!f) {
    COM_DBG("fopen(%s) error : %s\n", path, strerror(errno));
    return -1;
  }
  int n = fputs(text, f) >= 0 ? static_cast<int>(strlen(text)) : 0;
  // fputs may only fill the stream's buffer; a full disk can first show when fclose flushes it.
  if (fclose(f) != 0) n = 0;
  return n > 0 ? 0 : -1;
}

// Gathers hex digits from fd until end of file or an error and returns how many, not the bytes
// they encode: "0x1A" keeps 0, 1 and A and gives 3. *buf is left alone when no digit is found, and
// fd stays open.
int COM_ReadHexDataInStrFormat(int fd, char** buf) {
  if (fd < 0 || !buf) return -1;
  int count = 0;
  char block[80];
  for (;;) {
    ssize_t n = read(fd, block, sizeof(block));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char kept[80];
    int k = 0;
    for (ssize_t i = 0; i < n && block[i] != '\0'; ++i)
      if (isxdigit(static_cast<unsigned char>(block[i]))) kept[k++] = block[i];
    if (k == 0) continue;
    // One spare zeroed byte keeps the digits usable as a text.
    if (!COM_ReallocAndCopyBuf(count + k + 1, buf, count, kept, k)) {
      COM_DBG("COM_ReallocAndCopyBuf() failed!!\n");
      break;
    }
    count += k;
  }
  return count;
}

const char* COM_GetPwdEnv() { return getenv("PWD"); }

void COM_GetSvnRevision(char* out) {
  char text[257] = {};
  char rev[32] = {};
  // A short read, 1, is accepted as well, since the file may be smaller than 256 bytes; the zeroed
  // 257-byte array keeps the text terminated.
  if (COM_ReadFile("/etc/SVN", text, 256) >= 0) {
    const char* p = strstr(text, "Revision: ");
    if (p) {
      p += strlen("Revision: ");
      size_t n = 0;
      bool digits = true;
      while (n < sizeof(rev) - 1 && isalnum(static_cast<unsigned char>(p[n]))) {
        digits = digits && isdigit(static_cast<unsigned char>(p[n]));
        rev[n] = p[n];
        ++n;
      }
      // Pads short numbers to four digits, "123" to "0123"; a text with letters stays as it is.
      // The limit of 9 digits keeps atoi within int.
      if (digits && n > 0 && n != 4 && n < 10) snprintf(rev, sizeof(rev), "%04d", atoi(rev));
    }
  }
  // out needs up to 32 bytes; when no revision is found it gets an empty string.
  if (out)
    memcpy(out, rev, strlen(rev) + 1);
  else
    COM_DBG("SVN revision : %s\n", rev);
}
