/*
 * Keeps an event log in EEPROM as a ring of entries plus a header holding the next slot and the
 * entry count, both mirrored in memory. Adding, reading and modifying go straight to the EEPROM
 * under the log mutex, whereas status blocks are queued in a memory ring and written by a
 * background thread. system_log_init must run first: it sets the device address, loads or repairs
 * the counters and starts that thread. The log mutex and the ring mutex are separate, and the log
 * mutex is not taken while the ring mutex is held.
 */
#include "common/system_log.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/syslog_board.h"

namespace {

// Eleven tries have ten gaps between them, so a header write that keeps failing sleeps about 100
// ms, with the log mutex held by its callers.
constexpr int kHeaderTries = 11;
constexpr int kHeaderTryGapMs = 10;
// One slot stays free to tell a full ring from an empty one, so 31 blocks can wait.
constexpr int kRingSlots = 32;
constexpr uint32_t kStatusType = 1;

// Holds a full copy of the block, so the producer may reuse its own as soon as system_status_save
// returns.
struct StatusSlot {
  uint32_t type;
  tSysLogHeader block;
};

// All state of the log. mu guards idx, num and migration; ring_mu guards the members from ring
// down to writer. slave is atomic because several functions test it before they take mu. Code that
// needs both locks takes mu first, as system_log_reset does.
struct Log {
  std::mutex mu;  // add, modify, clear, reads and every header write
  std::atomic<int> slave{kSysLogNoEeprom};
  uint32_t idx = 0;
  uint32_t num = 0;
  std::vector<tSysLogEntry> migration;

