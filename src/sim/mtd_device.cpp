/*
 * Emulates four NAND partitions on top of plain files under the board's root. Reads, writes and
 * requests take one lock, bring the settings up to date with refresh_locked and, when they need
 * data, open the partition's file for that call alone. A Ctx holds the position of one open
 * descriptor, while State, shared by all of them, holds sizes, bad blocks and the count of armed
 * failures. A write can only turn ones into zeros and a new file is all zeros, so a block must be
 * erased before data can be stored in it.
 */
#include "sim/mtd_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "board/mtd_ioc.h"
#include "hal/hal.h"
#include "hal/hal_board.h"
#include "hal/root_path.h"
#include "sim/board.h"

namespace {

constexpr int kParts = 4;
constexpr uint32_t kDefaultSize[kParts] = {0x100000, 0x400000, 0x3000000, 8 * kMtdBlock};

struct State {
  std::mutex mu;
  // Starts at all ones so that the first refresh_locked finds a different generation and loads the
  // settings.
  uint64_t gen = ~0ULL;
  int fail_left = 0;
  std::set<uint32_t> bad[kParts];
  uint32_t size[kParts] = {};
};

// Never destroyed, so calls made while the process exits still find it.
State& state() {
  static State* s = new State;
  return *s;
}

// Settings are taken again whenever the board reloads them.
void refresh_locked(State& s) {
  const uint64_t gen = HAL_BoardGeneration();
  // Within one generation nothing is read again, which lets fail_left count down instead of being
  // armed anew on each call.
  if (s.gen == gen) return;
  s.gen = gen;
  s.fail_left = static_cast<int>(std::max(0L, SIM_SettingInt("mtd.fail_next", 0)));
  for (int n = 0; n < kParts; ++n) {
    const std::string pre = "mtd." + std::to_string(n);
    long sz = SIM_SettingInt(pre + ".size", kDefaultSize[n]);
    // A size that is not positive, not a whole number of blocks or above 1 GiB falls back to the
    // default.
    if (sz <= 0 || sz % kMtdBlock || sz > 0x40000000L) sz = kDefaultSize[n];
    s.size[n] = static_cast<uint32_t>(sz);
    s.bad[n].clear();
    std::stringstream in(SIM_Setting(pre + ".bad"));
    std::string item;
    while (std::getline(in, item, ',')) {
      // For an item of blanks only, the search returns npos and the minimum turns that into the
      // item's length, so the whole item is erased.
      item.erase(0, std::min(item.size(), item.find_first_not_of(' ')));
      while (!item.empty() && item.back() == ' ') item.pop_back();
      long b;
      // Block numbers from 0 to 65535 are taken; items that do not parse are skipped without an
      // error.
      if (SIM_ParseNumber(item, 0, 0xFFFF, &b)) s.bad[n].insert(static_cast<uint32_t>(b));
    }
  }
}

struct Ctx {
  int part;
  off_t pos = 0;
};

// Returns a descriptor the caller must close, or a negative value. The size matters only when the
// file is made: an existing file is not resized when the setting changes.
int file_fd(int part, uint32_t size) {
  const std::string path = SIM_MtdFile(part);
  int fd = ROOT_Open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) return fd;
  // The result is ignored because the directory may already exist; if it could not be made, the
  // open below fails.
  ROOT_Mkdir("/board", 0755);
  fd = ROOT_Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0 && ftruncate(fd, size) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Takes one of the armed failures; true when this erase or write must fail.
bool take_failure_locked(State& s) {
  if (s.fail_left <= 0) return false;
  --s.fail_left;
  return true;
}

bool touches_bad_locked(State& s, int part, uint64_t off, uint64_t len) {
  if (len == 0) return false;
  // Checks from the block of the first byte to that of the last. Two bytes at offset kMtdBlock - 1
  // touch blocks 0 and 1, while the -1 keeps a range ending on a boundary out of the next block.
  for (uint64_t b = off / kMtdBlock; b <= (off + len - 1) / kMtdBlock; ++b)
    if (s.bad[part].count(static_cast<uint32_t>(b))) return true;
  return false;
}

// The path must match one of the four names exactly. The Ctx made here belongs to the descriptor
// and is freed by mtd_close.
int mtd_open(void*, const char* path, int, int, void** ctx) {
  int part = -1;
  for (int n = 0; n < kParts; ++n)
    if (!strcmp(path, ("/dev/mtd" + std::to_string(n)).c_str())) part = n;
  if (part < 0) return -ENXIO;
  *ctx = new Ctx{part};
  return 0;
}

void mtd_close(void* ctx) { delete static_cast<Ctx*>(ctx); }

ssize_t mtd_read(void* ctx_in, void* buf, size_t len) {
  Ctx& c = *static_cast<Ctx*>(ctx_in);
  State& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  refresh_locked(s);
  const uint32_t size = s.size[c.part];
  if (c.pos >= static_cast<off_t>(size)) return 0;
  // A read across the end is shortened: with size 0x100000 and position 0xFFFF0, a request for 64
  // bytes gives 16.
  len = std::min<size_t>(len, size - static_cast<size_t>(c.pos));
  int fd = file_fd(c.part, size);
  if (fd < 0) return -EIO;
  ssize_t r = pread(fd, buf, len, c.pos);
  close(fd);
  if (r < 0) return -EIO;
  // A file cut short (truncate) reads as zeros to the partition's end.
  if (static_cast<size_t>(r) < len) memset(static_cast<uint8_t*>(buf) + r, 0, len - static_cast<size_t>(r));
  c.pos += static_cast<off_t>(len);
  return static_cast<ssize_t>(len);
}

ssize_t mtd_write(void* ctx_in, const void* buf, size_t len) {
  Ctx& c = *static_cast<Ctx*>(ctx_in);
  State& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  refresh_locked(s);
  const uint32_t size = s.size[c.part];
  // A write that would pass the end is refused whole, with nothing stored and no armed failure
  // used up.
  if (c.pos + static_cast<off_t>(len) > static_cast<off_t>(size)) return -ENOSPC;
  // The bad block test comes first, so a write that fails for that reason does not use up an armed
  // failure.
  if (touches_bad_locked(s, c.part, static_cast<uint64_t>(c.pos), len) || take_failure_locked(s)) return -EIO;
  int fd = file_fd(c.part, size);
  if (fd < 0) return -EIO;
  std::vector<uint8_t> old(len, 0);
  ssize_t r = pread(fd, old.data(), len, c.pos);
  if (r < 0) r = 0;
  const uint8_t* in = static_cast<const uint8_t*>(buf);
  // Old 0xF0 with new 0x3C stores 0x30. Bytes past the end of a shortened file count as zero,
  // matching mtd_read, and zero AND anything stays zero.
  for (size_t i = 0; i < len; ++i) old[i] = static_cast<uint8_t>(i < static_cast<size_t>(r) ? old[i] & in[i] : 0);
  ssize_t w = pwrite(fd, old.data(), len, c.pos);
  close(fd);
  if (w != static_cast<ssize_t>(len)) return -EIO;
  // The position moves only after a complete write; on an error it stays where it was.
  c.pos += static_cast<off_t>(len);
  return w;
}

int mtd_ioctl(void* ctx_in, unsigned long req, void* arg) {
  Ctx& c = *static_cast<Ctx*>(ctx_in);
  State& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  refresh_locked(s);
  const uint32_t size = s.size[c.part];
  if (!arg) return -EFAULT;
  switch (req) {
    case kHalReqLseek: {
      HalSeek* k = static_cast<HalSeek*>(arg);
      // An unknown whence also lands on the size here, but the next line rejects it before the
      // base is used.
      off_t base = k->whence == SEEK_SET ? 0 : k->whence == SEEK_CUR ? c.pos : static_cast<off_t>(size);
      if (k->whence != SEEK_SET && k->whence != SEEK_CUR && k->whence != SEEK_END) return -EINVAL;
      if (base + k->offset < 0) return -EINVAL;
      // Positions beyond the end are accepted; a read there gives 0 bytes and a write of any data
      // gives ENOSPC.
      k->result = c.pos = base + k->offset;
      return 0;
    }
    case kMEMGETINFO: {
      tMtdInfoUser info{};
      info.type = kMtdNandFlash;
      info.flags = 0x400;  // writeable
      info.size = size;
      info.erasesize = kMtdBlock;
      info.writesize = 2048;
      info.oobsize = 64;
      memcpy(arg, &info, sizeof(info));
      return 0;
    }
    case kMEMGETBADBLOCK: {
      tMtdBadBlockArg a;
      memcpy(&a, arg, sizeof(a));
      const uint64_t off = a.offset;
      if (off >= size) return -EINVAL;
      // The offset may lie anywhere in the block, as the division finds the block's number.
      return s.bad[c.part].count(static_cast<uint32_t>(off / kMtdBlock)) ? 1 : 0;
    }
    case kMEMERASE: {
      tMtdEraseInfo e;
      memcpy(&e, arg, sizeof(e));
      // Widened to 64 bits so that start + len cannot wrap around and slip past the size check.
      const uint64_t start = e.start, len = e.length;
      if (len == 0 || start % kMtdBlock || len % kMtdBlock || start + len > size) return -EINVAL;
      // The whole range is checked before the first block is filled, so one bad block leaves all
      // of them unchanged.
      if (touches_bad_locked(s, c.part, start, len) || take_failure_locked(s)) return -EIO;
      int fd = file_fd(c.part, size);
      if (fd < 0) return -EIO;
      std::vector<uint8_t> ff(kMtdBlock, 0xFF);
      bool ok = true;
      // Stops at the first failed write; blocks already filled stay erased.
      for (uint64_t o = start; o < start + len && ok; o += kMtdBlock)
        ok = pwrite(fd, ff.data(), ff.size(), static_cast<off_t>(o)) == static_cast<ssize_t>(ff.size());
      close(fd);
      return ok ? 0 : -EIO;
    }
    default:
      return -ENOTTY;
  }
}

// The slots after the name are open, ioctl, read, write, mmap and close; these partitions cannot
// be mapped.
const HalDeviceOps kMtdOps = {"mtd", mtd_open, mtd_ioctl, mtd_read, mtd_write, nullptr, mtd_close};

int cmd_mtd(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  if (args.size() == 3 && args[1] == "fail") {
    long n;
    if (!SIM_ParseNumber(args[2], 0, 1000000, &n)) {
      reply->push_back("ERR usage: mtd fail N");
      return -1;
    }
    // Called without the lock, since SIM_MtdFailNext takes it and the mutex is not recursive. "mtd
    // fail 0" disarms.
    SIM_MtdFailNext(static_cast<int>(n));
    reply->push_back("fail " + std::to_string(n));
    return 0;
  }
  if (args.size() != 1) {
    reply->push_back("ERR usage: mtd [fail N]");
    return -1;
  }
  State& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  refresh_locked(s);
  for (int n = 0; n < kParts; ++n) {
    std::string line = "/dev/mtd" + std::to_string(n) + " size " + std::to_string(s.size[n]) + " bad";
    for (uint32_t b : s.bad[n]) line += ' ' + std::to_string(b);
    reply->push_back(line);
  }
  reply->push_back("fail_next " + std::to_string(s.fail_left));
  return 0;
}

}  // namespace

std::string SIM_MtdFile(int n) { return "/board/mtd" + std::to_string(n) + ".bin"; }

uint32_t SIM_MtdSize(int n) {
  // 0 marks a partition number out of range, as a real partition is never empty.
  if (n < 0 || n >= kParts) return 0;
  State& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  refresh_locked(s);
  return s.size[n];
}

void SIM_MtdFailNext(int n) {
  State& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  // Refreshing first matters: a settings reload still pending would otherwise replace the count
  // set below at the next call.
  refresh_locked(s);
  s.fail_left = std::max(0, n);
}

int SIM_MtdFailsLeft() {
  State& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  refresh_locked(s);
  return s.fail_left;
}

int SIM_RegisterMtdDevices() {
  SIM_RegisterCommand("mtd", "flash partitions: mtd | mtd fail N (next N erases or writes fail)", cmd_mtd);
  // One registration covers all four paths; mtd_open tells them apart.
  return HAL_RegisterDevice("/dev/mtd[0-3]", &kMtdOps, nullptr);
}
