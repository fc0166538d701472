// A USB UPS: the kernel's USB list (a piece of text), then reads of its
// HID node, cut as the input says.
#include <string>

#include "board/ups_monitor.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  const std::string list = in.Piece();
  UPS_FindInUsbList(list.data(), list.size());
  while (in.Left()) {
    // Each read in a buffer of its own size, so a look past its end shows.
    const std::string read = in.Take(in.U8() * 8u + 1u);
    std::string copy(read);
    UPS_ParseReport(reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
  }
  return 0;
}
