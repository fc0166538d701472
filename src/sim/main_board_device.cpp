/*
 * Answers the main board's ioctl requests and keeps a record of its I2C traffic. A request is
 * looked up in a small table first, then offered to the other main board requests, and last to the
 * core's. I2C transfers run one at a time under the bus lock: those to the EEPROM address go to a
 * file under the root, the rest to the simulated chips. The i2c console command works on the same
 * state to inject failures, hold writes back and read the trace. Open devices are listed under a
 * lock of their own for input events.
 */
#include "sim/main_board_device.h"
#include "sim/mem_window.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "board/main_board_requests.h"
#include "common/debug_print.h"
#include "hal/root_path.h"
#include "hal/hal.h"
#include "sim/board.h"
#include "sim/i2c_chips.h"

const char* const kSimEepromPath = "/board/eeprom.bin";

namespace {

constexpr size_t kTraceMax = 4096;

struct MainBoard {
  std::mutex bus;  // one transfer at a time, as on the I2C bus
  std::condition_variable release;
  bool hold = false;
  // Writers now waiting in wait_release_locked.
  int held = 0;
  int fail_next = 0;
  std::deque<SimI2CTransfer> trace;
  std::string eeprom_path;  // resolved path of the open file
  int eeprom_fd = -1;
};

MainBoard& mb() {
  static MainBoard* m = new MainBoard;  // never destroyed: the hal may call in at exit
  return *m;
}

// The EEPROM file of the current root, created blank on first use. The root
// can change between tests, so the descriptor follows the resolved path.
int eeprom_fd_locked(MainBoard& m) {
  std::string path = ROOT_Path(kSimEepromPath);
  if (m.eeprom_fd >= 0 && path == m.eeprom_path) return m.eeprom_fd;
  if (m.eeprom_fd >= 0) close(m.eeprom_fd);
  m.eeprom_fd = -1;
  ROOT_Mkdir("/board", 0755);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    COM_DBG("open(%s) failed: %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  struct stat st;
  // Only the missing tail is filled: a file of 100 bytes keeps them and gets kSimEepromSize - 100
  // bytes of 0xFF from offset 100.
  if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < kSimEepromSize) {
    // A blank part reads all ones.
    size_t have = static_cast<size_t>(st.st_size);
    std::string blank(kSimEepromSize - have, '\xFF');
    if (pwrite(fd, blank.data(), blank.size(), static_cast<off_t>(have)) !=
        static_cast<ssize_t>(blank.size())) {
      COM_DBG("pwrite(%s) failed: %s\n", path.c_str(), strerror(errno));
      close(fd);
      return -1;
    }
  }
  // Stored only once the file has its full size, so after a failure the next transfer opens and
  // fills it again.
  m.eeprom_fd = fd;
  m.eeprom_path = path;
  return fd;
}

// The caller holds the bus lock. Without a page the entry's data stays zero, and at kTraceMax
// entries the oldest makes way.
void note_locked(MainBoard& m, char kind, const tI2CRequest& rq, bool ok, const uint8_t* page) {
  SimI2CTransfer t{};
  t.kind = kind;
  t.addr = rq.addr;
  t.reg = rq.reg;
  t.ok = ok;
  if (page) memcpy(t.data, page, kEepromPageSize);
  if (m.trace.size() >= kTraceMax) m.trace.pop_front();
  m.trace.push_back(t);
}

// Common checks of one transfer: injected failure, address present, range.
int begin_transfer_locked(MainBoard& m, const tI2CRequest& rq, uint32_t len) {
  // Comes before the address is looked at, so a failure is used up by whichever transfer is next,
  // to the EEPROM or to a chip.
  if (m.fail_next > 0) {
    --m.fail_next;
    return -EIO;
  }
  if (rq.addr != kI2CEepromAddr) return 0;  // the chip answers for itself
  // Summed in 64 bits: in 32 bits, register 0xFFFFFFFF plus length 1 would wrap to 0 and pass the
  // check.
  if (static_cast<uint64_t>(uint32_t(rq.reg)) + len > kSimEepromSize) return -EINVAL;
  return 0;
}

// Waiting gives up the bus lock, so reads and console commands go on while writes are held. The
// lock is taken again before the count drops.
void wait_release_locked(MainBoard& m, std::unique_lock<std::mutex>& lk) {
  ++m.held;
  m.release.wait(lk, [&] { return !m.hold; });
  --m.held;
}

// Reads ignore the hold. A transfer that fails the common checks skips both chip and file but is
// still traced as failed.
int i2c_read(void* arg) {
  auto* rq = static_cast<tI2CRequest*>(arg);
  MainBoard& m = mb();
  std::lock_guard<std::mutex> lk(m.bus);
  int rc = begin_transfer_locked(m, *rq, 1);
  if (rc == 0 && rq->addr != kI2CEepromAddr) {
    uint8_t b = 0xFF;
    rc = SIM_I2CChipRead(rq->addr, rq->reg, &b);
    // A failed chip read leaves the caller's data byte as it was.
    if (rc == 0) rq->data = b;
    note_locked(m, 'r', *rq, rc == 0, nullptr);
    return rc;
  }
  int fd = rc == 0 ? eeprom_fd_locked(m) : -1;
  if (rc == 0 && fd < 0) rc = -EIO;
  if (rc == 0) {
    uint8_t b = 0xFF;
    if (pread(fd, &b, 1, uint32_t(rq->reg)) != 1) rc = -EIO;
    rq->data = b;
  }
  note_locked(m, 'r', *rq, rc == 0, nullptr);
  return rc;
}

int write_through(MainBoard& m, std::unique_lock<std::mutex>& lk, char kind,
                  const tI2CRequest& rq, const uint8_t* data, uint32_t len) {
  // The hold comes before the checks, so a failure injected while a write is held can still strike
  // that write.
  if (m.hold) wait_release_locked(m, lk);
  int rc = begin_transfer_locked(m, rq, len);
  if (rc == 0 && rq.addr != kI2CEepromAddr) {
    // Only the EEPROM takes pages.
    rc = kind == 'w' ? SIM_I2CChipWrite(rq.addr, rq.reg, data[0]) : -ENXIO;
    note_locked(m, kind, rq, rc == 0, nullptr);
    return rc;
  }
  int fd = rc == 0 ? eeprom_fd_locked(m) : -1;
  if (rc == 0 && fd < 0) rc = -EIO;
  // A short write counts as a failure too.
  if (rc == 0 && pwrite(fd, data, len, uint32_t(rq.reg)) != static_cast<ssize_t>(len)) rc = -EIO;
  // The page is kept in the trace even when its write failed, so the trace shows what was
  // attempted.
  note_locked(m, kind, rq, rc == 0, kind == 'p' ? data : nullptr);
  return rc;
}

int i2c_write(void* arg) {
  auto* rq = static_cast<tI2CRequest*>(arg);
  MainBoard& m = mb();
  // A unique_lock, since a held write has to let go of the bus while it waits.
  std::unique_lock<std::mutex> lk(m.bus);
  return write_through(m, lk, 'w', *rq, &rq->data, 1);
}

int i2c_page_write(void* arg) {
  auto* rq = static_cast<tI2CPageRequest*>(arg);
  MainBoard& m = mb();
  std::unique_lock<std::mutex> lk(m.bus);
  // Refused ahead of the hold and the common checks, so an unaligned page neither uses up an
  // injected failure nor appears in the trace.
  if (rq->hdr.addr == kI2CEepromAddr && uint32_t(rq->hdr.reg) % kEepromPageSize != 0)
    return -EINVAL;  // the part wraps inside a page; the driver refuses unaligned pages
  return write_through(m, lk, 'p', rq->hdr, rq->data, kEepromPageSize);
}

// The unit as the board settings describe it.
int unit_facts(void* arg) {
  auto* f = static_cast<HalUnitFacts*>(arg);
  f->channels = static_cast<int>(SIM_SettingInt("board.channels", 16));
  f->model_id = static_cast<unsigned>(SIM_SettingInt("board.model_id", 0x20));
  // Any setting other than "pal" counts as NTSC.
  f->vstd = SIM_Setting("board.vstd", "ntsc") == "pal" ? 1 : 0;
  f->dsp_boards = static_cast<int>(SIM_SettingInt("dsp.boards", 0));
  return 0;
}

// Later board requests (alarms, clock, watchdog, key map, halt/reboot ...)
// are further rows.
struct Request {
  uint32_t word;
  int (*fn)(void* arg);  // 0 or -errno
};
constexpr Request kRequests[] = {
    {kHX320_I2C_READ, i2c_read},
    {kHX320_I2C_WRITE, i2c_write},
    {kHX320_I2C_PAGE_WRITE, i2c_page_write},
    {static_cast<uint32_t>(kHalReqUnitFacts), unit_facts},
};

int dev_ioctl(void*, unsigned long request, void* arg) {
  for (const Request& r : kRequests) {
    if (r.word != request) continue;
    // A null argument is refused only for requests whose word carries a size.
    if (HX320_RequestSize(r.word) != 0 && !arg) return -EFAULT;
    return r.fn(arg);
  }
  int rc = 0;
  if (SIM_MainBoardRequest(request, arg, &rc)) return rc;
  return SIM_CoreBoardRequest(request, arg);  // the core's rows; -ENOTTY for any other word
}

// Each open's device end, for the input events.
std::mutex g_peers_mu;
// Guarded apart from the bus, so an event can be raised while a transfer is under way.
std::vector<int> g_peers;

// The descriptor itself is stored in the context pointer, so there is nothing to allocate, and
// dev_close gets it back from there.
int dev_open(void*, const char*, int, int peer_fd, void** ctx) {
  std::lock_guard<std::mutex> lk(g_peers_mu);
  g_peers.push_back(peer_fd);
  *ctx = reinterpret_cast<void*>(static_cast<intptr_t>(peer_fd));
  return 0;
}

void dev_close(void* ctx) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(ctx));
  std::lock_guard<std::mutex> lk(g_peers_mu);
  // Taken out under the same lock the sender holds, so no event goes to this descriptor once
  // dev_close has returned.
  g_peers.erase(std::remove(g_peers.begin(), g_peers.end(), fd), g_peers.end());
}

