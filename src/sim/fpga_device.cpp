/*
 * Serves byte accesses to a mapped window from an in-memory register model. window_write keeps the
 * block and offset selects; the data port then goes through read_data_locked and write_reg_locked,
 * the read port through read_port_locked. All registers, keys, logs and watchdog fields sit in one
 * Fpga object under one mutex, and helpers ending in _locked expect the caller to hold it. The
 * state loads from the settings and the state file on first use or by SIM_FpgaReset. The SIM_
 * setters that change an input, key or dial raise a main board event under that mutex, while a
 * detached thread sleeps on it until the watchdog deadline.
 */
#include "sim/fpga_device.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "board/fpga.h"
#include "common/clock.h"
#include "common/power.h"
#include "hal/hal_board.h"
#include "hal/hal_window.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/main_board_device.h"
#include "sim/spi_flash.h"

const char* const kSimFpgaStatePath = "/board/fpga_state";

namespace {

// Kept outside Fpga, so a reset leaves it as set; atomic because its setter does not take the
// mutex.
std::atomic<bool> g_bites_journal_only{false};

constexpr int kRegStatus = 16, kReg17 = 17, kRegWdCtl = 19, kRegWdArm = 20, kRegWdTime = 21;

// Up scans after a press before the next one starts: more than the reader's
// three-read debounce, so the reader sees every press let go.
constexpr int kReleaseScans = 5;
// A press that comes while this many wait is dropped.
constexpr size_t kMaxWaitingPresses = 64;

// A panel press: the key is down for a number of key scans.
struct Press {
  // r indexes Fpga::keys (register minus 0x30); scans 0 means no press is down.
  int r = 0, bit = 0, scans = 0;
};

struct Fpga {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  // Signalled when the watchdog goes on or off, when its time-out is written, and at a reset.
  pthread_cond_t wd_cv = PTHREAD_COND_INITIALIZER;
  bool loaded = false;
  // Bytes as written through the data port; LED writes to 0x30-0x33 of block 0 go to leds instead
  // and never land here.
  uint8_t regs[256][256] = {};
  uint8_t block = 0, offset = 0;
  // Threads that last wrote each select. 0 matches no thread, so an access before both selects are
  // made counts as foreign.
  pid_t block_by = 0, offset_by = 0;
  uint8_t inputs[256] = {};  // block 0 read-port inputs
  uint8_t keys[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // 0x30-0x34, 0 = pressed
  // Presses come one after another, as a hand gives them: one that comes
  // while another is down, or before the reader saw it up, waits its turn,
  // so quick presses neither merge nor overlap.
  Press press;               // the key down now; press.scans = scans left
  // Not cleared by a reset: waiters compare against a running total.
  uint64_t key_scans = 0;    // reads of register 0x30: the key reader's scans
  pthread_cond_t scan_cv = PTHREAD_COND_INITIALIZER;  // signalled at each scan
  int gap_left = 0;          // up scans before the next press may start
  std::deque<Press> waiting;
  uint8_t leds[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  int dial = 0;
  int dial_pending = 0;
  uint8_t flash_access = 0;
  std::vector<uint8_t> flash_access_log;
  // register 16
  bool bit5 = false, bit6 = true;
  // watchdog
  bool wd_on = false;
  // Set while the last write to register 20 was 0x55; writes to other registers do not disturb it.
  bool wd_armed55 = false;
  int64_t wd_last_arm_ns = 0;
  uint64_t wd_rearms = 0, wd_bites = 0;
  // The process the watchdog thread was started in; a different pid means this process has none
  // yet.
  pid_t wd_thread_pid = 0;
  // identity registers, read again when the board's settings change
  uint64_t ident_gen = ~uint64_t{0};
  // Registers 0-4 in order; index 3 is the board revision that gates blocks 0xC0-0xCF.
  uint8_t ident[5] = {};
  bool status_bit2 = false;
  // video system in effect (register 15) and reads left until it follows
  uint8_t vsys = 1;
  // vsys_reads is the set number of reads, vsys_left what remains of it for the change under way.
  int vsys_reads = 0, vsys_left = 0;
  // glyph bitmaps of monitors 0 and 1; channel data blocks pinned by a test
  uint8_t glyphs[2][256][32] = {};
  bool ch_data_pinned[32] = {};
  // trace and line log
  std::vector<SimFpgaAccess> trace;  // ring of kSimFpgaTraceKeep
  // The oldest entry once the ring is full; stays 0 while it still fills.
  size_t trace_next = 0;
  uint64_t accesses = 0;
  uint64_t flagged = 0;
  std::vector<SimLineEvent> line;
};

Fpga& fpga() {
  static Fpga* f = new Fpga;  // never destroyed: the watchdog thread outlives statics
  return *f;
}

pid_t this_tid() {
  static thread_local pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  return tid;
}

// getpid() is a system call, and the watchdog is re-armed many times a
// second: the pid is kept, and forgotten in a forked child.
std::atomic<pid_t> g_pid{0};
pid_t this_pid() {
  static const int hooked = pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); });
  (void)hooked;
  // Relaxed order is enough: threads that race here store the same pid, and no other data depends
  // on it.
  pid_t p = g_pid.load(std::memory_order_relaxed);
  if (p == 0) g_pid.store(p = getpid(), std::memory_order_relaxed);
  return p;
}

