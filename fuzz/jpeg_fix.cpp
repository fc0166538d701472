// A JPEG picture as an encoder hands it to the HTML viewer, through both
// repairs: neither may read past the picture or grow it.
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "web/jpeg_fix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 262144) return 0;
  // Exactly the input's size, so a write past it shows.
  std::vector<uint8_t> in(data, data + size), out(size ? size : 1);
  const int n = spi_jpeg_fix(out.data(), in.data(), static_cast<int>(size));
  if (n < 0 || static_cast<size_t>(n) > size) abort();
  if (jpeg_sof0_half_height(out.data(), in.data(), static_cast<int>(size)) != static_cast<int>(size)) abort();
  return 0;
}
