/*
 * Three independent helpers that check their arguments before touching memory or the socket. They
 * keep no state between calls.
 */
#include "common/buffer_util.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/debug_print.h"

// With new_size 10, cur_len 4 and count 3, bytes 4 to 9 are zeroed and 4 to 6 then filled. The sum
// is taken as long long so that it cannot overflow. src must not point into *buf, since realloc
// may move and free the old block.
char* COM_ReallocAndCopyBuf(int new_size, char** buf, int cur_len, const void* src, int count) {
  if (!buf || new_size < 1 || cur_len < 0 || count < 0 || (count > 0 && !src) ||
      static_cast<long long>(cur_len) + count > new_size) {
    COM_DBG("REALLOC(%d) failed : %s\n", new_size, strerror(EINVAL));
    return nullptr;
  }
  char* p = static_cast<char*>(realloc(*buf, static_cast<size_t>(new_size)));
  if (!p) {
    COM_DBG("REALLOC(%d) failed : %s\n", new_size, strerror(errno));
    return nullptr;
  }
  memset(p + cur_len, 0, static_cast<size_t>(new_size - cur_len));
  if (count > 0) memcpy(p + cur_len, src, static_cast<size_t>(count));
  *buf = p;
  return p;
}

// Positions must not be negative. For two rings of 10 with src_pos 8, dst_pos 5 and count 7, the
// runs are 2, 3 and 2 bytes. A plain buffer has no bounds check here.
void COM_RingCopy(uint8_t* dst, int dst_pos, int dst_size, const uint8_t* src, int src_pos,
                  int src_size, int count) {
  if (!dst || !src || count <= 0) return;
  // More than a ring holds would overwrite what this copy just wrote.
  if ((dst_size > 0 && count > dst_size) || (src_size > 0 && count > src_size)) {
    COM_DBG("count %d exceeds ring (%d, %d)\n", count, dst_size, src_size);
    return;
  }
  if (dst_size > 0) dst_pos %= dst_size;
  if (src_size > 0) src_pos %= src_size;
  // Each move runs to the nearer wrap point: at most three moves in all.
  while (count > 0) {
    int run = count;
    if (src_size > 0 && src_size - src_pos < run) run = src_size - src_pos;
    if (dst_size > 0 && dst_size - dst_pos < run) run = dst_size - dst_pos;
    memmove(dst + dst_pos, src + src_pos, static_cast<size_t>(run));
    count -= run;
    src_pos += run;
    dst_pos += run;
    if (src_size > 0 && src_pos == src_size) src_pos = 0;
    if (dst_size > 0 && dst_pos == dst_size) dst_pos = 0;
  }
}

// 0 means everything went out. Any error but EINTR ends the loop, including EAGAIN on a full
// non-blocking socket.
int COM_SendAll(int sock, const void* buf, int count) {
  if (count < 1 || !buf) return count;
  const char* p = static_cast<const char*>(buf);
  while (count > 0) {
    ssize_t n = send(sock, p, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    count -= static_cast<int>(n);
  }
  return count;
}
