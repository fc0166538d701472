// mke2fs -v output in the pieces a pipe hands over: the format progress
// meter must only rise and stay below 100 whatever the text.
#include <cstdlib>

#include "disk/mke2fs_progress.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  Mke2fsProgress m;
  int last = -1;
  while (in.Left()) {
    const std::string piece = in.Take(in.U8());
    int p = MKE2FS_Feed(&m, piece.data(), piece.size());
    if (p < 0) continue;
    if (p <= last || p > 99) abort();
    last = p;
  }
  return 0;
}
