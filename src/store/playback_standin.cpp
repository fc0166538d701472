// Weak stand-in for the decoder's buffer wait (see playback_standin.h).
#include "store/playback_standin.h"

#include <vector>

namespace {
std::vector<uint8_t>& decoder_region() {
  static std::vector<uint8_t> region(1 << 20);
  return region;
}
bool g_decoder_full = false;
}  // namespace

// A size of exactly 1 << 20 (1048576) bytes still fits and one byte more gives null; each
// successful call hands out the same region, so a frame written later overwrites the earlier one.
__attribute__((weak)) uint8_t* playback_wait_buffer_ready(int, uint32_t size) {
  if (g_decoder_full || size > decoder_region().size()) return nullptr;
  return decoder_region().data();
}
uint8_t* playback_standin_decoder_region() { return decoder_region().data(); }
void playback_standin_decoder_full(bool full) { g_decoder_full = full; }
