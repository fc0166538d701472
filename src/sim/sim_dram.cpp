/*
 * Turns physical addresses into pointers inside one mapping of the reserved DRAM, which is made on
 * first use, under a lock.
 */
#include "sim/sim_dram.h"

#include <mutex>

#include "sim/mem_window.h"

namespace {
struct View {
  std::mutex mu;
  uint8_t* base = nullptr;
  size_t size = 0;
};
View& view() {
  static View* v = new View;  // the mapping is kept for the process's life
  return *v;
}
}  // namespace

uint8_t* SIM_DramAt(uint32_t phys, size_t len) {
  View& v = view();
  std::lock_guard<std::mutex> lk(v.mu);
  if (!v.base) {
    size_t size = 0;
    void* p = SIM_ReservedDramMap(&size);
    if (!p) return nullptr;
    v.base = static_cast<uint8_t*>(p);
    v.size = size;
  }
  uint32_t p0 = SIM_ReservedDramPhys();
  // The 64-bit sum cannot wrap, so a range running past 4 GiB fails too.
  if (phys < p0 || uint64_t{phys} - p0 + len > v.size) return nullptr;
  return v.base + (phys - p0);
}
