/*
 * Turns a failed or short record write into one negative errno, with a one-byte probe when the
 * write gave no cause.
 */
#include "store/write_failure.h"

#include <cerrno>
#include <cstring>

#include "common/disk_words.h"
#include "common/store_log.h"
#include "store/store_fs.h"

int STORE_WriteFailure(int fd, ssize_t written, size_t wanted, const char* what) {
  // errno must still be the one the write left, so nothing that can change it may run in between.
  int e = errno ? errno : EIO;
  if (written >= 0) {
    const char zero = 0;
    e = STORE_FsWrite(fd, &zero, 1) < 0 ? errno : EIO;
  }
  const bool full = e == ENOSPC || e == EDQUOT;
  if (full) harddisk_info_set_write_test(1);
  STORE_LOG("%s:%d Write %s size(written, desire) = (%d/%d): %s.\n", what,
            static_cast<int>(written), static_cast<int>(wanted), strerror(e));
  return full ? -ENOSPC : -e;
}