  pthread_mutex_t ring_mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t ring_cv = PTHREAD_COND_INITIALIZER;
  StatusSlot ring[kRingSlots] = {};
  int ring_w = 0;
  int ring_r = 0;
  bool stop = false;
  bool running = false;
  pthread_t writer{};
};

Log& lg() {
  static Log* l = new Log;  // the writer runs for the life of the process
  return *l;
}

// Address of entry i counted back from the newest. The newest sits one slot before idx: idx 5, i 0
// gives slot 4, address 576; idx 0, i 0 wraps to slot 479, address 8176. Adding kSysLogSlots
// before subtracting keeps the unsigned sum from going below zero for i up to 479.
uint32_t entry_addr(uint32_t idx, int i) {
  return kSysLogEntryAddr + ((idx + kSysLogSlots - 1 - static_cast<uint32_t>(i)) % kSysLogSlots) *
                                sizeof(tSysLogEntry);
}

int ee_read(uint32_t addr, void* buf, size_t n) {
  return SYSLOG_BoardOps()->DVR_ReadI2CMultiData(lg().slave, addr, static_cast<int>(n),
                                                static_cast<uint8_t*>(buf));
}

int ee_write(uint32_t addr, const void* buf, size_t n) {
  return SYSLOG_BoardOps()->DVR_SendI2CMultiData(lg().slave, addr, static_cast<int>(n),
                                                static_cast<const uint8_t*>(buf));
}

// Header writes are retried: a lost header costs the whole log's bookkeeping.
int ee_write_retried(uint32_t addr, const void* buf, size_t n) {
  for (int t = 0; t < kHeaderTries; ++t) {
    // The wait comes before a retry only, so success at the first try costs no delay.
    if (t > 0) CLK_SleepMs(kHeaderTryGapMs);
    if (ee_write(addr, buf, n) == 0) return 0;
  }
  return -1;
}

// Picks the source byte in order of precedence: codes 1 to 8 are the system's whatever the
// password setting, then protection off, then the user logged in at the current monitor. A
// login_user of 16 or more is stored as nobody, because those values are markers rather than user
// indexes.
uint8_t entry_source(uint32_t code) {
  if (code >= 1 && code <= 8) return kSysLogSrcSystem;
  if (!(pCfg->raw[kCfgPassword] & 1)) return kSysLogSrcOff;
  const StateDesc* sd = DVR_GetStateDesc();
  int m = sd->cur_mon;
  if (m < 0 || m >= kMaxMonitors) return kSysLogSrcNone;
  if (sd->mon[m].login < 1 || sd->mon[m].login_user >= kSysLogSrcOld) return kSysLogSrcNone;
  return sd->mon[m].login_user;
}

tSysLogEntry make_entry(uint32_t code, uint32_t value) {
  // Value initialisation also clears the three spare bytes, which are written to the EEPROM with
  // the rest.
  tSysLogEntry e{};
  e.time = static_cast<uint32_t>(CLK_Time(nullptr));
  e.code = code;
  e.value = value;
  e.source = entry_source(code);
  return e;
}

void log_out_of_range(int i) {
  Log& l = lg();
  COM_DBG("(SlaveID, log_idx, SysLogNum) = (0x%02X, %d, %d)\n", l.slave.load(), i,
          static_cast<int>(l.num));
}

// The caller holds mu. std::mutex is not recursive, so migrate_locked, running inside
// system_log_init, must use this and not system_ex_log_get.
int ex_get_locked(int i, tSysLogEntry* out) {
  Log& l = lg();
  if (l.slave == kSysLogNoEeprom || i < 0 || static_cast<uint32_t>(i) >= l.num) {
    log_out_of_range(i);
    return -1;
  }
  return ee_read(entry_addr(l.idx, i), out, sizeof(*out)) == 0 ? 0 : -1;
}

int write_header_locked(tSysLogHeader* block) {
  Log& l = lg();
  // The block may have waited in the queue while entries were added, so its index and count are
  // replaced by the live ones; writing the old pair would roll the log back.
  block->SysLogIdx = l.idx;
  block->SysLogNum = l.num;
  ee_write_retried(kSysLogHeaderAddr, block, sizeof(*block));  // failure is not reported
  return 0;
}

// Entries of an older layout: keep time, code and value, mark them taken
// over, and lay them out oldest first from slot 0.
void migrate_locked() {
  Log& l = lg();
  // Everything is read into memory before the write, because the new layout overlaps the slots
  // being read. With 3 entries the newest lands in migration[479] and the oldest in [477]; 48
  // bytes from [477] go to slot 0 onward, leaving num 3 and idx 3. A full log ends with idx 0.
  l.migration.assign(kSysLogSlots, tSysLogEntry{});
  int n = 0;
  // The first entry that cannot be read ends the takeover, and older ones are dropped.
  for (tSysLogEntry e; n < kSysLogSlots && ex_get_locked(n, &e) == 0; ++n) {
    tSysLogEntry& m = l.migration[kSysLogSlots - 1 - n];  // newest last
    m = tSysLogEntry{};
    m.time = e.time;
    m.code = e.code;
    m.value = e.value;
    m.source = kSysLogSrcOld;
  }
  if (n > 0 && ee_write(kSysLogEntryAddr, &l.migration[kSysLogSlots - n],
                        static_cast<size_t>(n) * sizeof(tSysLogEntry)) != 0)
    COM_DBG("[%s() %d] DVR_SendI2CMultiData() failed!\n", __func__, __LINE__);
  l.num = static_cast<uint32_t>(n);
  l.idx = static_cast<uint32_t>(n % kSysLogSlots);
}

// Turns the last alive time of the previous run into the newest pair, shifting the others down and
// dropping the eighth. Without keep, an all-zero history is written.
void update_boot_history(bool keep, time_t start_time) {
  tSysLogBootHistory h{};
  if (keep) {
    if (ee_read(kSysLogBootAddr, &h, sizeof(h)) != 0) h = tSysLogBootHistory{};
    // Zero means no alive time was saved since the last start, so neither the pairs nor the boot
    // count change.
    if (h.alive_time != 0) {
      std::memmove(&h.pair[1], &h.pair[0], sizeof(h.pair) - sizeof(h.pair[0]));
      h.pair[0].alive = h.alive_time;
      h.pair[0].start = static_cast<uint32_t>(start_time);
      // Cleared once used, so the same alive time is not recorded again at the next start.
      h.alive_time = 0;
      h.boot_count = (h.boot_count + 1) % 65535;
    }
  }
  if (ee_write(kSysLogBootAddr, &h, sizeof(h)) != 0)
    COM_DBG("[%s() %d] DVR_SendI2CMultiData() failed!\n", __func__, __LINE__);
}

// Waits up to ms on the ring's condition, ending early only on stop.
void pause_ms_locked(int64_t ms) {
  Log& l = lg();
  // The deadline is fixed once, so signals from system_status_save neither shorten nor extend the
  // pause.
  struct timespec deadline = CLK_Deadline(CLOCK_MONOTONIC, ms);
  while (!l.stop)
    if (CLK_CondTimedWait(&l.ring_cv, &l.ring_mu, &deadline, CLOCK_MONOTONIC) == ETIMEDOUT) break;
}

void* system_log_thread(void*) {
  Log& l = lg();
  pthread_mutex_lock(&l.ring_mu);
  while (!l.stop) {
    while (l.ring_r == l.ring_w && !l.stop) pthread_cond_wait(&l.ring_cv, &l.ring_mu);
    // A stop ends the thread at once; blocks still queued are not written.
    if (l.stop) break;
    // Of a run of queued status blocks only the newest is worth writing.
    StatusSlot s = l.ring[l.ring_r];
    // The slot is freed before the EEPROM write, which works on the copy s, so producers can
    // refill it meanwhile.
    l.ring_r = (l.ring_r + 1) % kRingSlots;
    while (s.type == kStatusType && l.ring_r != l.ring_w && l.ring[l.ring_r].type == kStatusType) {
      s = l.ring[l.ring_r];
      l.ring_r = (l.ring_r + 1) % kRingSlots;
    }
    int r = l.ring_r, w = l.ring_w;
    // The EEPROM write is slow and takes mu, so ring_mu is released around it and producers are
    // not held up.
    pthread_mutex_unlock(&l.ring_mu);
    if (s.type == kStatusType)
      system_log_write_header(&s.block);
    else
      COM_DBG("type [%d] not implement yet(%d, %d)\n", static_cast<int>(s.type), r, w);
    pthread_mutex_lock(&l.ring_mu);
    // Spaces header writes at least a second apart; blocks queued meanwhile collapse into one
    // write.
    pause_ms_locked(1000);
  }
  pthread_mutex_unlock(&l.ring_mu);
  return nullptr;
}

}  // namespace