// Holds the mutex for one scope. The mutex is not recursive, so code under a Lock must call the
// _locked helpers and not another SIM_Fpga function that locks, or it waits for itself.
struct Lock {
  explicit Lock(Fpga& f) : f_(f) { pthread_mutex_lock(&f_.mu); }
  ~Lock() { pthread_mutex_unlock(&f_.mu); }
  Fpga& f_;
};

// --- kept state ------------------------------------------------------------

void read_state(bool* bit5, bool* wd_reset) {
  *bit5 = *wd_reset = false;
  // Without a root directory or a state file both flags stay false, as after a clean first start.
  FILE* fp = ROOT_Dir().empty() ? nullptr : ROOT_Fopen(kSimFpgaStatePath, "r");
  if (!fp) return;
  char key[32];
  int v;
  // The newline at the end of the format skips the line end, so the next key starts at its first
  // letter; 31 characters plus the terminator fill key.
  while (fscanf(fp, "%31[^=]=%d\n", key, &v) == 2) {
    if (!strcmp(key, "bit5")) *bit5 = v != 0;
    if (!strcmp(key, "wd_reset")) *wd_reset = v != 0;
  }
  fclose(fp);
}

// Rewrites the whole file, so a caller that changes one flag first reads the other and passes it
// back. Without a root directory nothing is kept.
void write_state(bool bit5, bool wd_reset) {
  if (ROOT_Dir().empty()) return;
  ROOT_Mkdir("/board", 0755);
  FILE* fp = ROOT_Fopen(kSimFpgaStatePath, "w");
  if (!fp) return;
  fprintf(fp, "bit5=%d\nwd_reset=%d\n", bit5 ? 1 : 0, wd_reset ? 1 : 0);
  fclose(fp);
}

// Clamped to what the one-byte register can hold: 300 becomes 255, -5 becomes 0.
int wd_timeout_setting() {
  const long t = SIM_SettingInt("fpga.wd_timeout", 60);
  return t < 0 ? 0 : (t > 255 ? 255 : static_cast<int>(t));
}

// Keys are active low, so a press clears its bit: bit 3 turns 0xFF into 0xF7.
void start_press_locked(Fpga& f, const Press& p) {
  f.press = p;
  f.keys[p.r] &= static_cast<uint8_t>(~(1u << p.bit));
}

// One key scan: the press runs out and lets its key up; after the up scans
// the next waiting press starts.
void scan_presses_locked(Fpga& f) {
  // Called after the value of 0x30 was taken. A 3-scan press of a key in that register is down for
  // reads 1 to 3; the third call lets it up, reads 4 to 8 see it up, and the next waiting press
  // shows from read 9.
  if (f.press.scans > 0) {
    if (--f.press.scans == 0) {
      f.keys[f.press.r] |= static_cast<uint8_t>(1u << f.press.bit);
      f.gap_left = kReleaseScans;
    }
    return;
  }
  // The scan that takes the gap to 0 falls through and starts the next press itself; waiting for
  // another scan would add a sixth up read.
  if (f.gap_left > 0 && --f.gap_left > 0) return;
  if (!f.waiting.empty()) {
    start_press_locked(f, f.waiting.front());
    f.waiting.pop_front();
  }
}

