#include "common/config_io.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/debug_print.h"
#include "common/md5.h"
#include "common/root_path.h"
#include "common/runner_policy.h"

int CFGIO_ReadFile(const char* path, void* buf, size_t len) {
  int fd = ROOT_Open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got < len) {
    ssize_t n = read(fd, static_cast<char*>(buf) + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) COM_DBG("read(%s) failed: %s\n", path, strerror(errno));
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == len ? 0 : 1;
}

int CFGIO_WriteFile(const char* path, const void* buf, size_t len) {
  return COM_AtomicWriteFile(path, buf, len, kCfgFileMode);
}

void CFGIO_FileMD5(const char* path, char out[64]) {
  memset(out, 0, 64);
  int fd = ROOT_Open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  MD5Context ctx;
  MD5Init(&ctx);
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return;  // unreadable counts as no digest, so the save goes ahead
    }
    if (n == 0) break;
    MD5Update(&ctx, buf, static_cast<size_t>(n));
  }
  close(fd);
  uint8_t digest[16];
  MD5Final(digest, &ctx);
  COM_MD5ToHex(out, digest);
}

int CFGIO_Remove(const char* path) { return ROOT_Unlink(path) == 0 ? 0 : -1; }

int CFGIO_Shell(const char* cmdline) {
  std::string out;
  int st = RUN_Shell(cmdline, &out);
  if (!out.empty()) COM_DBG("%s", out.c_str());
  if (st < 0) {
    COM_DBG("%s failed: %s\n", cmdline, strerror(errno));
    return -1;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
