#include "hal/hal_window.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "hal/hal.h"

namespace {

struct Seen {
  std::vector<std::string> calls;
};

uint32_t on_read(void* ctx, size_t off, int width) {
  static_cast<Seen*>(ctx)->calls.push_back("r" + std::to_string(width) + "@" + std::to_string(off));
  return 0xA5A5A500u | static_cast<uint32_t>(off);
}

void on_write(void* ctx, size_t off, uint32_t v, int width) {
  static_cast<Seen*>(ctx)->calls.push_back("w" + std::to_string(width) + "@" + std::to_string(off) + "=" +
                                           std::to_string(v));
}

const HalWindowOps kOps = {on_read, on_write};

// A registered window sends every access to its device, in order; memory
// outside it, or after it is unmapped, is plain memory.
TEST(HalWindow, AccessesGoToTheDeviceUntilUnmapped) {
  Seen seen;
  const size_t len = 4096;
  void* p = mmap(nullptr, 2 * len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  volatile uint8_t* base = static_cast<uint8_t*>(p);
  ASSERT_EQ(HAL_RegisterWindow(base, len, &kOps, &seen), 0);
  hal_write8(base + 1, 7);
  EXPECT_EQ(hal_read8(base + 2), 0x02);
  hal_write32(base + 0x30, 0x07730000u);
  EXPECT_EQ(hal_read32(base + 0x34), 0xA5A5A534u);
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"w1@1=7", "r1@2", "w4@48=124977152", "r4@52"}));
  hal_write8(base + len, 9);  // beyond the window: memory
  EXPECT_EQ(base[len], 9);
  EXPECT_EQ(seen.calls.size(), 4u);
  ASSERT_EQ(hal_munmap(p, len), 0);  // drops the window with the mapping
  void* q = mmap(p, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  ASSERT_EQ(q, p);
  hal_write8(base + 1, 3);
  EXPECT_EQ(hal_read8(base + 1), 3);
  EXPECT_EQ(seen.calls.size(), 4u);
  munmap(p, 2 * len);
}

}  // namespace