// Power-up state; the first start after a watchdog reset reads bit 6 clear.
void load_locked(Fpga& f) {
  // key_scans and wd_thread_pid are left out on purpose of this reload: scan waiters need a total
  // that does not go back, and the running watchdog thread must not be started twice.
  memset(f.regs, 0, sizeof(f.regs));
  memset(f.inputs, 0, sizeof(f.inputs));
  memset(f.keys, 0xFF, sizeof(f.keys));
  f.press = Press{};
  f.gap_left = 0;
  f.waiting.clear();
  memset(f.leds, 0xFF, sizeof(f.leds));
  f.block = f.offset = 0;
  f.block_by = f.offset_by = 0;
  f.dial = f.dial_pending = 0;
  f.flash_access = 0;
  f.flash_access_log.clear();
  bool wd_reset;
  read_state(&f.bit5, &wd_reset);
  f.bit6 = !wd_reset;
  // The mark is used up here, so bit 6 reads clear for one start and set again on the next.
  if (wd_reset) write_state(f.bit5, false);
  const std::string vstd = SIM_Setting("board.vstd", "ntsc");
  f.regs[0][kRegStatus] = vstd == "pal" ? 0 : 1;
  f.vsys_reads = static_cast<int>(SIM_SettingInt("fpga.vsys_reads", 0));
  f.vsys_left = f.vsys_reads;
  // With a read count set, register 15 starts on the other system, as if the change to the
  // configured one were still settling; with -1 it stays there.
  f.vsys = f.vsys_reads == 0 ? f.regs[0][kRegStatus] : !f.regs[0][kRegStatus];
  memset(f.glyphs, 0, sizeof(f.glyphs));
  memset(f.ch_data_pinned, 0, sizeof(f.ch_data_pinned));
  f.regs[0][kRegWdTime] = static_cast<uint8_t>(wd_timeout_setting());
  f.wd_on = f.wd_armed55 = false;
  f.wd_rearms = f.wd_bites = 0;
  // No generation read yet, so the next ident_locked fetches the settings again.
  f.ident_gen = ~uint64_t{0};
  f.trace.clear();
  f.trace_next = 0;
  f.accesses = f.flagged = 0;
  f.line.clear();
  f.loaded = true;
}

// Loads the power-up state on first use, so entry points that call this work without an earlier
// SIM_FpgaReset.
void ensure_locked(Fpga& f) {
  if (!f.loaded) load_locked(f);
}

void ident_locked(Fpga& f) {
  const uint64_t gen = HAL_BoardGeneration();
  // Settings are looked up only when the board generation moved; otherwise the cached bytes serve
  // the read.
  if (f.ident_gen == gen) return;
  static const char* const kKeys[5] = {"board.hw_reg0", "board.model_id", "board.hw_id", "board.rev",
                                       "board.hw_reg4"};
  for (int i = 0; i < 5; ++i)
    f.ident[i] = static_cast<uint8_t>(SIM_SettingInt(kKeys[i], i == 1 ? 0x20 : 0));
  f.status_bit2 = SIM_SettingInt("fpga.status_bit2", 0) != 0;
  f.ident_gen = gen;
}

// Appends until the ring is full, then overwrites the oldest entry. The two counters go on past
// what the ring keeps.
void trace_locked(Fpga& f, char port, bool write, uint8_t v, bool flagged) {
  SimFpgaAccess a{this_tid(), port, write, v, flagged};
  ++f.accesses;
  if (flagged) ++f.flagged;
  if (f.trace.size() < kSimFpgaTraceKeep) {
    f.trace.push_back(a);
  } else {
    f.trace[f.trace_next] = a;
    f.trace_next = (f.trace_next + 1) % kSimFpgaTraceKeep;
  }
}

// --- watchdog ----------------------------------------------------------------

int64_t wd_deadline_locked(const Fpga& f) {
  // Counts from the last arm with the time-out as it is now. Armed at 10 s with 60 the deadline is
  // 70 s; writing 20 at 40 s moves it back to 30 s, which has passed, so the bite follows at once.
  return f.wd_last_arm_ns + static_cast<int64_t>(f.regs[0][kRegWdTime]) * 1'000'000'000;
}

// Holds the mutex except inside the waits. Each wake goes back to the top and looks at wd_on and
// the deadline afresh, since either may have changed during the wait.
void wd_thread() {
  Fpga& f = fpga();
  pthread_mutex_lock(&f.mu);
  for (;;) {
    if (!f.wd_on) {
      CLK_CondWaitMs(&f.wd_cv, &f.mu, 1000);
      continue;
    }
    const int64_t deadline = wd_deadline_locked(f);
    if (CLK_MonoNs() < deadline) {
      const struct timespec ts = CLK_NsToTs(deadline);
      CLK_CondTimedWait(&f.wd_cv, &f.mu, &ts, CLOCK_MONOTONIC);
      continue;
    }
    ++f.wd_bites;
    // Read under the mutex along with the deadline, so the journal names the time-out that ran
    // out.
    const int timeout = f.regs[0][kRegWdTime];
    SIM_Journal("fpga", "watchdog bite after %d s without a re-arm", timeout);
    if (g_bites_journal_only || SIM_Setting("fpga.wd_bite", "reboot") == "journal") {
      // Switched off in the flag and in register 19 alike, so the register reads back as off and a
      // later arm counts as a new start that wakes this thread.
      f.wd_on = false;
      f.regs[0][kRegWdCtl] &= ~1;
      continue;
    }
    // Kept before the reboot, since the next start learns from the file that it must read bit 6
    // clear.
    write_state(f.bit5, true);
    // Let go first: anything the reboot path runs that touches the window would otherwise wait on
    // this mutex.
    pthread_mutex_unlock(&f.mu);
    PWR_Reboot("fpga watchdog");
  }
}

