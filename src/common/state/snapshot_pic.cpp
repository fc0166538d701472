/*
 * Keeps only the latest picture's address and size, copying no bytes, so a pointer obtained
 * earlier outlives SNAP_Clear.
 */
#include "common/state/snapshot_pic.h"

#include <mutex>

namespace {
std::mutex g_mu;
SnapPic g_pic{nullptr, 0};
}  // namespace

void SNAP_Publish(const uint8_t* pic, uint32_t size) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_pic = SnapPic{pic, size};
}

SnapPic SNAP_Get() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_pic;
}

void SNAP_Clear() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_pic = SnapPic{nullptr, 0};
}
