// The recorder's settings callback, which the start-up hands over after the
// interface has started; the reader may ask it from its own thread.
#include <atomic>

#include "serial/gps.h"

namespace {

std::atomic<int (*)(void*)> g_get_config{nullptr};

}  // namespace

int GPS_SetConfigCallback(int (*get_config)(void* settings)) {
  g_get_config.store(get_config);
  return 0;
}

int GPS_GetSettings(tGpsSettings* out) {
  int (*get)(void*) = g_get_config.load();
  return get && out ? get(out) : -1;
}