void wd_arm_locked(Fpga& f) {
  const bool was_on = f.wd_on;
  f.wd_on = true;
  f.wd_last_arm_ns = CLK_MonoNs();
  // A forked child starts with no watchdog thread of its own.
  if (f.wd_thread_pid != this_pid()) {
    // Set under the mutex before the thread starts, so the next arm sees it and starts no second
    // one. The new thread blocks on the mutex until the caller lets go.
    f.wd_thread_pid = this_pid();
    std::thread(wd_thread).detach();
  }
  // A re-arm only moves the deadline later, and the thread looks again when
  // the old one passes: waking it on every kick would cost the kicker (the
  // record thread) a wake and a lock hand-off every 31 frames.
  if (!was_on) pthread_cond_broadcast(&f.wd_cv);
}

// --- registers -----------------------------------------------------------------

void note_line_locked(Fpga& f, char kind, bool transmit, int target, std::vector<uint8_t> bytes) {
  // Stamped under the mutex, so the order of the log is the order of the register writes.
  f.line.push_back({CLK_MonoNs(), kind, transmit, target, std::move(bytes)});
}

void write_reg_locked(Fpga& f, int b, int o, uint8_t v) {
  // Kept for the status and direction registers, which act on changed bits rather than on the
  // value alone.
  const uint8_t old = f.regs[b][o];
  if (b == 0 && o >= 0x30 && o <= 0x33) {
    f.leds[o - 0x30] = v;
    return;
  }
  f.regs[b][o] = v;
  // The glyph code must be in register 0 of the next block before the bitmap rows come. With 0x41
  // in block 0x21, offsets 0-31 of block 0x20 fill glyphs[0][0x41]; blocks 0x40 and 0x41 do the
  // same for monitor 1.
  if ((b == 0x20 || b == 0x40) && o < 32) f.glyphs[b == 0x40][f.regs[b + 1][0]][o] = v;
  // The control byte gives the length by bit 5 and the target by its low four bits: 0x32 means 8
  // bytes for target 2, logged when offset 7 is written. The whole frame is copied then, so the
  // earlier bytes must already be in place.
  if (b == 0x51 && (f.regs[0x50][0] & 0x10)) {
    const int n = (f.regs[0x50][0] & 0x20) ? 8 : 4;
    if (o == n - 1)
      note_line_locked(f, 'p', false, f.regs[0x50][0] & 0x0F,
                       std::vector<uint8_t>(&f.regs[0x51][0], &f.regs[0x51][0] + n));
  }
  if (b != 0) return;
  switch (o) {
    case kRegStatus: {
      if ((old ^ v) & 1) {
        // The system asked before stays in effect until the new one settles.
        f.vsys_left = f.vsys_reads;
        // With a count of 2 and a change from 1 to 0, the first read of register 15 still gives 1
        // and the second gives 0.
        f.vsys = f.vsys_reads == 0 ? (v & 1) : (old & 1);
      }
      const bool bit5 = v & 0x20;
      if (bit5 != f.bit5) {
        f.bit5 = bit5;
        bool bit5_kept, wd_reset;
        // Only bit 5 changes here; the reset mark is read back so the rewrite does not lose it.
        read_state(&bit5_kept, &wd_reset);
        write_state(bit5, wd_reset);
      }
      break;
    }
    case kReg17:
      if ((old ^ v) & 0x08) note_line_locked(f, 'd', v & 0x08, 0, {});
      break;
    case kRegWdCtl:
      if (v & 1) {
        // Writing 1 while it is already on does not move the deadline; only the register 20 pair
        // does that.
        if (!f.wd_on) wd_arm_locked(f);
      } else {
        f.wd_on = false;
        pthread_cond_broadcast(&f.wd_cv);
      }
      break;
    case kRegWdArm:
      if (v == 0x55) {
        f.wd_armed55 = true;
        break;
      }
      // 0x55, 0x55, 0xAA re-arms; 0x55, 0x00, 0xAA does not. The flag is dropped after each pair,
      // so the next re-arm needs its own 0x55.
      if (v == 0xAA && f.wd_armed55) {
        ++f.wd_rearms;
        f.regs[0][kRegWdCtl] |= 1;
        wd_arm_locked(f);
      }
      f.wd_armed55 = false;
      break;
    case kRegWdTime:
      // The thread may be asleep until a later deadline than the new time-out gives, so it has to
      // look again.
      pthread_cond_broadcast(&f.wd_cv);
      break;
    default:
      break;
  }
}

