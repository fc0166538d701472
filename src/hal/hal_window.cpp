#include "hal/hal_window.h"

#include <atomic>
#include <mutex>

namespace {

// Few windows exist at once (the FPGA's, the SPI block's during a flash
// operation), and a key scan or a flash transfer makes millions of
// accesses: lookups read the slots without a lock.
constexpr int kSlots = 16;

struct Slot {
  std::atomic<uintptr_t> base{0};  // 0: free; set last, after the rest
  std::atomic<size_t> len{0};
  std::atomic<const HalWindowOps*> ops{nullptr};
  std::atomic<void*> ctx{nullptr};
};

Slot g_slots[kSlots];
std::mutex g_register_mu;

bool find(const volatile void* addr, size_t* off, const HalWindowOps** ops, void** ctx) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  for (Slot& s : g_slots) {
    // The acquire pairs with the release store in HAL_RegisterWindow: once the base is visible, so
    // are the length, handlers and context, and relaxed loads suffice for them.
    const uintptr_t b = s.base.load(std::memory_order_acquire);
    if (b == 0 || a < b) continue;
    const size_t len = s.len.load(std::memory_order_relaxed);
    // Subtracting avoids the overflow that base + len could have. With base 0x1000 and length
    // 0x100, address 0x10ff gives offset 0xff and matches, while 0x1100 does not. Only the first
    // byte of an access is checked.
    if (a - b >= len) continue;
    *off = a - b;
    *ops = s.ops.load(std::memory_order_relaxed);
    *ctx = s.ctx.load(std::memory_order_relaxed);
    return true;
  }
  return false;
}

}  // namespace

int HAL_RegisterWindow(volatile void* base, size_t len, const HalWindowOps* ops, void* ctx) {
  if (!base || !len || !ops) return -1;
  std::lock_guard<std::mutex> lk(g_register_mu);
  for (Slot& s : g_slots) {
    if (s.base.load(std::memory_order_relaxed) != 0) continue;
    s.len.store(len, std::memory_order_relaxed);
    s.ops.store(ops, std::memory_order_relaxed);
    s.ctx.store(ctx, std::memory_order_relaxed);
    s.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    return 0;
  }
  return -1;
}

void HAL_UnregisterWindows(volatile void* base, size_t len) {
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  std::lock_guard<std::mutex> lk(g_register_mu);
  for (Slot& s : g_slots) {
    const uintptr_t sb = s.base.load(std::memory_order_relaxed);
    // Clearing the base alone frees the slot; the other fields stay until the next registration
    // overwrites them. A range that starts before b is kept even if it reaches into the span.
    if (sb != 0 && sb >= b && sb - b < len) s.base.store(0, std::memory_order_release);
  }
}

uint8_t hal_read8(const volatile void* addr) {
  size_t off;
  const HalWindowOps* ops;
  void* ctx;
  if (find(addr, &off, &ops, &ctx)) return static_cast<uint8_t>(ops->read(ctx, off, 1));
  return *static_cast<const volatile uint8_t*>(addr);
}

void hal_write8(volatile void* addr, uint8_t value) {
  size_t off;
  const HalWindowOps* ops;
  void* ctx;
  if (find(addr, &off, &ops, &ctx)) return ops->write(ctx, off, value, 1);
  *static_cast<volatile uint8_t*>(addr) = value;
}

uint32_t hal_read32(const volatile void* addr) {
  size_t off;
  const HalWindowOps* ops;
  void* ctx;
  if (find(addr, &off, &ops, &ctx)) return ops->read(ctx, off, 4);
  // A direct 32-bit access needs an address aligned for uint32_t.
  return *static_cast<const volatile uint32_t*>(addr);
}

void hal_write32(volatile void* addr, uint32_t value) {
  size_t off;
  const HalWindowOps* ops;
  void* ctx;
  if (find(addr, &off, &ops, &ctx)) return ops->write(ctx, off, value, 4);
  *static_cast<volatile uint32_t*>(addr) = value;
}
