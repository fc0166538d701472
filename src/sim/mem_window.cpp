#include "sim/mem_window.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/byte_order.h"
#include "common/debug_print.h"
#include "hal/hal.h"
#include "board/fpga.h"
#include "board/fpga_flash.h"
#include "board/main_board_requests.h"
#include "sim/board.h"
#include "sim/fpga_console.h"
#include "sim/fpga_device.h"
#include "sim/spi_flash.h"

namespace {

// fd is -1 until the memory exists; phys and size mean something only after ensure_region_locked
// has succeeded.
struct Region {
  std::mutex mu;
  int fd = -1;
  uint32_t phys = 0;
  uint32_t size = 0;
  std::vector<SimBoardRequest> requests;
};

Region& region() {
  static Region* r = new Region;  // never destroyed: mappings may outlive statics
  return *r;
}

// Creates the memfd on first use, with the settings of that moment.
int ensure_region_locked(Region& r) {
  // Once made, the region keeps its address and size; changed settings count only after
  // SIM_ResetReservedDram.
  if (r.fd >= 0) return 0;
  r.phys = static_cast<uint32_t>(SIM_SettingInt("board.dram_phys", 0x4000000));
  r.size = static_cast<uint32_t>(SIM_SettingInt("board.dram_size", 64L << 20));
  int fd = memfd_create("reserved-dram", MFD_CLOEXEC);
  if (fd < 0) {
    COM_DBG("memfd_create() failed: %s\n", strerror(errno));
    return -errno;
  }
  if (ftruncate(fd, r.size) != 0) {
    // Saved first, because the debug print and close may change errno. r.fd is still -1, so the
    // next call tries again.
    int e = errno;
    COM_DBG("ftruncate(%u) failed: %s\n", r.size, strerror(e));
    close(fd);
    return -e;
  }
  r.fd = fd;
  return 0;
}

int mem_open(void*, const char*, int, int, void** ctx) {
  // Checked before the region is made, so a refused open creates nothing.
  if (SIM_SettingInt("board.mem_refuse", 0)) return -EACCES;
  Region& r = region();
  std::lock_guard<std::mutex> lk(r.mu);
  int rc = ensure_region_locked(r);
  *ctx = &r;
  return rc;
}

// Unlike the integer operations, this reports failure as mmap does, with MAP_FAILED and errno. The
// two device windows are tested first, and only for shared maps.
void* mem_mmap(void* ctx, size_t len, int prot, int flags, off_t offset) {
  if (offset == static_cast<off_t>(kFpgaPhys) && (flags & MAP_SHARED)) return SIM_FpgaMapWindow(len);
  if (offset == static_cast<off_t>(kSpiPhys) && (flags & MAP_SHARED)) return SIM_SpiMapBlock(len);
  Region& r = *static_cast<Region*>(ctx);
  std::lock_guard<std::mutex> lk(r.mu);
  // A map must start exactly at the region's base. With the default base 0x4000000, offset
  // 0x4001000 is refused although it lies inside the region.
  if (offset != static_cast<off_t>(r.phys) || len == 0 || len > r.size || !(flags & MAP_SHARED)) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  return mmap(nullptr, len, prot, MAP_SHARED, r.fd, 0);
}

const HalDeviceOps kMemOps = {"mem", mem_open, nullptr, nullptr, nullptr, mem_mmap, nullptr};

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[3];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof(b), "%02x", v);
    out += b;
  }
  return out;
}

int cmd_core_requests(const std::vector<std::string>&, std::vector<std::string>* reply) {
  for (const SimBoardRequest& q : SIM_CoreBoardRequests()) {
    char word[16];
    snprintf(word, sizeof(word), "0x%08X", q.word);
    reply->push_back(std::string(word) + " " + hex(q.payload));
  }
  if (reply->empty()) reply->push_back("none");
  return 0;
}

}  // namespace