// Register 15 after one more read.
uint8_t vsys_read_locked(Fpga& f) {
  // A negative count fails the test for more than 0, so the system in effect never follows.
  const uint8_t want = f.regs[0][kRegStatus] & 1;
  if (f.vsys != want && f.vsys_reads > 0 && --f.vsys_left <= 0) f.vsys = want;
  return f.vsys;
}

uint8_t read_data_locked(Fpga& f, int b, int o) {
  if (b >= 0xC0 && b <= 0xCF) {
    ident_locked(f);
    // The stored bytes stay in regs below that revision; only the data port hides them.
    return f.ident[3] < 245 ? 0 : f.regs[b][o];
  }
  if (b != 0) return f.regs[b][o];
  if (o <= 4) {
    ident_locked(f);
    return f.ident[o];
  }
  switch (o) {
    case 15:
      return vsys_read_locked(f);
    case kRegStatus:
      ident_locked(f);
      // Bits 2, 5 and 6 (mask 0x64) come from the model, not from the written byte: a stored 0x01
      // with bits 5 and 6 set reads 0x61.
      return static_cast<uint8_t>((f.regs[0][kRegStatus] & ~0x64) | (f.status_bit2 ? 0x04 : 0) |
                                  (f.bit5 ? 0x20 : 0) | (f.bit6 ? 0x40 : 0));
    case 0x30: {
      // The key reader reads 0x30 once per scan: a press lasts a number of scans.
      const uint8_t v = f.keys[0];
      ++f.key_scans;
      pthread_cond_broadcast(&f.scan_cv);
      scan_presses_locked(f);
      // Up scans still to come: a reader whose keys are at rest would take
      // them a second apart, so it is asked for each at once, as a key
      // change would.
      if (f.press.scans == 0 && (f.gap_left > 0 || !f.waiting.empty())) SIM_MainBoardRaiseEvent();
      return v;
    }
    case 0x31:
    case 0x32:
    case 0x33:
      return f.keys[o - 0x30];
    case 0x34:
      // Bits 4-7 read as up whatever the key state holds.
      return f.keys[4] | 0xF0;
    case 0x35:
      if (f.dial_pending != 0) {
        const int step = f.dial_pending > 0 ? 1 : -1;
        // Adding 128 keeps a step back from 0 in range: (0 - 1 + 128) % 128 is 127, which reads as
        // 254 after the shift.
        f.dial = (f.dial + step + 128) % 128;
        f.dial_pending -= step;
      }
      return static_cast<uint8_t>(f.dial << 1);
    default:
      return f.regs[0][o];
  }
}

uint8_t read_port_locked(Fpga& f, int b, int o) {
  if (b != 0) return f.regs[b][o];
  switch (o) {
    case 0x21:
    case 0x22:
    case 0x26:
    case 0x27:
    case 0x40:
    case 0x41:
      return f.inputs[o];
    case 0x29:
      // Bit 7 is the input; the other seven bits read back as written.
      return static_cast<uint8_t>((f.regs[0][0x29] & 0x7F) | (f.inputs[0x29] & 0x80));
    default:
      return f.regs[0][o];
  }
}

// True when either select was last written by another thread, which means the caller's access may
// land on a register it did not choose.
bool foreign_select(const Fpga& f) {
  const pid_t me = this_tid();
  return f.block_by != me || f.offset_by != me;
}

uint32_t window_read(void*, size_t off, int) {
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  uint8_t v = 0xFF;
  switch (off) {
    case kFpgaPortData: {
      const bool bad = foreign_select(f);
      // The read itself can advance the dial, a press or register 15, so it is done once and the
      // same value is traced and returned.
      v = read_data_locked(f, f.block, f.offset);
      trace_locked(f, 'd', false, v, bad);
      break;
    }
    case kFpgaPortRead: {
      const bool bad = foreign_select(f);
      v = read_port_locked(f, f.block, f.offset);
      trace_locked(f, 'r', false, v, bad);
      break;
    }
    case kFpgaPortFlashAccess:
      v = f.flash_access;
      trace_locked(f, 'f', false, v, false);
      break;
    default:
      break;
  }
  return v;
}