const HalDeviceOps kMainBoardOps = {"hx320_main", dev_open, dev_ioctl, nullptr, nullptr, nullptr,
                                    dev_close};

int cmd_i2c(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  const std::string sub = args.size() > 1 ? args[1] : "";
  long n = 0;
  if (sub == "fail" && args.size() == 3 && SIM_ParseNumber(args[2], 0, INT_MAX, &n)) {
    SIM_I2CFailNext(static_cast<int>(n));
  } else if (sub == "hold" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
    SIM_I2CHoldWrites(args[2] == "on");
  } else if (sub == "held") {
    reply->push_back(std::to_string(SIM_I2CHeldWrites()));
  } else if (sub == "trace") {
    for (const SimI2CTransfer& t : SIM_I2CTrace()) {
      char line[64];
      snprintf(line, sizeof(line), "%c 0x%02X %u %s", t.kind, t.addr, t.reg, t.ok ? "ok" : "fail");
      reply->push_back(line);
    }
  } else if (sub == "clear") {
    SIM_I2CClearTrace();
  } else {
    int rc = 0;
    // Any other word is offered to the chips' own commands; the usage line appears only when they
    // do not take it either.
    if (SIM_I2CChipsCommand(args, reply, &rc)) return rc;
    reply->push_back(std::string("ERR usage: i2c fail N | hold on|off | held | trace | clear | ") +
                     kSimI2CChipsUsage);
    return -1;
  }
  return 0;
}

}  // namespace

