/*
 * Simulates an SPI controller together with the serial flash behind it, keeping the flash contents
 * in memory and copying changes to a file under the current root. Register accesses arrive through
 * block_read and block_write, and each transmitted character goes to clock_locked, which decodes
 * the command and produces the reply. The select line arrives separately through
 * SIM_SpiFlashAccess; erase, program and write enable take effect only when it is released. All of
 * this shares one mutex-guarded state, which the counters and marks at the end expose.
 */
#include "sim/spi_flash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "board/fpga_flash.h"
#include "hal/hal_window.h"
#include "hal/root_path.h"
#include "sim/board.h"

const char* const kSimFpgaFlashPath = "/board/fpga_flash.bin";

namespace {

// Wraps addresses to the flash, which holds only while the size is a power of two.
constexpr uint32_t kMask = kSimFpgaFlashSize - 1;
constexpr uint32_t kModeEnable = 0x01000000u;
constexpr uint8_t kId[3] = {0x20, 0x20, 0x13};

struct Flash {
  std::mutex mu;
  std::string root;  // whose file data holds
  bool loaded = false;
  std::vector<uint8_t> data;
  // controller
  uint32_t mode = 0, events = 0, command = 0;
  uint8_t shifted = 0xFF;  // came in with the latest transmit
  uint8_t receive = 0xFF;  // the one before
  uint64_t accesses = 0;
  // flash
  bool selected = false;
  int cmd = -1;  // -1 none, -2 ignored while busy
  int n = 0;     // characters of this command so far
  uint32_t addr = 0;
  bool wel = false;
  // Counted in status commands, not in time: the flash stays busy until it has been asked often
  // enough.
  int busy_left = 0;
  uint8_t status = 0;
  // Program data waits here until deselection, so the contents stay unchanged while characters are
  // still arriving.
  std::vector<uint8_t> page;
  int pages = 0, erases = 0;
  std::vector<SimSpiMark> marks;
};

Flash& flash() {
  static Flash* f = new Flash;
  return *f;
}

// Does not create the file; load_locked does that. Failures are ignored, and the copy in memory
// goes on serving reads.
void persist_locked(Flash& f, uint32_t off, size_t len) {
  if (f.root.empty()) return;
  int fd = ROOT_Open(kSimFpgaFlashPath, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t w = pwrite(fd, f.data.data() + off, len, static_cast<off_t>(off));
  (void)w;
  close(fd);
}

void load_locked(Flash& f) {
  f.root = ROOT_Dir();
  // Filling with 0xFF first means a file shorter than the flash reads as erased beyond its end.
  f.data.assign(kSimFpgaFlashSize, 0xFF);
  f.loaded = true;
  if (f.root.empty()) return;
  int fd = ROOT_Open(kSimFpgaFlashPath, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t r = pread(fd, f.data.data(), kSimFpgaFlashSize, 0);
    (void)r;
    close(fd);
    return;
  }
  ROOT_Mkdir("/board", 0755);
  fd = ROOT_Open(kSimFpgaFlashPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = pwrite(fd, f.data.data(), kSimFpgaFlashSize, 0);
  (void)w;
  close(fd);
}

// A changed root replaces the contents in memory with those of the new root's file, so this has to
// run before the data is used.
void ensure_locked(Flash& f) {
  if (!f.loaded || f.root != ROOT_Dir()) load_locked(f);
}

void start_busy_locked(Flash& f) {
  // The setting is read at each erase or program, so a change applies from the next one; a
  // negative value means not busy at all.
  const long n = SIM_SettingInt("flash.busy_reads", 1);
  f.busy_left = n < 0 ? 0 : static_cast<int>(n);
}

// Runs what the command asked at the end of its selection.
void end_command_locked(Flash& f) {
  switch (f.cmd) {
    case 0x06:
      f.wel = true;
      break;
    case 0x04:
      f.wel = false;
      break;
    case 0xC7:
      if (!f.wel) break;
      f.data.assign(kSimFpgaFlashSize, 0xFF);
      persist_locked(f, 0, kSimFpgaFlashSize);
      ++f.erases;
      f.wel = false;
      start_busy_locked(f);
      break;
    case 0x02: {
      // Needs write enable plus the command and three address characters. If either is missing,
      // nothing is written and the write enable latch stays as it was.
      if (!f.wel || f.n < 4) break;
      const uint32_t base = f.addr & kMask & ~0xFFu;
      const long stuck = SIM_SettingInt("flash.stuck_byte", -1);
      for (size_t i = 0; i < f.page.size(); ++i) {
        // Addresses wrap inside the 256-byte page: three bytes from 0x1FE go to 0x1FE, 0x1FF and
        // 0x100. Programming can only clear bits, so 0x3C over 0xF0 leaves 0x30; the byte at the
        // "flash.stuck_byte" address keeps its old value.
        const uint32_t at = base | ((f.addr + i) & 0xFF);
        if (static_cast<long>(at) != stuck) f.data[at] &= f.page[i];
      }
      persist_locked(f, base, 256);
      ++f.pages;
      f.wel = false;
      start_busy_locked(f);
      break;
    }
    default:
      break;
  }
  f.cmd = -1;
  f.n = 0;
  f.page.clear();
}

// One character in; the character the flash sends back at the same time.
uint8_t clock_locked(Flash& f, uint8_t in) {
  const int n = f.n++;
  if (n == 0) {
    f.cmd = in;
    f.addr = 0;
    if (in == 0x05) {
      // The status is captured once per command, and further characters in the same selection
      // repeat it. With one busy read set, the first status command after a program shows bit 0
      // set and the second shows it clear.
      f.status = static_cast<uint8_t>((f.busy_left > 0 ? 1 : 0) | (f.wel ? 2 : 0));
      if (f.busy_left > 0) --f.busy_left;
    } else if (f.busy_left > 0) {
      f.cmd = -2;  // busy: only the status answers
    }
    return 0xFF;
  }
  switch (f.cmd) {
    case 0x05:
      return f.status;
    case 0x9F:
      return n <= 3 ? kId[n - 1] : 0xFF;
    case 0x03:
    case 0x02:
      if (n <= 3) {
        // The address comes high byte first: 0x01, 0x02, 0x03 give 0x010203 before the mask.
        f.addr = (f.addr << 8 | in) & kMask;
        return 0xFF;
      }
      if (f.cmd == 0x02) {
        f.page.push_back(in);
        return 0xFF;
      }
      // Character 4 returns the byte at the address itself and each later one the next byte,
      // wrapping from the end of the flash to its start.
      return f.data[(f.addr + static_cast<uint32_t>(n - 4)) & kMask];
    default:
      return 0xFF;
  }
}

uint32_t block_read(void*, size_t off, int) {
  Flash& f = flash();
  std::lock_guard<std::mutex> lk(f.mu);
  ++f.accesses;
  switch (off) {
    case kSpiRegMode: return f.mode;
    case kSpiRegEvent: return f.events;
    case kSpiRegCommand: return f.command;
    case kSpiRegReceive: return f.receive;
    default: return 0;
  }
}

void block_write(void*, size_t off, uint32_t v, int) {
  Flash& f = flash();
  std::lock_guard<std::mutex> lk(f.mu);
  ++f.accesses;
  switch (off) {
    case kSpiRegMode:
      f.mode = v;
      break;
    case kSpiRegEvent:
      f.events &= ~v;  // written ones clear
      break;
    case kSpiRegCommand:
      f.command = v;
      if ((v & kSpiCommandLast) && f.selected && (f.cmd == 0x03 || f.cmd == 0x02)) {
        // Read: the byte the next character carries in; program: the byte it writes.
        const uint32_t a = f.cmd == 0x03 ? f.addr + static_cast<uint32_t>(f.n - 5)
                                         : (f.addr & ~0xFFu) | ((f.addr + f.page.size()) & 0xFF);
        f.marks.push_back({static_cast<uint8_t>(f.cmd), a & kMask});
      }
      break;
    case kSpiRegTransmit: {
      ensure_locked(f);
      const uint8_t out = (f.mode & kModeEnable) && f.selected ? clock_locked(f, static_cast<uint8_t>(v)) : 0xFF;
      // Replies reach the receive register one transmit late, so reading a status takes the
      // command character and two more. The order of these two assignments creates that delay.
      f.receive = f.shifted;
      f.shifted = out;
      break;
    }
    default:
      break;
  }
}

const HalWindowOps kBlockOps = {block_read, block_write};

}  // namespace

void* SIM_SpiMapBlock(size_t len) {
  if (len == 0 || len > kSpiBlockSize) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  // The pages allow no direct access, so a plain load or store would fault; registers have to be
  // reached through the window operations registered below.
  void* p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return MAP_FAILED;
  if (HAL_RegisterWindow(p, len, &kBlockOps, nullptr) != 0) {
    munmap(p, len);
    // Set after munmap, which could itself change errno.
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return p;
}

// Bit 2 is the select level, and a call that does not change it does nothing. On release the
// pending command runs before the decoder is cleared; on either edge the next character is taken
// as a new command.
void SIM_SpiFlashAccess(uint8_t value) {
  Flash& f = flash();
  std::lock_guard<std::mutex> lk(f.mu);
  const bool sel = value & 0x04;
  if (sel == f.selected) return;
  ensure_locked(f);
  if (!sel) end_command_locked(f);
  f.selected = sel;
  f.cmd = -1;
  f.n = 0;
}

// Rereads the file even if already loaded, so programmed contents survive a reset when there is a
// root; without one the flash returns to all 0xFF.
void SIM_SpiFlashReset() {
  Flash& f = flash();
  std::lock_guard<std::mutex> lk(f.mu);
  load_locked(f);
  f.mode = f.events = f.command = 0;
  f.shifted = f.receive = 0xFF;
  f.accesses = 0;
  f.selected = false;
  f.cmd = -1;
  f.n = 0;
  f.wel = false;
  f.busy_left = 0;
  f.page.clear();
  f.pages = f.erases = 0;
  f.marks.clear();
}

std::vector<uint8_t> SIM_SpiFlashData() {
  Flash& f = flash();
  std::lock_guard<std::mutex> lk(f.mu);
  ensure_locked(f);
  return f.data;
}

uint64_t SIM_SpiAccesses() {
  Flash& f = flash();
  std::lock_guard<std::mutex> lk(f.mu);
  return f.accesses;
}

int SIM_SpiPagesProgrammed() {
  Flash& f = flash();
  std::lock_guard<std::mutex> lk(f.mu);
  return f.pages;
}

int SIM_SpiErases() {
  Flash& f = flash();
  std::lock_guard<std::mutex> lk(f.mu);
  return f.erases;
}

// Returns a copy of the marks gathered since the last reset, oldest first; a new selection does
// not clear them.
std::vector<SimSpiMark> SIM_SpiLastMarks() {
  Flash& f = flash();
  std::lock_guard<std::mutex> lk(f.mu);
  return f.marks;
}