void window_write(void*, size_t off, uint32_t value, int) {
  Fpga& f = fpga();
  const uint8_t v = static_cast<uint8_t>(value);
  // Carries the byte out of the locked scope; the other ports return inside it and so never reach
  // the flash call.
  uint8_t access = 0;
  {
    Lock lk(f);
    ensure_locked(f);
    switch (off) {
      case kFpgaPortBlock:
        f.block = v;
        f.block_by = this_tid();
        trace_locked(f, 'b', true, v, false);
        return;
      case kFpgaPortOffset:
        f.offset = v;
        f.offset_by = this_tid();
        trace_locked(f, 'o', true, v, false);
        return;
      case kFpgaPortData: {
        const bool bad = foreign_select(f);
        trace_locked(f, 'd', true, v, bad);
        write_reg_locked(f, f.block, f.offset, v);
        return;
      }
      case kFpgaPortFlashAccess:
        f.flash_access = v;
        f.flash_access_log.push_back(v);
        trace_locked(f, 'f', true, v, false);
        access = v;
        break;
      default:
        return;
    }
  }
  SIM_SpiFlashAccess(access);  // the flash has its own lock; never under ours
}

const HalWindowOps kWindowOps = {window_read, window_write};

}  // namespace

// Maps are views of the one model: a second window shares its registers and selects. A length of 0
// or beyond the window is refused with EINVAL, and a failed registration gives the address range
// back.
void* SIM_FpgaMapWindow(size_t len) {
  if (len == 0 || len > kFpgaWindowSize) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  // Address space only: every access goes to the handler, none to memory.
  void* p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return MAP_FAILED;
  if (HAL_RegisterWindow(p, len, &kWindowOps, nullptr) != 0) {
    munmap(p, len);
    errno = ENOMEM;
    return MAP_FAILED;
  }
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  return p;
}

void SIM_FpgaReset() {
  Fpga& f = fpga();
  Lock lk(f);
  load_locked(f);
  // The reload switched the watchdog off; the thread is woken so it stops waiting on the old
  // deadline.
  pthread_cond_broadcast(&f.wd_cv);
}

// Clears bit 5 in memory and in the file and keeps the reset mark; other registers stay until
// SIM_FpgaReset.
void SIM_FpgaPowerCut() {
  Fpga& f = fpga();
  Lock lk(f);
  f.bit5 = false;
  bool bit5, wd_reset;
  read_state(&bit5, &wd_reset);
  write_state(false, wd_reset);
}

// Gives the stored byte with none of the data port's side effects, so it neither counts as a key
// scan nor settles register 15. Both indexes wrap to 0-255.
uint8_t SIM_FpgaReg(int block, int offset) {
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  return f.regs[block & 0xFF][offset & 0xFF];
}

// Takes any register number, but the program sees only those read_port_locked answers from inputs.
void SIM_FpgaSetInput(int reg, uint8_t value) {
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  f.inputs[reg & 0xFF] = value;
  SIM_MainBoardRaiseEvent();
}

uint8_t SIM_FpgaInput(int reg) {
  Fpga& f = fpga();
  Lock lk(f);
  return f.inputs[reg & 0xFF];
}

uint32_t SIM_FpgaLeds() {
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  return static_cast<uint32_t>(f.leds[0]) | static_cast<uint32_t>(f.leds[1]) << 8 |
         static_cast<uint32_t>(f.leds[2]) << 16 | static_cast<uint32_t>(f.leds[3]) << 24;
}

// Sets the key until the next call for it. A register or bit out of range is ignored.
void SIM_FpgaKeyHold(int reg, int bit, bool down) {
  if (reg < 0x30 || reg > 0x34 || bit < 0 || bit > 7) return;
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  const int r = reg - 0x30;
  // A held key ends its own press and drops its waiting ones.
  if (f.press.scans > 0 && f.press.r == r && f.press.bit == bit) {
    // The key bit is settled further down; the gap makes the next waiting press keep its distance
    // from this one.
    f.press.scans = 0;
    f.gap_left = kReleaseScans;
  }
  for (auto it = f.waiting.begin(); it != f.waiting.end();)
    it = it->r == r && it->bit == bit ? f.waiting.erase(it) : it + 1;
  if (down)
    f.keys[reg - 0x30] &= static_cast<uint8_t>(~(1u << bit));
  else
    f.keys[reg - 0x30] |= static_cast<uint8_t>(1u << bit);
  SIM_MainBoardRaiseEvent();
}

