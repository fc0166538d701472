/*
 * Reads MTD flash partitions and writes kernel and root file system images to them. BurnKernel and
 * BurnRFS hand their partition's limits to burn_image, which finds the next good block with
 * BadBlockCheck and writes it with BurnFlash. These helpers share one descriptor through a
 * pointer: the first call opens the device, later ones reuse it, and burn_image closes it at the
 * end. Device requests go through the hal, while the image file is read directly.
 */
#include "board/mtd_flash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/debug_print.h"
#include "hal/hal.h"

namespace {

// A negative *fd means not open yet. The opened descriptor is left in *fd for the caller to reuse
// and close.
int open_if_needed(int* fd, const char* dev) {
  if (*fd >= 0) return 0;
  *fd = hal_open(dev, O_RDWR | O_CLOEXEC);
  return *fd >= 0 ? 0 : -1;
}

bool read_full(int fd, uint8_t* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t r = read(fd, buf + got, len - got);
    // A signal only interrupts the read, so it is tried again; end of file before len bytes counts
    // as failure.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

struct ImageKind {
  const char* name;   // "RFS" / "Kernel"
  const char* dev;
  // Besides limiting the size, this value tells burn_image which of the two images it is handling.
  uint32_t max;
  // The last usable block, itself included.
  int last_block;
};

// Writes the image block by block over the good blocks of the partition.
int burn_image(int image_fd, const ImageKind& k) {
  // Nothing seeks in the image, so image_fd must stand at its start.
  struct stat st;
  if (fstat(image_fd, &st) != 0) {
    COM_DBG("[%s() %d] fstat fails: %s\n", __func__, __LINE__, strerror(errno));
    return -1;
  }
  const long long size = st.st_size;
  COM_DBG("[%s() %d] %s file size is = %lld.\n", __func__, __LINE__, k.max == kRfsMax ? "RFS" : "KERNEL", size);
  if (size > static_cast<long long>(k.max)) {
    COM_DBG("[%s() %d] ERROR! %s (%lld bytes) is larger than allowable (%d bytes)!!\n", __func__, __LINE__, k.name,
            size, static_cast<int>(k.max));
    return -1;
  }
  if (size == 0) {
    COM_DBG("[%s() %d] ERROR! %s size is zero!!\n", __func__, __LINE__, k.name);
    return -1;
  }
  int fd = -1;
  std::vector<uint8_t> block(kMtdBlock);
  // Kept apart from done because bad blocks shift the image: if flash block 3 is bad, the image's
  // block 3 goes to flash block 4.
  int next = 0;  // flash block after the last one written
  long long done = 0;
  int rc = 0;
  while (done < size) {
    int bad = 0;
    while (next <= k.last_block && (bad = BadBlockCheck(&fd, k.dev, 0, static_cast<uint32_t>(next) * kMtdBlock)) == 1)
      ++next;
    // Tested before the bad-block result, which is still 1 when the partition runs out.
    if (next > k.last_block) {
      COM_DBG("%s:%d %s is larger enough to use due to badblock.\n", __func__, __LINE__, k.dev);
      rc = -1;
      break;
    }
    if (bad < 0) {
      rc = -1;
      break;
    }
    const size_t part = static_cast<size_t>(std::min<long long>(kMtdBlock, size - done));
    std::fill(block.begin(), block.end(), 0);  // the last block is zero-padded
    if (!read_full(image_fd, block.data(), part)) {
      COM_DBG("[%s() %d] read fails(%d):%s.\n", __func__, __LINE__, static_cast<int>(part), strerror(errno));
      rc = -1;
      break;
    }
    const uint32_t off = static_cast<uint32_t>(next) * kMtdBlock;
    const bool kernel = k.max == kKernelMax;
    if (part < kMtdBlock && kernel) {
      COM_DBG("[%s() %d] burn /dev/mtd1 at offset %0x.\n", __func__, __LINE__, off);
    } else if (part < kMtdBlock) {
      COM_DBG("%s:%d burn /dev/mtd2 at offset(last block) %0x.\n", __func__, __LINE__, off);
    } else if (kernel) {
      const int nblocks = static_cast<int>((size + kMtdBlock - 1) / kMtdBlock), cur = static_cast<int>(done / kMtdBlock);
      COM_DBG("[%s() %d] [%d/%d] burn /dev/mtd1 at offset %0x.\n", __func__, __LINE__, cur, nblocks, off);
      COM_DBG("[%s() %d] [%d/%d] (cur_offset, cur_nand_offset) = (%d, %d)\n", __func__, __LINE__, cur, nblocks,
              static_cast<int>(done), static_cast<int>(off));
    } else {
      COM_DBG("%s:%d burn /dev/mtd2 at offset %0x.\n", __func__, __LINE__, off);
    }
    // A block that failed all its attempts leaves the image unusable: stop here
    // rather than write the rest one block out of place.
    if (BurnFlash(&fd, k.dev, off, kMtdBlock, kMtdBlock, block.data()) != static_cast<int>(kMtdBlock)) {
      COM_DBG("[%s() %d] burning %s block %d failed\n", __func__, __LINE__, k.dev, next);
      rc = -1;
      break;
    }
    // Counts the padded last block in full, so the returned total is rounded up: an image of two
    // and a half blocks gives three blocks.
    done += kMtdBlock;
    ++next;
  }
  COM_CloseFd(&fd);
  if (rc != 0) return -1;
  if (k.max == kRfsMax)
    COM_DBG("[%s() %d] <RFS>Total burned size: (file size, read burned)(%d)(%d) bytes\n", __func__, __LINE__,
            static_cast<int>(size), static_cast<int>(done));
  else
    COM_DBG("[%s() %d] <KERNEL> Total burned size: (file size, read burned)(%d)(%d) bytes\n", __func__, __LINE__,
            static_cast<int>(size), static_cast<int>(done));
  return static_cast<int>(done);
}

}  // namespace

int MtdGetInfo(int* fd, const char* dev, tMtdInfoUser* info) {
  if (!fd || !dev || !info) return -1;
  if (open_if_needed(fd, dev) != 0) {
    COM_DBG("open() fails\n");
    return -1;
  }
  if (hal_ioctl(*fd, kMEMGETINFO, info) != 0) {
    COM_DBG("ioctl(MEMGETINFO) fails\n");
    return -1;
  }
  return 0;
}

// Seeks on every call, so the descriptor's earlier position does not matter. The result is the
// number of bytes read, which may be less than len.
int MtdRead(int* fd, const char* dev, uint32_t offset, int len, void* buf) {
  if (!fd || !dev || !buf || len < 0) return -1;
  if (open_if_needed(fd, dev) != 0) {
    COM_DBG("open(%s) failed : %s\n", dev, strerror(errno));
    return -1;
  }
  if (hal_lseek(*fd, offset, SEEK_SET) < 0) {
    COM_DBG("lseek(%d, %s) fails\n", *fd, dev);
    return -1;
  }
  ssize_t r = hal_read(*fd, buf, static_cast<size_t>(len));
  if (r < 0) {
    COM_DBG("read(%d, %s) fails!\n", *fd, dev);
    return -1;
  }
  CLK_SleepMs(kFlashPauseMs);
  return static_cast<int>(r);
}

int BadBlockCheck(int* fd, const char* dev, uint32_t off_hi, uint32_t off_lo) {
  if (!fd || !dev) return -1;
  // The two halves form one 64-bit offset: high 1 and low 0x20000 give 0x100020000.
  const unsigned long long off = (static_cast<unsigned long long>(off_hi) << 32) | off_lo;
  COM_DBG("[%s() %d] Check [%s] offset 0x%llX\n", __func__, __LINE__, dev, off);
  tMtdInfoUser info;
  // Also opens the device when *fd is negative, which the bad-block request below depends on.
  if (MtdGetInfo(fd, dev, &info) != 0) return -1;
  tMtdBadBlockArg arg;
  arg.offset = off;
  const int r = hal_ioctl(*fd, kMEMGETBADBLOCK, &arg);
  if (r < 0) {
    COM_DBG("ioctl(MEMGETBADBLOCK) fails\n");
    return -1;
  }
  COM_DBG("[%s() %d] [%s] offset 0x%llX [%s]\n", __func__, __LINE__, dev, off, r ? "Bad" : "OK");
  if (r == 0) return 0;
  COM_DBG("\n\n\n\n%s has a bad block at offset 0x%llX.\n\n\n\n\n", dev, off);
  return 1;
}

// Returns len, or -1 once every attempt has failed. A failed info request closes the descriptor;
// the other failures leave it open for the caller.
int BurnFlash(int* fd, const char* dev, uint32_t offset, int erase_len, int len, const void* buf) {
  if (!fd || !dev || !buf || len < 0) return -1;
  tMtdInfoUser info;
  if (MtdGetInfo(fd, dev, &info) != 0) {
    COM_CloseFd(fd);
    return -1;
  }
  const uint32_t part_size = info.size;
  // Checked before the erase, so an oversized write leaves the old contents in place.
  if (part_size < static_cast<uint32_t>(len)) {
    COM_DBG("[%s() %d] Error! Flash size is smaller than write size!\n", __func__, __LINE__);
    return -1;
  }
  tMtdEraseInfo erase;
  // A negative erase_len erases the whole partition from 0, while the data still goes to offset.
  erase.start = erase_len < 0 ? 0 : offset;
  erase.length = erase_len < 0 ? part_size : static_cast<uint32_t>(erase_len);
  int attempt = 0;
  bool ok = false;
  ssize_t written = 0;
  for (attempt = 0; attempt < kFlashAttempts && !ok; ++attempt) {
    COM_DBG("[%s() %d] (%d)Erase flash! (off, sz) = (0x%X, 0x%X)\n", __func__, __LINE__, attempt,
            static_cast<uint32_t>(erase.start), static_cast<uint32_t>(erase.length));
    // Each attempt erases again, because flash left partly written by a failed attempt must be
    // erased before it can be written anew.
    if (hal_ioctl(*fd, kMEMERASE, &erase) != 0) {
      COM_DBG("Erasing fails\n");
    } else {
      COM_DBG("[%s() %d] (%d)Erasing OK! write [0x%X]byte to flash\n", __func__, __LINE__, attempt, len);
      // Needed on each attempt, since a short write moves the file position.
      if (hal_lseek(*fd, offset, SEEK_SET) < 0) {
        COM_DBG("lseek() fails\n");
      } else if ((written = hal_write(*fd, buf, static_cast<size_t>(len))) != len) {
        COM_DBG("Burning fails!\n");
      } else {
        COM_DBG("[%s() %d] (%d)Buring OK! size = 0x%X\n", __func__, __LINE__, attempt, len);
        ok = true;
        // Leaves before the loop's increment and pause, so the attempt number logged below is that
        // of the successful try.
        break;
      }
    }
    CLK_SleepMs(kFlashPauseMs);
  }
  COM_PrintTimestamp(COM_FILE_TAG, __LINE__);
  COM_DBG("(%d)(fd, count) = (%d, 0x%X)\n", attempt, *fd, static_cast<unsigned>(written < 0 ? 0 : written));
  if (!ok) return -1;
  CLK_SleepMs(kFlashPauseMs);
  return len;
}

int BurnKernel(int image_fd) { return burn_image(image_fd, {"Kernel", kMtdKernelDev, kKernelMax, kKernelLastBlock}); }

int BurnRFS(int image_fd) { return burn_image(image_fd, {"RFS", kMtdRfsDev, kRfsMax, kRfsLastBlock}); }
