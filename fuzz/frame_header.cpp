// A frame with its "@6" header and extra block as another unit or an
// exported clip carries it: the header checks and unpacking, and the scan
// for the next and previous header in a file of such frames.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "store/frame_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > (1u << 20)) return 0;
  if (size >= sizeof(FrameHeader)) {
    FrameHeader h;
    memcpy(&h, data, sizeof h);
    DB_GetHdrChecksum(&h);
    DB_CheckHeader1(&h);
    record_index r{};
    FrameExtraBlock e;
    const bool with_extra = size >= sizeof h + sizeof e;
    if (with_extra) memcpy(&e, data + sizeof h, sizeof e);
    DB_HdrToIndex(&h, with_extra ? &e : nullptr, &r);
  }

  static int fd = -1;
  if (fd < 0) fd = memfd_create("frames", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  static std::vector<uint8_t> buf(kFrameHeaderBufferSize);
  // Forward from the start and backward from the end, a few headers each way.
  for (int direction : {1, -1}) {
    lseek(fd, direction > 0 ? 0 : static_cast<off_t>(size), SEEK_SET);
    for (int i = 0; i < 4; ++i) {
      int len = 0;
      if (DB_GetHdrInFile(fd, buf.data(), nullptr, direction, &len) != 0) break;
      if (direction < 0 && lseek(fd, -1 - len, SEEK_CUR) < 0) break;
    }
  }
  return 0;
}
