// The FPGA configuration flash: JEDEC serial-flash commands sent one
// character at a time through the SPI controller, paced by 20-us waits
// after every controller access.
#include "board/fpga_flash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/fpga.h"
#include "board/fpga_window.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/md5.h"
#include "hal/hal.h"
#include "hal/hal_window.h"
#include "hal/root_path.h"

namespace {

// Reads, erases and programs the flash by selecting it through the FPGA's flash-access byte and
// exchanging characters with the SPI controller. An operation takes the FPGA mutex, maps the
// controller with map_spi, sends its commands and finishes in close_spi. Reads and writes share
// one static image buffer, which the mutex guards too. A write loads its file before touching the
// flash, so an unreadable file leaves the old contents in place, and it programs pages only after
// the erase is seen to finish.
constexpr int kPage = 256;
constexpr int kEraseTries = 10;
constexpr int kPageTries = 250;

// Under the FPGA mutex.
uint8_t g_image[kFpgaFlashSize];
int g_read_progress = 0;   // highest progress printed; never reset
int g_write_progress = 0;

// One operation's view of the controller and the flash-access byte.
struct Spi {
  volatile uint8_t* base = nullptr;
  uint8_t f = 7;  // 15 keeps the watchdog alive
  int64_t start_ms = 0;

  void wr(uint32_t reg, uint32_t v) {
    hal_write32(base + reg, v);
    fpga_udelay(20);
  }
  uint8_t rx() {
    const uint32_t v = hal_read32(base + kSpiRegReceive);
    fpga_udelay(20);
    return static_cast<uint8_t>(v);
  }
  void tx(uint8_t b) { wr(kSpiRegTransmit, b); }
  void access(uint8_t v) {
    FPGA_WritePortLocked(kFpgaPortFlashAccess, v);
    fpga_udelay(20);
  }
  // Bit 2 selects the flash and bit 3 passes through from f: 7 gives 3 here and 7 in select, 15
  // gives 11 and 15.
  void deselect() { access(f & 0x0B); }
  void select() { access(f & 0x0F); }
  // A serial flash ends a command when it is deselected and takes the first byte after a select as
  // a new one, so this separates commands.
  void pulse() {
    deselect();
    select();
  }
  int secs() const { return static_cast<int>((CLK_MonoMs() - start_ms) / 1000); }
};

// Maps the block; false after logging.
bool map_spi(Spi* s, bool write_msgs) {
  int fd = hal_open("/dev/mem", O_RDWR);
  if (fd < 0) {
    const int e = errno;
    if (write_msgs)
      COM_DBG("open (/dev/mem) error(%d):%s.\n", e, strerror(e));
    else
      COM_DBG("open(/dev/mem) error : %s\n", strerror(e));
    return false;
  }
  void* p = hal_mmap(nullptr, kSpiBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                     static_cast<off_t>(kSpiPhys));
  // Taken before hal_close can change errno.
  const int e = errno;
  hal_close(fd);
  if (p == MAP_FAILED) {
    if (write_msgs)
      COM_DBG("mapping for SPI error(%d):%s.\n", e, strerror(e));
    else
      COM_DBG("mmap(%d, %d) failed : %s\n", static_cast<int>(kSpiBlockSize), static_cast<int>(kSpiPhys),
              strerror(e));
    return false;
  }
  s->base = static_cast<volatile uint8_t*>(p);
  s->start_ms = CLK_MonoMs();
  s->wr(kSpiRegEvent, 0xFFFFFFFFu);
  s->wr(kSpiRegMode, kSpiModeOn);
  return true;
}

void close_spi(Spi* s) {
  // The controller is switched off first because the register write needs the mapping released
  // below.
  s->wr(kSpiRegMode, kSpiModeOff);
  s->access(s->f & 3);
  hal_munmap(const_cast<uint8_t*>(s->base), kSpiBlockSize);
  s->base = nullptr;
}

// Bit 0 of the status register (write in progress).
int read_status_locked(Spi* s) {
  s->access(3);
  s->access(7);
  s->tx(0x05);
  for (int i = 0; i < 2; ++i) {
    fpga_udelay(40);
    s->tx(0);
  }
  const uint8_t st = s->rx();
  s->access(3);
  return st & 1;
}

bool save(const char* path, int size) {
  int fd = ROOT_Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    COM_DBG("open(%s) fail : %s\n", path, strerror(errno));
    return false;
  }
  for (int done = 0; done < size;) {
    ssize_t w = write(fd, g_image + done, static_cast<size_t>(size - done));
    if (w < 0 && errno == EINTR) continue;
    // A write that accepts nothing would loop forever, so it counts as a full disk.
    if (w <= 0) {
      COM_DBG("write(%s) fail : %s\n", path, strerror(w < 0 ? errno : ENOSPC));
      close(fd);
      return false;
    }
    done += static_cast<int>(w);
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  if (close(fd) != 0) {
    COM_DBG("close(%s) fail : %s\n", path, strerror(errno));
    return false;
  }
  COM_DBG("%d bytes been saved on [%s]\n", size, path);
  return true;
}

}  // namespace

