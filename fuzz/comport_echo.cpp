// Blocks off the test serial line through the echo's receive-and-reply
// step: a length byte (bit 7: the read failed or hit the end of the line)
// and up to 255 bytes read. The far end must see the prefix, then the block
// up to its first NUL, and nothing for a failed read.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "menu/test_comport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  static const char kPrefix[] = "0011223344AA Reply:";
  FuzzInput in(data, size);
  while (in.Left() > 0) {
    const uint8_t head = in.U8();
    char buf[256] = {};
    const std::string block = in.Take(head & 0x7F ? (head & 0x7F) * 2 : 0);
    memcpy(buf, block.data(), block.size() < 255 ? block.size() : 255);
    const ssize_t got = head & 0x80 ? (head & 1 ? -1 : 0) : static_cast<ssize_t>(block.size() < 255 ? block.size() : 255);
    const int rc = TestComport_Answer(sv[0], kPrefix, buf, got);
    if ((rc == 0) != (got > 0)) abort();
    if (rc != 0) continue;
    const std::string want = std::string(kPrefix) + std::string(buf, strnlen(buf, static_cast<size_t>(got)));
    std::string seen(want.size(), '\0');
    if (recv(sv[1], seen.data(), seen.size(), MSG_WAITALL) != static_cast<ssize_t>(want.size()) || seen != want)
      abort();
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