int system_log_init(int slave_id, tSysLogHeader* status, time_t start_time, int reinit) {
  Log& l = lg();
  std::unique_lock<std::mutex> lk(l.mu);
  l.slave = slave_id;
  tSysLogHeader hdr;
  // A failed read fills the header with 0xFF, so the count becomes 0xFFFFFFFF and fails the range
  // check, which leads to the reinitialising branch.
  if (ee_read(kSysLogHeaderAddr, &hdr, sizeof(hdr)) != 0) memset(&hdr, 0xFF, sizeof(hdr));

  const uint32_t stored_ver = hdr.version, cur_ver = status->version;
  const uint32_t stored_low = stored_ver & 0xFFFF;
  // Boot history survives only when bits 14 and 15 of both versions agree and the stored low half
  // exceeds 1200. Stored 0x0DAC (3500) against current 0x4DAC compares 0 with 1 and starts a new
  // history.
  const bool keep_history = ((stored_ver >> 14) & 3) == ((cur_ver >> 14) & 3) && stored_low > 1200;
  l.idx = hdr.SysLogIdx;
  l.num = hdr.SysLogNum;
  COM_DBG("[%s() %d] Version: %08x=>%08x, SysLogNum: (%d/%d), SysLogIdx: %d\n", __func__,
          __LINE__, stored_ver, cur_ver, static_cast<int>(l.num), kSysLogSlots,
          static_cast<int>(l.idx));

  // The check below rests on an invariant: num equals idx until the ring first fills, then stays
  // at 480 while idx keeps cycling, so a sound header never has num below idx.
  int result = 1;
  // An index of 480 would address past the ring: as damaged as a bad count.
  if (l.num <= kSysLogSlots && l.num >= l.idx && l.idx < kSysLogSlots) {
    if (stored_low < 1373) hdr.status[20] = status->status[20];
    // Once written back, the current version keeps the next start from migrating again.
    hdr.version = cur_ver;
    const bool migrated = stored_low <= 3471;
    if (migrated) migrate_locked();
    tSysLogEntry newest;
    ee_read(entry_addr(l.idx, 0), &newest, sizeof(newest));
    result = static_cast<int>(uint32_t(newest.code));
    // Copied after the migration, which may have changed both counters.
    hdr.SysLogIdx = l.idx;
    hdr.SysLogNum = l.num;
    *status = hdr;
    if (migrated && ee_write_retried(kSysLogHeaderAddr, status, sizeof(*status)) != 0)
      COM_DBG("[%s() %d] DVR_SendI2CMultiData() failed!\n", __func__, __LINE__);
  } else {
    COM_DBG("Reinit system log due to the abnormal syslog info.\n");
    // Only the counters are reset; the old entries stay in the EEPROM until they are overwritten.
    l.idx = l.num = 0;
    status->SysLogIdx = 0;
    status->SysLogNum = 0;
    if (ee_write_retried(kSysLogHeaderAddr, status, sizeof(*status)) != 0)
      COM_DBG("[%s() %d] DVR_SendI2CMultiData() failed!\n", __func__, __LINE__);
  }
  update_boot_history(reinit == 0 && keep_history, start_time);
  // Released before ring_mu is taken, so the two locks are not nested here.
  lk.unlock();

  pthread_mutex_lock(&l.ring_mu);
  // A repeated init keeps the running writer instead of starting a second one.
  if (!l.running) {
    l.stop = false;
    int rc = pthread_create(&l.writer, nullptr, system_log_thread, nullptr);
    if (rc != 0)
      COM_DBG("pthread_create() error : %s\n", strerror(rc));
    else
      l.running = true;
  }
  pthread_mutex_unlock(&l.ring_mu);
  return result;
}

