/*
 * Keeps one table of function pointers, filled with do-nothing routines from the start, and hands
 * it out writable so that the layer above can replace the entries.
 */
#include "core/web_ops.h"

namespace {

// No viewer: frames, texts and status go nowhere.
int add_frame_absent(const uint8_t*, const uint8_t*, uint32_t, HX320Hdr*, uint32_t, int) {
  return 0;
}
// Answers -1 because 0 would tell the playback worker that a session took the frame.
int add_pb_frame_absent(const uint8_t*, const uint8_t*, uint32_t, int, uint32_t) { return -1; }
int put_gprmc_absent(int, const char*) { return 0; }
int watchdog_absent(int, int) { return 0; }
int pos_push_absent(int, int, const char*, int, time_t) { return 0; }

constexpr tCoreWebOps kWebOps = {add_frame_absent, add_pb_frame_absent, put_gprmc_absent, watchdog_absent,
                                 pos_push_absent};
tCoreWebOps g_ops = kWebOps;

}  // namespace

tCoreWebOps* CORE_WebOps() { return &g_ops; }
void CORE_ResetWebOps() { g_ops = kWebOps; }