// Sending never blocks: if a peer's buffer is full the byte is dropped, and a closed peer raises
// no SIGPIPE.
void SIM_MainBoardRaiseEvent() {
  std::lock_guard<std::mutex> lk(g_peers_mu);
  // One byte is enough: a reader that has not drained yet is still woken.
  for (int fd : g_peers) (void)send(fd, "e", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

int SIM_RegisterMainBoardDevice() {
  SIM_RegisterCommand("i2c", "I2C bus: fail N | hold on|off | held | trace | clear, and the chips",
                      cmd_i2c);
  // The chips are reset before the device is registered, so no request through it can come ahead
  // of the reset.
  SIM_I2CChipsReset();
  SIM_RegisterMainRequestCommand();
  return HAL_RegisterDevice(kMainBoardDevice, &kMainBoardOps, nullptr);
}

void SIM_I2CFailNext(int n) {
  MainBoard& m = mb();
  std::lock_guard<std::mutex> lk(m.bus);
  // Replaces the count rather than adding to it; zero or less cancels what is pending.
  m.fail_next = n > 0 ? n : 0;
}

void SIM_I2CHoldWrites(bool hold) {
  MainBoard& m = mb();
  {
    std::lock_guard<std::mutex> lk(m.bus);
    // Changed under the bus lock, so a writer cannot miss the change between testing the flag and
    // going to sleep.
    m.hold = hold;
  }
  m.release.notify_all();
}

int SIM_I2CHeldWrites() {
  MainBoard& m = mb();
  std::lock_guard<std::mutex> lk(m.bus);
  return m.held;
}

std::vector<SimI2CTransfer> SIM_I2CTrace() {
  MainBoard& m = mb();
  std::lock_guard<std::mutex> lk(m.bus);
  // A copy, oldest first, which later transfers do not alter.
  return {m.trace.begin(), m.trace.end()};
}

void SIM_I2CClearTrace() {
  MainBoard& m = mb();
  std::lock_guard<std::mutex> lk(m.bus);
  // Only the trace is emptied; a hold and pending failures stay in force.
  m.trace.clear();
}
