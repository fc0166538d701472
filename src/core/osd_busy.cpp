#include "core/osd_busy.h"

#include <atomic>

namespace {
// Set and cleared from the command thread and read by the key routines.
std::atomic<uint32_t> TwoMainAffectBits{0};
}  // namespace

int DVR_SetOsdBusyBit(int bit) {
  if (bit >= 0 && bit < 32) TwoMainAffectBits.fetch_or(1u << bit);
  return 0;
}

int DVR_ClrOsdBusyBit(int bit) {
  if (bit >= 0 && bit < 32) TwoMainAffectBits.fetch_and(~(1u << bit));
  return 0;
}

uint32_t DVR_GetOsdBusyBits() { return TwoMainAffectBits.load(); }
