#include "core/web_ops.h"

namespace {

// No viewer and no remote playback: frames and commands go nowhere.
int add_frame_absent(const uint8_t*, const uint8_t*, uint32_t, HX320Hdr*, uint32_t, int) {
  return 0;
}
int web_playback_absent(int, int, int) { return 0; }

constexpr tCoreWebOps kWebOps = {add_frame_absent, web_playback_absent};
tCoreWebOps g_ops = kWebOps;

}  // namespace

tCoreWebOps* CORE_WebOps() { return &g_ops; }
void CORE_ResetWebOps() { g_ops = kWebOps; }