int SIM_RegisterMemWindow() {
  SIM_RegisterFpgaCommands();
  SIM_RegisterCommand("core-requests", "OSD text, clock and channel-detection requests seen",
                      cmd_core_requests);
  return HAL_RegisterDevice("/dev/mem", &kMemOps, nullptr);
}

// Each call makes a new mapping, which the caller must unmap. size_out may be null.
void* SIM_ReservedDramMap(size_t* size_out) {
  Region& r = region();
  std::lock_guard<std::mutex> lk(r.mu);
  if (ensure_region_locked(r) != 0) return nullptr;
  void* p = mmap(nullptr, r.size, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
  if (p == MAP_FAILED) return nullptr;
  if (size_out) *size_out = r.size;
  return p;
}

uint32_t SIM_ReservedDramPhys() {
  Region& r = region();
  std::lock_guard<std::mutex> lk(r.mu);
  // 0 stands for failure, when the region could not be made.
  if (ensure_region_locked(r) != 0) return 0;
  return r.phys;
}

// The next use makes a new, zeroed region from the settings of that time. Recorded requests are
// kept.
void SIM_ResetReservedDram() {
  Region& r = region();
  std::lock_guard<std::mutex> lk(r.mu);
  if (r.fd >= 0) close(r.fd);  // live mappings keep the memory until unmapped
  r.fd = -1;
}

int SIM_CoreBoardRequest(unsigned long request, void* arg) {
  size_t len = 0;
  switch (request) {
    // This one is answered rather than recorded: address and size go out as two big-endian words,
    // eight bytes in all.
    case 0x80084404UL: {
      Region& r = region();
      std::lock_guard<std::mutex> lk(r.mu);
      int rc = ensure_region_locked(r);
      if (rc != 0) return rc;
      if (!arg) return -EFAULT;
      wr_be32(static_cast<uint8_t*>(arg), 0, r.phys);
      wr_be32(static_cast<uint8_t*>(arg), 4, r.size);
      return 0;
    }
    // The lengths agree with the size field of a Linux ioctl number: 0x4338445D carries 0x338,
    // which is 824, and 0x40184407 carries 0x18, which is 24.
    case 0x4338445DUL: len = 824; break;
    case 0x40184407UL: len = 24; break;
    case 0x40044454UL: len = 4; break;
    case kHX320_AUTO_TIME_SYNC: len = HX320_RequestSize(kHX320_AUTO_TIME_SYNC); break;
    case kHX320_SCHED_WINDOW: len = HX320_RequestSize(kHX320_SCHED_WINDOW); break;
    case kHX320_CHANNEL_COUNT:
    case kHX320_HALT_NOTICE:
    case kHX320_REBOOT_NOTICE:
    case kHX320_EXIT_NOTICE: len = 4; break;
    case kHX320_SET_CLOCK: len = 16; break;
    default: return -ENOTTY;
  }
  // Tested after the switch, so an unknown word gives ENOTTY even with a null argument.
  if (!arg) return -EFAULT;
  const uint8_t* p = static_cast<const uint8_t*>(arg);
  Region& r = region();
  std::lock_guard<std::mutex> lk(r.mu);
  // The payload is copied, so the caller may reuse its buffer at once.
  r.requests.push_back({static_cast<uint32_t>(request), std::vector<uint8_t>(p, p + len)});
  return 0;
}

// With len 0 nothing is read through payload, and an entry with an empty payload is added.
void SIM_NoteBoardRequest(uint32_t word, const uint8_t* payload, size_t len) {
  Region& r = region();
  std::lock_guard<std::mutex> lk(r.mu);
  r.requests.push_back({word, std::vector<uint8_t>(payload, payload + len)});
}

std::vector<SimBoardRequest> SIM_CoreBoardRequests() {
  Region& r = region();
  std::lock_guard<std::mutex> lk(r.mu);
  return r.requests;
}

void SIM_ClearCoreBoardRequests() {
  Region& r = region();
  std::lock_guard<std::mutex> lk(r.mu);
  r.requests.clear();
}