// Writes the entry first, then the header pair, and moves the counters in memory last. If either
// write fails the counters stay put, so the next add reuses the slot and the stored header does
// not point past an unwritten entry.
int system_log_add(uint32_t code, uint32_t value) {
  Log& l = lg();
  if (l.slave == kSysLogNoEeprom) return -1;
  std::lock_guard<std::mutex> lk(l.mu);
  tSysLogEntry e = make_entry(code, value);
  if (ee_write(kSysLogEntryAddr + l.idx * sizeof(e), &e, sizeof(e)) != 0) return -1;
  // These eight bytes are the start of the header, so version and status stay untouched. From idx
  // 479 and num 480 the pair becomes 0 and 480.
  be32 pair[2];
  pair[0] = (l.idx + 1) % kSysLogSlots;
  pair[1] = std::min<uint32_t>(l.num + 1, kSysLogSlots);
  if (ee_write(kSysLogHeaderAddr, pair, sizeof(pair)) != 0) return -1;
  l.idx = pair[0];
  l.num = pair[1];
  return 0;
}

int system_log_get(int i, tSysLogEntry* out) {
  Log& l = lg();
  std::lock_guard<std::mutex> lk(l.mu);
  // For an empty log, index 0 still fills out from the slot before idx, yet returns -1: out then
  // holds no valid entry.
  if (l.slave != kSysLogNoEeprom && i == 0 && l.num == 0) {
    if (ee_read(entry_addr(l.idx, 0), out, sizeof(*out)) != 0) {
      COM_DBG("EEPROM read error!\n");
      return -2;
    }
    COM_DBG("SysLogNum = 0\n");
    return -1;
  }
  if (l.slave == kSysLogNoEeprom || i < 0 || static_cast<uint32_t>(i) >= l.num) {
    log_out_of_range(i);
    return -1;
  }
  if (ee_read(entry_addr(l.idx, i), out, sizeof(*out)) != 0) {
    COM_DBG("EEPROM read error!\n");
    return -2;
  }
  return 0;
}

int system_ex_log_get(int i, tSysLogEntry* out) {
  std::lock_guard<std::mutex> lk(lg().mu);
  return ex_get_locked(i, out);
}

int system_log_modify(int i, uint32_t code, uint32_t value) {
  Log& l = lg();
  std::lock_guard<std::mutex> lk(l.mu);
  if (l.slave == kSysLogNoEeprom || l.num == 0 || i < 0 || static_cast<uint32_t>(i) >= l.num) {
    COM_DBG("[%s() %d] ERROR: Slave ID: %d, SysLogNum: %d, log_idx: %d\n", __func__, __LINE__,
            l.slave.load(), static_cast<int>(l.num), i);
    return -1;
  }
  const uint32_t addr = entry_addr(l.idx, i);
  tSysLogEntry e;
  if (ee_read(addr, &e, sizeof(e)) != 0) {
    COM_DBG("[%s() %d] ERROR: Cannot get the %dth system log!\n", __func__, __LINE__, i);
    return -1;
  }
  // Indexes count from the newest, so an add in between shifts them; comparing codes catches an
  // index that now names a different kind of event.
  if (e.code != code) {
    COM_DBG("[%s() %d] ERROR: log codes mismatch! (%08x / %08x)\n", __func__, __LINE__,
            uint32_t(e.code), code);
    return -1;
  }
  // Time and source are renewed as well, so the entry shows when it was changed and by whom.
  e.time = static_cast<uint32_t>(CLK_Time(nullptr));
  e.value = value;
  e.source = entry_source(code);
  return ee_write(addr, &e, sizeof(e)) == 0 ? 0 : -1;
}

int system_log_get_num() {
  Log& l = lg();
  std::lock_guard<std::mutex> lk(l.mu);
  return static_cast<int>(l.num);
}

int system_log_clear() {
  Log& l = lg();
  if (l.slave == kSysLogNoEeprom) return -1;
  std::lock_guard<std::mutex> lk(l.mu);
  // Clears the counters in memory even if the write then fails. The eight zero bytes cover only
  // index and count, leaving version, status and entries in place.
  l.idx = l.num = 0;
  const uint8_t zero[8] = {};
  return ee_write_retried(kSysLogHeaderAddr, zero, sizeof(zero));
}

