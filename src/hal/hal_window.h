// Register accesses on a mapped device window (a hal_mmap of "/dev/mem").
//
// Contract:
// - On a real mapping each accessor is one plain volatile access of its
//   width, in the processor's own byte order, exactly where the caller asks.
// - A stand-in device that maps a register window registers the range it
//   handed out (HAL_RegisterWindow); accesses inside it go to the device's
//   handler, one call per access, so the device sees every access as it
//   happens and in order. hal_munmap of the range drops the registration.
// - 32-bit accessors take and give the value as a number; handlers never
//   see byte order.
#pragma once

#include <cstddef>
#include <cstdint>

struct HalWindowOps {
  // offset: from the start of the registered range; width: 1 or 4 bytes.
  uint32_t (*read)(void* ctx, size_t offset, int width);
  void (*write)(void* ctx, size_t offset, uint32_t value, int width);
};

// Registers [base, base + len) as served by ops; 0, or -1 when the table is full.
int HAL_RegisterWindow(volatile void* base, size_t len, const HalWindowOps* ops, void* ctx);
// Drops every registration that starts inside [base, base + len).
void HAL_UnregisterWindows(volatile void* base, size_t len);

uint8_t hal_read8(const volatile void* addr);
void hal_write8(volatile void* addr, uint8_t value);
uint32_t hal_read32(const volatile void* addr);
void hal_write32(volatile void* addr, uint32_t value);