void SIM_FpgaKeyPress(int reg, int bit, int scans) {
  if (reg < 0x30 || reg > 0x34 || bit < 0 || bit > 7) return;
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  // A count of 0 or less still gives a press of one scan, since 0 would mark it as no press at
  // all.
  const Press p{reg - 0x30, bit, scans > 0 ? scans : 1};
  // Starts at once only when no press is down, no gap runs and none waits; otherwise it would
  // overtake an earlier press.
  if (f.press.scans == 0 && f.gap_left == 0 && f.waiting.empty())
    start_press_locked(f, p);
  else if (f.waiting.size() < kMaxWaitingPresses)
    f.waiting.push_back(p);
  SIM_MainBoardRaiseEvent();
}

uint64_t SIM_FpgaKeyScans() {
  Fpga& f = fpga();
  Lock lk(f);
  return f.key_scans;
}

// count is a running total, so a caller adds the scans it wants to SIM_FpgaKeyScans(). The wait
// lets go of the mutex, which the reader needs to make its scans, and a time-out of 0 only checks.
bool SIM_FpgaWaitKeyScans(uint64_t count, int64_t timeout_ms) {
  Fpga& f = fpga();
  Lock lk(f);
  const int64_t deadline = CLK_MonoMs() + timeout_ms;
  while (f.key_scans < count) {
    const int64_t left = deadline - CLK_MonoMs();
    if (left <= 0) return false;
    CLK_CondWaitMs(&f.scan_cv, &f.mu, left);
  }
  return true;
}

// A press that is down and the gap after it count as one: one down with two waiting gives 3, and a
// gap alone gives 1.
int SIM_FpgaPressesPending() {
  Fpga& f = fpga();
  Lock lk(f);
  return static_cast<int>(f.waiting.size()) + (f.press.scans > 0 || f.gap_left > 0 ? 1 : 0);
}

void SIM_FpgaSetDial(int pos) {
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  // C++ keeps the sign in a remainder, so -1 needs the added 128 to become 127. Steps still
  // pending are dropped, or they would move the dial off this position.
  f.dial = ((pos % 128) + 128) % 128;
  f.dial_pending = 0;
  SIM_MainBoardRaiseEvent();
}

void SIM_FpgaMoveDial(int steps) {
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  // Moves add up until read: +5 and then -2 leave 3 steps. The sum is held to eight turns either
  // way.
  f.dial_pending = std::max(-1024, std::min(1024, f.dial_pending + steps));
  SIM_MainBoardRaiseEvent();
}

// The position the reader has got to, without steps still pending.
int SIM_FpgaDial() {
  Fpga& f = fpga();
  Lock lk(f);
  return f.dial;
}

uint8_t SIM_FpgaFlashAccess() {
  Fpga& f = fpga();
  Lock lk(f);
  return f.flash_access;
}

std::vector<uint8_t> SIM_FpgaFlashAccessLog() {
  Fpga& f = fpga();
  Lock lk(f);
  return f.flash_access_log;
}

std::vector<SimFpgaAccess> SIM_FpgaTrace() {
  Fpga& f = fpga();
  Lock lk(f);
  // Oldest first: from trace_next to the end, then the part before it. While the ring still fills,
  // trace_next is 0 and the second part is empty.
  std::vector<SimFpgaAccess> out(f.trace.begin() + static_cast<long>(f.trace_next), f.trace.end());
  out.insert(out.end(), f.trace.begin(), f.trace.begin() + static_cast<long>(f.trace_next));
  return out;
}

// Empties the ring only; the access and flagged totals run on.
void SIM_FpgaClearTrace() {
  Fpga& f = fpga();
  Lock lk(f);
  f.trace.clear();
  f.trace_next = 0;
}

uint64_t SIM_FpgaFlagged() {
  Fpga& f = fpga();
  Lock lk(f);
  return f.flagged;
}

uint64_t SIM_FpgaAccesses() {
  Fpga& f = fpga();
  Lock lk(f);
  return f.accesses;
}

SimWatchdog SIM_FpgaWatchdog() {
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  SimWatchdog w{f.wd_on, f.regs[0][kRegWdTime], 0, f.wd_rearms, f.wd_bites};
  // May fall to 0 or below for a moment when the deadline has passed and the thread has not yet
  // taken the mutex. While off it stays 0.
  if (f.wd_on) w.left_ms = (wd_deadline_locked(f) - CLK_MonoNs()) / 1'000'000;
  return w;
}

void SIM_FpgaBitesJournalOnly(bool on) { g_bites_journal_only = on; }

std::vector<SimLineEvent> SIM_FpgaLineLog() {
  Fpga& f = fpga();
  Lock lk(f);
  return f.line;
}

void SIM_FpgaClearLineLog() {
  Fpga& f = fpga();
  Lock lk(f);
  f.line.clear();
}