// Queues a copy for the writer without touching the EEPROM. When the ring is full the new block is
// refused and the queued ones are kept.
int system_status_save(const tSysLogHeader* block) {
  Log& l = lg();
  pthread_mutex_lock(&l.ring_mu);
  int rc = 0;
  const int next = (l.ring_w + 1) % kRingSlots;
  if (next == l.ring_r) {
    COM_DBG("ring buffer full\n");
    rc = -1;
  } else {
    l.ring[l.ring_w].type = kStatusType;
    l.ring[l.ring_w].block = *block;
    l.ring_w = next;
  }
  pthread_cond_signal(&l.ring_cv);
  pthread_mutex_unlock(&l.ring_mu);
  return rc;
}

// Overwrites the index and count in the caller's block with the live ones before writing.
int system_log_write_header(tSysLogHeader* block) {
  Log& l = lg();
  if (l.slave == kSysLogNoEeprom) return -1;
  std::lock_guard<std::mutex> lk(l.mu);
  return write_header_locked(block);
}

// Overwrites only the first word of the boot history, alive_time; update_boot_history moves it
// into a pair at the next start.
int system_log_set_alive_time(time_t t) {
  if (lg().slave == kSysLogNoEeprom) return -1;
  be32 word = static_cast<uint32_t>(t);
  return ee_write(kSysLogBootAddr, &word, sizeof(word));
}

int system_log_get_boot_history(tSysLogBootHistory* out) {
  if (lg().slave == kSysLogNoEeprom) return -1;
  return ee_read(kSysLogBootAddr, out, sizeof(*out));
}

// External disks carry their index in the low byte under 0xFFFFFF: index 3 becomes 0xFFFFFF03. An
// unknown kind gives -1, which system_log_dev_name reads back as "UNKW-DEV".
int system_log_dev_code(int kind, int index) {
  switch (kind) {
    case 1:
    case 3:
      return index;
    case 2:
      return static_cast<int>(static_cast<uint32_t>(index) | 0xFFFFFF00u);
    default:
      return -1;
  }
}

int system_log_dev_name(uint32_t value, char* text, int* index) {
  char buf[16];
  int kind;
  // Tested first because this value also matches the external mask below; index is left untouched
  // here.
  if (value == 0xFFFFFFFFu) {
    snprintf(buf, sizeof(buf), "UNKW-DEV");
    kind = 0;
  } else if ((value & 0xFFFFFF00u) == 0xFFFFFF00u) {
    snprintf(buf, sizeof(buf), "EXTDEV%02d", static_cast<int>(value & 0xFF));
    if (index) *index = static_cast<int>(value & 0xFF);
    // Values 1 to 16 are internal; the rest print in hex, so 17 gives "00000011" and kind 3.
    kind = 2;
  } else if (value < 1 || value > 16) {
    snprintf(buf, sizeof(buf), "%08X", value);
    if (index) *index = static_cast<int>(value);
    kind = 3;
  } else {
    snprintf(buf, sizeof(buf), "INTDEV%02d", static_cast<int>(value));
    if (index) *index = static_cast<int>(value);
    kind = 1;
  }
  if (text) strcpy(text, buf);
  return kind;
}

void system_log_stop() {
  Log& l = lg();
  pthread_mutex_lock(&l.ring_mu);
  if (!l.running) {
    pthread_mutex_unlock(&l.ring_mu);
    return;
  }
  l.stop = true;
  pthread_cond_broadcast(&l.ring_cv);
  pthread_t t = l.writer;
  pthread_mutex_unlock(&l.ring_mu);
  // Joined with ring_mu released, because the thread needs that lock to see stop and leave.
  pthread_join(t, nullptr);
  pthread_mutex_lock(&l.ring_mu);
  // Cleared only after the join, so a later system_log_init can start a new thread without two
  // running at once.
  l.running = false;
  pthread_mutex_unlock(&l.ring_mu);
}

// Stops the writer first so that it cannot use the counters while they are cleared. Queued blocks
// are dropped, and the EEPROM is not touched.
void system_log_reset() {
  system_log_stop();
  Log& l = lg();
  std::lock_guard<std::mutex> lk(l.mu);
  l.slave = kSysLogNoEeprom;
  l.idx = l.num = 0;
  pthread_mutex_lock(&l.ring_mu);
  l.ring_w = l.ring_r = 0;
  pthread_mutex_unlock(&l.ring_mu);
}