void fpga_udelay(int us) {
  if (us <= 0) return;
  // On the monotonic clock: a date set meanwhile neither stretches nor cuts the wait.
  const int64_t end = CLK_MonoNs() + static_cast<int64_t>(us) * 1000;
  // A signal can end the sleep early; the remaining time is worked out again until the end is
  // reached.
  for (int64_t now = CLK_MonoNs(); now < end; now = CLK_MonoNs()) {
    const struct timespec left = CLK_NsToTs(end - now);
    CLK_NanoSleep(&left, nullptr);
  }
}

int fpga_flash_read(const char* path, int size, char* md5, int keep_wd) {
  if (size < 0 || size > kFpgaFlashSize) size = kFpgaFlashSize;  // where buffer and flash end
  // The kick locks the same mutex, so it has to come before the hold.
  if (keep_wd) fpga_kick_watchdog();
  FpgaHold hold(FPGA_Mutex());
  Spi s;
  s.f = keep_wd ? 15 : 7;
  if (!map_spi(&s, false)) return -1;

  memset(g_image, 0, sizeof(g_image));
  // Whole pages are read, but only size bytes are saved and digested: a size of 300 fetches 512
  // bytes and uses 300.
  for (int a = 0, left = size; left > 0 && a < kFpgaFlashSize; a += kPage, left -= kPage) {
    // Hundredths of a percent: address 0x40000 gives 5000, printed as 50.00%. The product can pass
    // the int range near the end of the flash, hence the 64-bit step.
    const int progress = static_cast<int>(static_cast<int64_t>(a) * 10000 / kFpgaFlashSize);
    if (progress > g_read_progress) {
      COM_DBG("\r  Data Read %3d.%02d%%, src_addr = %08x", progress / 100, progress % 100, a);
      g_read_progress = progress;
    }
    s.pulse();
    // Read command, then the 24-bit address with the high byte first.
    s.tx(0x03);
    s.tx(static_cast<uint8_t>(a >> 16));
    s.tx(static_cast<uint8_t>(a >> 8));
    s.tx(static_cast<uint8_t>(a));
    // This and the next rx discard what arrived during the command, address and filler, so the
    // loop starts at the page's first byte.
    s.rx();
    s.tx(0);
    s.rx();
    for (int k = 0; k < kPage; ++k) {
      if (a + k == kFpgaFlashSize - 1) s.wr(kSpiRegCommand, kSpiCommandLast);
      s.tx(0);
      g_image[a + k] = s.rx();
    }
    s.deselect();
    s.select();
  }
  printf("\r Data Read Complete\n");
  printf("Data Read OK\n");
  printf("Total %d secs used.\n", s.secs());

  int rc = 0;
  if (path) {
    if (!save(path, size)) rc = -1;
  } else {
    COM_DBG("%d bytes been read\n", size);
  }
  if (md5) {
    COM_MakeBufMD5(md5, g_image, static_cast<size_t>(size));
    md5[32] = '\0';
  }
  close_spi(&s);
  return rc;
}

int fpga_flash_read_file(const char* path, int size, char* md5, int keep_wd) {
  return fpga_flash_read(path, size, md5, keep_wd);
}

