// The FPGA register window: mapping, the access protocol and block 0's
// identity and control registers.
#include "board/fpga.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "board/fpga_window.h"
#include "common/debug_print.h"
#include "hal/hal.h"
#include "hal/hal_window.h"

// Turns a block number and an offset into bus cycles on one mapped window: two select ports are
// written, then a data port is read or written. The calls ending in Locked expect the caller to
// hold FPGA_Mutex, so several can form one sequence; the fpga_ calls take the mutex themselves and
// must not be made while it is held. fpga_open has to succeed first, or reads give 0xFF and writes
// are dropped.
volatile uint8_t* gFpgaPtr = reinterpret_cast<volatile uint8_t*>(~uintptr_t{0});

namespace {

std::atomic<int> g_hw_id{0};
std::atomic<int> g_board_rev{-1};
int g_last_dir = -1;  // RS-485 direction last set; none at start (FPGA mutex)

bool mapped_locked() { return gFpgaPtr != reinterpret_cast<volatile uint8_t*>(~uintptr_t{0}); }

// Without a window nothing may reach the bus; say so once, not per access.
bool usable_locked() {
  if (mapped_locked()) return true;
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) COM_DBG("FPGA window not mapped: registers left untouched\n");
  return false;
}

// The ports remember the selection, so a select by another thread before the data access would
// redirect it; the mutex must span all three steps. Both numbers are cut to 8 bits.
void select_locked(int block, int offset) {
  hal_write8(gFpgaPtr + kFpgaPortBlock, static_cast<uint8_t>(block));
  hal_write8(gFpgaPtr + kFpgaPortOffset, static_cast<uint8_t>(offset));
}

}  // namespace

std::mutex& FPGA_Mutex() {
  static std::mutex mu;
  return mu;
}

int FPGA_ReadLocked(int block, int offset) {
  if (!usable_locked()) return 0xFF;
  select_locked(block, offset);
  return hal_read8(gFpgaPtr + kFpgaPortData);
}

// Selects like FPGA_ReadLocked but takes the byte from kFpgaPortRead; the video-loss inputs are
// read this way.
int FPGA_ReadPortLocked(int block, int offset) {
  if (!usable_locked()) return 0xFF;
  select_locked(block, offset);
  return hal_read8(gFpgaPtr + kFpgaPortRead);
}

void FPGA_WriteLocked(int block, int offset, int value) {
  if (!usable_locked()) return;
  select_locked(block, offset);
  hal_write8(gFpgaPtr + kFpgaPortData, static_cast<uint8_t>(value));
}

// Needs no select, so the current block and offset stay as they were. port must lie below
// kFpgaWindowSize.
void FPGA_WritePortLocked(uint32_t port, uint8_t value) {
  if (!usable_locked()) return;
  hal_write8(gFpgaPtr + port, value);
}

int fpga_open() {
  FpgaHold hold(FPGA_Mutex());
  if (mapped_locked()) return 0;  // mapped once for the life of the process
  int fd = hal_open("/dev/mem", O_RDWR);
  if (fd < 0) {
    COM_DBG("open(/dev/mem) error : %s\n", strerror(errno));
    return -1;
  }
  void* p = hal_mmap(nullptr, kFpgaWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                     static_cast<off_t>(kFpgaPhys));
  // Saved before hal_close, which may overwrite errno. The mapping outlives the descriptor.
  const int err = errno;
  hal_close(fd);
  if (p == MAP_FAILED) {
    COM_DBG("mmap(%d, %d) failed : %s\n", static_cast<int>(kFpgaWindowSize),
            static_cast<int>(kFpgaPhys), strerror(err));
    return -1;
  }
  gFpgaPtr = static_cast<volatile uint8_t*>(p);
  return 0;
}

// Gives back the argument, not the stored byte: 0x1FF writes 0xFF but returns 0x1FF.
int fpga_write_reg(int block, int offset, int value) {
  FpgaHold hold(FPGA_Mutex());
  FPGA_WriteLocked(block, offset, value);
  return value;
}

int fpga_write_reg0(int offset, int value) { return fpga_write_reg(0, offset, value); }

int fpga_read_reg(int block, int offset) {
  FpgaHold hold(FPGA_Mutex());
  return FPGA_ReadLocked(block, offset);
}

int fpga_read_reg0(int offset) { return fpga_read_reg(0, offset); }

int fpga_get_hw_reg0() { return fpga_read_reg0(0); }
int fpga_get_model_id() { return fpga_read_reg0(1); }

int fpga_get_hw_id() {
  const int v = fpga_read_reg0(2);
  // Relaxed order is enough, since no other data is published along with the value.
  g_hw_id.store(v, std::memory_order_relaxed);
  return v;
}

int fpga_get_board_rev() {
  const int v = fpga_read_reg0(3);
  g_board_rev.store(v, std::memory_order_relaxed);
  return v;
}

int fpga_get_hw_reg4() { return fpga_read_reg0(4); }
int fpga_kept_hw_id() { return g_hw_id.load(std::memory_order_relaxed); }
int fpga_kept_board_rev() { return g_board_rev.load(std::memory_order_relaxed); }

uint32_t fpga_get_vloss() {
  FpgaHold hold(FPGA_Mutex());
  const uint32_t lo = static_cast<uint32_t>(FPGA_ReadPortLocked(0, 0x26));
  const uint32_t hi = static_cast<uint32_t>(FPGA_ReadPortLocked(0, 0x27));
  // Example: lo 0x03 and hi 0x80 give 0xFFFF8003, so channels 0, 1 and 15 have lost video. Without
  // a window both bytes read 0xFF and all 16 channels count as lost.
  return 0xFFFF0000u | (hi << 8) | lo;
}

int fpga_get_status_bit2() { return (fpga_read_reg0(16) >> 2) & 1; }
int fpga_get_status_bit5() { return (fpga_read_reg0(16) >> 5) & 1; }
int fpga_get_status_bit6_clear() { return (fpga_read_reg0(16) & 0x40) ? 0 : 1; }

namespace {

// One hold for the read and the write: register 17 carries the buzzer, the
// RS-485 direction and the output select, each set by another thread.
void update17_locked(uint8_t mask, bool set) {
  // Example: 0x89 with mask 0x08 becomes 0x81 when clearing and stays 0x89 when setting.
  const int v = FPGA_ReadLocked(0, 17);
  FPGA_WriteLocked(0, 17, set ? (v | mask) : (v & ~mask));
}

}  // namespace

void fpga_set_ctrl_bits() {
  FpgaHold hold(FPGA_Mutex());
  update17_locked(0x04, true);
  FPGA_WriteLocked(0, 16, FPGA_ReadLocked(0, 16) | 0x20);
}

void fpga_set_out_sel(int on) {
  FpgaHold hold(FPGA_Mutex());
  update17_locked(0x01, on == 1);
}

int fpga_get_out_sel() { return fpga_read_reg0(17) & 1; }

void fpga_set_buzzer(int on, int) {
  FpgaHold hold(FPGA_Mutex());
  update17_locked(0x80, on == 1);
}

void fpga_set_rs485_dir(int dir) {
  FpgaHold hold(FPGA_Mutex());
  // Saves the bus access when nothing changes. g_last_dir starts at -1, so the first 0 or 1 gets
  // through.
  if (dir == g_last_dir) return;
  if (dir != 0 && dir != 1) COM_DBG("Not defined dir = 0x%02X\n", dir);
  // An undefined direction is logged, then handled like receive: bit 3 is cleared.
  update17_locked(0x08, dir == 0);
  g_last_dir = dir;
}
