/*
 * Fills a buffer with kernel random bytes through the replaceable g_ops row, adding up short reads
 * until the buffer is full or the attempts run out.
 */
#include "common/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/debug_print.h"

namespace {

constexpr int kAttempts = 8;

ssize_t kernel_getrandom(void* buf, size_t len, unsigned flags) { return getrandom(buf, len, flags); }

tRandomOps g_ops = {kernel_getrandom};

}  // namespace

tRandomOps* COM_RandomOps() { return &g_ops; }

void COM_ResetRandomOps() { g_ops = tRandomOps{kernel_getrandom}; }

int COM_RandomBytes(void* buf, size_t len) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t got = 0;
  for (int attempt = 0; got < len && attempt < kAttempts; ++attempt) {
    ssize_t n = g_ops.getrandom(p + got, len - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
  }
  if (got == len) return 0;
  COM_DBG("getrandom(%zu) failed : %s\n", len, strerror(errno));
  // Wipes what a partial fill left, so a caller that overlooks the -1 holds zeros and not
  // half-random data.
  memset(buf, 0, len);
  return -1;
}