int fpga_flash_write(const char* path, int* size_out, int keep_wd) {
  if (keep_wd) fpga_kick_watchdog();
  FpgaHold hold(FPGA_Mutex());
  // Zeroes left past the end of the file become the padding of the last page.
  memset(g_image, 0, sizeof(g_image));
  int fd = path ? ROOT_Open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    const int e = path ? errno : EFAULT;
    COM_DBG("open %s error(%d):%s.\n", path ? path : "(null)", e, strerror(e));
    return -1;
  }
  int n = 0;
  // Reading stops when the buffer is full, so at most the first 512 KB of a file are used.
  while (n < kFpgaFlashSize) {
    ssize_t r = read(fd, g_image + n, static_cast<size_t>(kFpgaFlashSize - n));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int e = errno;
      COM_DBG("read error(%d):%s.\n", e, strerror(e));
      close(fd);
      return -1;
    }
    if (r == 0) break;
    n += static_cast<int>(r);
  }
  close(fd);
  // Set before the controller is mapped, so it holds the file's byte count even when a later step
  // fails.
  if (size_out) *size_out = n;

  Spi s;
  s.f = keep_wd ? 15 : 7;
  if (!map_spi(&s, true)) return -1;

  int rc = 0;
  s.pulse();
  // The flash accepts an erase only after write enable (0x06), sent as a command of its own. The
  // bulk erase (0xC7) starts once the flash is deselected.
  s.tx(0x06);
  s.deselect();
  printf("Erasing FPGA starts(Bulk Erase).\n");
  s.select();
  s.tx(0xC7);
  s.deselect();
  bool erased = false;
  for (int i = 0; i < kEraseTries && !erased; ++i) {
    CLK_SleepMs(1000);
    printf("#");
    erased = read_status_locked(&s) == 0;
  }
  printf("\n");
  // Rounds up to whole pages: 300 bytes become 512. The flash size is a multiple of 256, so the
  // result never passes the buffer.
  const int padded = (n + kPage - 1) / kPage * kPage;
  if (!erased) {
    // Programming over a flash still erasing would leave a broken image.
    COM_DBG("Erasing FPGA not finished after %d polls: nothing programmed\n", kEraseTries);
    rc = -1;
  } else {
    printf("Erasing FPGA OK.\n");
    for (int a = 0; a < padded; a += kPage) {
      const int progress = static_cast<int>(static_cast<int64_t>(a) * 100 / kFpgaFlashSize);
      if (progress > g_write_progress) {
        printf("\r Data Written %3d%%, dst_addr = %08x", progress, a);
        g_write_progress = progress;
      }
      s.pulse();
      // Finishing a page program clears the write enable, so it is sent again for each page.
      s.tx(0x06);
      s.pulse();
      s.tx(0x02);
      s.tx(static_cast<uint8_t>(a >> 16));
      s.tx(static_cast<uint8_t>(a >> 8));
      // Pages start at multiples of 256, so the low address byte is 0.
      s.tx(0);
      for (int k = 0; k < kPage; ++k) {
        if (a + k == padded - 1) s.wr(kSpiRegCommand, kSpiCommandLast);
        s.tx(g_image[a + k]);
      }
      bool done = false;
      // One poll waits at least 220 us in its own delays, so 250 polls allow a page about 55 ms or
      // more.
      for (int i = 0; i < kPageTries && !done; ++i) done = read_status_locked(&s) == 0;
      s.deselect();
      s.select();
      if (!done) {
        COM_DBG("Page at %08x not finished after %d polls: write stopped\n", a, kPageTries);
        rc = -1;
        break;
      }
    }
    if (rc == 0) {
      printf("\r Data Written %3d%%\n", 100);
      printf("Data Written OK\n");
      printf("Total %d secs used.\n", s.secs());
    }
  }

  s.pulse();
  // Write disable, sent after a failed erase or page as well.
  s.tx(0x04);
  s.pulse();
  s.pulse();
  close_spi(&s);
  // The size test keeps the pointer from going below the buffer when nothing was programmed.
  if (rc == 0 && padded >= 64) COM_HexDump("Last 64 bytes for FPGA(Write)", g_image + padded - 64, 64);
  return rc;
}

int fpga_flash_write_file(const char* path, int* size_out, int keep_wd) {
  return fpga_flash_write(path, size_out, keep_wd);
}

int fpga_flash_read_status() {
  FpgaHold hold(FPGA_Mutex());
  Spi s;
  if (!map_spi(&s, false)) return -1;
  const int st = read_status_locked(&s);
  close_spi(&s);
  return st;
}

int fpga_flash_read_id() {
  FpgaHold hold(FPGA_Mutex());
  Spi s;
  if (!map_spi(&s, false)) return -1;
  s.pulse();
  s.tx(0x9F);
  s.tx(0);  // the receive register runs one character behind
  int id = 0;
  for (int i = 0; i < 3; ++i) {
    s.tx(0);
    // The first byte ends up highest: 0x01, 0x02, 0x03 give 0x010203.
    id = id << 8 | s.rx();
  }
  s.deselect();
  close_spi(&s);
  COM_DBG("FPGA flash id %02X %02X %02X\n", id >> 16, (id >> 8) & 0xFF, id & 0xFF);
  return id;
}