namespace {

// Level 15 where a cell of rows 0-11 moves: 12 rows of 16 nibbles.
void follow_motion_locked(Fpga& f, int ch) {
  if (f.ch_data_pinned[ch]) return;
  // Needs ch 0-15. Channel 9 reads its cells from block 0xA4 at 32 and writes block 0xC4 at 128;
  // 96 of the 128 bytes there are used.
  const uint8_t* cells = &f.regs[0xA3 + ch / 8][32 * (ch % 8)];
  uint8_t* out = &f.regs[0xC0 + ch / 2][128 * (ch % 2)];
  for (int r = 0; r < 12; ++r) {
    const unsigned row = cells[2 * r] | cells[2 * r + 1] << 8;
    for (int k = 0; k < 8; ++k) {
      // Cell 2k goes to the high nibble and cell 2k+1 to the low one: a row of 0x0006 (cells 1 and
      // 2) gives 0x0F, 0xF0 and six zero bytes.
      const int hi = row >> (2 * k) & 1 ? 0xF0 : 0, lo = row >> (2 * k + 1) & 1 ? 0x0F : 0;
      out[8 * r + k] = static_cast<uint8_t>(hi | lo);
    }
  }
}

}  // namespace

void SIM_FpgaSetVsysReads(int reads) {
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  // Restarts the count for a change still settling; a count of 0 settles it now, and a negative
  // one holds the present system.
  f.vsys_reads = f.vsys_left = reads;
  if (reads == 0) f.vsys = f.regs[0][kRegStatus] & 1;
}

void SIM_FpgaSetAlarm(int input, bool on) {
  if (input < 0 || input > 15) return;
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  // Input 10 is bit 5 (0x20) of register 0x22.
  const uint8_t bit = static_cast<uint8_t>(0x80u >> (input % 8));
  uint8_t& r = f.inputs[0x21 + input / 8];
  r = on ? (r | bit) : (r & ~bit);
  SIM_MainBoardRaiseEvent();
}

void SIM_FpgaSetVloss(int ch, bool lost) {
  if (ch < 0 || ch > 15) return;
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  // Not reversed as the alarm inputs are: channel 10 is bit 2 (0x04) of register 0x27.
  const uint8_t bit = static_cast<uint8_t>(1u << (ch % 8));
  uint8_t& r = f.inputs[0x26 + ch / 8];
  r = lost ? (r | bit) : (r & ~bit);
  SIM_MainBoardRaiseEvent();
}

void SIM_FpgaSetAudioBox(bool present) {
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  f.inputs[0x29] = present ? 0x80 : 0;
  SIM_MainBoardRaiseEvent();
}

// Stores all 16 rows, of which the first 12 also go to the data block unless it is pinned. A null
// rows or a channel out of range changes nothing.
void SIM_FpgaSetMotion(int ch, const uint16_t rows[16]) {
  if (ch < 0 || ch > 15 || !rows) return;
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  for (int r = 0; r < 16; ++r) {
    f.regs[0xA3 + ch / 8][32 * (ch % 8) + 2 * r] = static_cast<uint8_t>(rows[r]);
    f.regs[0xA3 + ch / 8][32 * (ch % 8) + 2 * r + 1] = static_cast<uint8_t>(rows[r] >> 8);
  }
  follow_motion_locked(f, ch);
  SIM_MainBoardRaiseEvent();
}

void SIM_FpgaSetChData(int ch, const uint8_t* bytes96) {
  if (ch < 0 || ch > 31) return;
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  // Set before the motion cells are followed, which would stop at a pinned channel. Channels 16-31
  // have no motion cells here, so null only unpins them and their bytes stay.
  f.ch_data_pinned[ch] = bytes96 != nullptr;
  if (bytes96)
    memcpy(&f.regs[0xC0 + ch / 2][128 * (ch % 2)], bytes96, 96);
  else if (ch < 16)
    follow_motion_locked(f, ch);
  SIM_MainBoardRaiseEvent();
}

// A copy, so later loads do not change it; a glyph not loaded since the last reset is 32 zero
// bytes.
std::vector<uint8_t> SIM_FpgaGlyph(int mon, int glyph) {
  Fpga& f = fpga();
  Lock lk(f);
  const uint8_t* g = f.glyphs[mon & 1][glyph & 0xFF];
  return std::vector<uint8_t>(g, g + 32);
}

// Goes by the system asked for in register 16, not by the one register 15 reports while it
// settles.
int SIM_FpgaTextRows() {
  Fpga& f = fpga();
  Lock lk(f);
  ensure_locked(f);
  return (f.regs[0][kRegStatus] & 1) ? 30 : 36;
}
