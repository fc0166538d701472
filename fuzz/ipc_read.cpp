// The front end's byte stream as the link's receiver reads it: every
// message until the reader fails, then each one's body as the command
// handling would get it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "fuzz_support.h"
#include "ui/ipc_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  const int fd = memfd_create("ipc_read", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  for (int n = 0; n < 1000; ++n) {
    tIPC_Header hdr;
    tIPC_DataToServ* body = nullptr;
    const int got = IPC_Read(fd, &hdr, &body);
    if (got < 1) break;
    if (body) {
      // What the handling reads: the header's fields and every body byte.
      volatile uint32_t sum = hdr.command + hdr.bodysize + body->word0 + body->text[337];
      (void)sum;
    }
    free(body);
  }
  close(fd);
  return 0;
}
