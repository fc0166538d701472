// A frame with its "@6" header and extra block as another unit or an
// exported clip carries it: the header checks and unpacking, and the scan
// for the next and previous header in a file of such frames.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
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
    // The extra block in a block of exactly the size the header announces,
    // when the input holds that much.
    const size_t extra = static_cast<uint32_t>(h.w16) & kHdr16ExtraSizeMask;
    std::unique_ptr<uint8_t[]> block;
    if (extra && size - sizeof h >= extra) {
      block.reset(new uint8_t[extra]);
      memcpy(block.get(), data + sizeof h, extra);
    }
    record_index r{};
    DB_HdrToIndex(&h, reinterpret_cast<const FrameExtraBlock*>(block.get()), &r);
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
      // As a reader does with what it found: the header and its extra block.
      const auto* h = reinterpret_cast<const FrameHeader*>(buf.data());
      const bool extra = len > static_cast<int>(kFrameHeaderShortLen);
      record_index r{};
      DB_HdrToIndex(h, extra ? reinterpret_cast<const FrameExtraBlock*>(buf.data() + kFrameHeaderLongLen) : nullptr,
                    &r);
      if (direction < 0 && lseek(fd, -1 - len, SEEK_CUR) < 0) break;
    }
  }
  return 0;
}
