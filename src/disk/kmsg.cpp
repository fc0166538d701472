/*
 * Follows the kernel log and turns lines that match a rule into flags and handler calls. The
 * reader thread cuts /proc/kmsg into lines and passes them to KMSG_MatchLine, where a rule's
 * preCheck may veto the match; an accepted match sets the rule's flag and arms its entry. If the
 * configuration asks for a daemon thread, that thread runs the handlers of armed entries. The two
 * share the entries under kmsgLock. One watcher exists at a time: KMSG_Create starts it, and
 * KMSG_Destroy stops and joins the threads.
 */
#include "disk/kmsg.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/debug_print.h"
#include "disk/dev_names.h"
#include "disk/disk_mount.h"
#include "hal/hal.h"
#include "hal/root_path.h"

#define KMSG_LOG(...) COM_DebugPrint("MODULES/KMSG", __LINE__, __func__, __VA_ARGS__)
#define KMSG_LOG_NOFUNC(...) COM_DebugPrint("MODULES/KMSG", __LINE__, nullptr, __VA_ARGS__)

namespace {

constexpr const char* kKmsgPath = "/proc/kmsg";
constexpr int kLineBytes = 256;
constexpr int kSelectMs = 10000;

tKMSGCfg* g_cfg = nullptr;
pthread_t g_reader, g_daemon;
bool g_reader_on = false, g_daemon_on = false;
int g_stop_fd = -1;            // readable once the watcher is told to stop
// Loops test this flag, while g_stop_fd ends their polls early. The event is never read, so it
// stays readable for whoever polls next.
std::atomic<bool> g_stop{false};

tKMSGCfg g_default;
int32_t g_io_flag = 0, g_dma_flag = 0;

struct Lock {
  explicit Lock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~Lock() { pthread_mutex_unlock(m_); }
  pthread_mutex_t* m_;
};

int shortest_pattern(const tKMSGCfg* cfg) {
  // With no usable pattern this stays INT_MAX, and KMSG_MatchLine then turns down the line by its
  // length.
  int shortest = INT_MAX;
  for (const tKMSGEntry& e : cfg->rule)
    if (e.patternLen > 0 && e.patternLen < shortest) shortest = e.patternLen;
  return shortest;
}

// Where the entry's pattern first lies in the line, or -1. Positions run
// while below len - shortest, and never let the pattern pass the line's end.
int find_pattern(const tKMSGEntry& e, const char* line, int len, int shortest) {
  int plen = e.patternLen < static_cast<int>(sizeof(e.pattern)) ? e.patternLen : sizeof(e.pattern);
  // With a shortest pattern of 9, a 10-byte line is tried at position 0 only and a 9-byte line not
  // at all; the newline normally supplies that extra byte.
  for (int p = 0; p < len - shortest && p + plen <= len; ++p)
    if (memcmp(line + p, e.pattern, static_cast<size_t>(plen)) == 0) return p;
  return -1;
}

// Accepted matches are published under the lock the daemon checks before it
// sleeps, so a match never slips between its last pass and its wait.
void accept(tKMSGCfg* cfg, tKMSGEntry& e, int32_t value) {
  Lock lk(&cfg->kmsgLock);
  if (e.pFlag) __atomic_store_n(e.pFlag, 1, __ATOMIC_RELEASE);
  // A new match refills the passes rather than queueing, so several quick matches may share one
  // handler call, which sees the latest value.
  e.active = kKMSGActivePasses;
  __atomic_store_n(&e.value, value, __ATOMIC_RELAXED);
  if (cfg->daemonOn) pthread_cond_signal(&cfg->kmsgCond);
}

void take_line(tKMSGCfg* cfg, const char* line, int len) { KMSG_MatchLine(cfg, line, len); }

// Splits what was read into lines of at most 255 characters, as fgets would.
struct LineBuf {
  char buf[kLineBytes];
  int len = 0;
  void feed(tKMSGCfg* cfg, const char* data, ssize_t n) {
    for (ssize_t i = 0; i < n; ++i) {
      buf[len++] = data[i];
      // An unfinished line stays in buf until the next read. A line of 300 characters is matched
      // as pieces of 255 and 45, so a pattern lying across the cut is not found.
      if (data[i] == '\n' || len == kLineBytes - 1) {
        buf[len] = '\0';
        take_line(cfg, buf, len);
        len = 0;
      }
    }
  }
};

bool wait_stop(int ms) {
  struct pollfd p = {g_stop_fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0 || g_stop.load();
}

void start_thread(pthread_t* t, bool* on, void* (*fn)(void*), tKMSGCfg* cfg, int* rc) {
  *rc = pthread_create(t, nullptr, fn, cfg);
  *on = *rc == 0;
  if (*rc != 0) KMSG_LOG("pthread_create() failed : %s\n", strerror(*rc));
}

int join_thread(pthread_t t) {
  int rc = pthread_join(t, nullptr);
  if (rc != 0) KMSG_LOG("pthread_join() error : %s\n", strerror(rc));
  return rc;
}

void fill_rule(tKMSGEntry& e, const char* pattern, tKMSGPreCheck pre, int32_t* flag) {
  snprintf(e.pattern, sizeof(e.pattern), "%s", pattern);
  e.patternLen = static_cast<int32_t>(strlen(e.pattern));
  e.countdown = 1;
  e.preCheck = pre;
  e.pFlag = flag;
}

}  // namespace

// Returns the index of the accepted rule or -1. The first rule whose pattern is found decides: a
// veto by its preCheck ends the search, and later rules are not tried. Rules must be packed from
// index 0, since an empty one ends the table. The value handed on is the index unless preCheck
// replaces it.
int KMSG_MatchLine(tKMSGCfg* cfg, const char* line, int len) {
  int shortest = shortest_pattern(cfg);
  if (len < shortest || strncmp(line, "<7>", 3) == 0) return -1;
  for (int i = 0; i < kKMSGEntries; ++i) {
    tKMSGEntry& e = cfg->rule[i];
    if (e.patternLen <= 0) return -1;
    int p = find_pattern(e, line, len, shortest);
    if (p < 0) continue;
    int32_t value = i;
    if (e.preCheck && e.preCheck(line + p, &value) != 0) return -1;
    accept(cfg, e, value);
    return i;
  }
  return -1;
}

void* KMSG_Thread(void* arg) {
  tKMSGCfg* cfg = static_cast<tKMSGCfg*>(arg);
  // Non-blocking, so a source with no writer never holds the open.
  int fd = hal_open(kKmsgPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    KMSG_LOG("open(%s) failed : %s\n", kKmsgPath, strerror(errno));
    return nullptr;
  }
  LineBuf lines;
  char chunk[kLineBytes];
  while (!g_stop.load()) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {g_stop_fd, POLLIN, 0}};
    int n = hal_poll(p, 2, kSelectMs);
    if (n <= 0 || g_stop.load()) continue;
    if (!(p[0].revents & POLLIN)) {
      // Hung up with nothing to read: nobody writes; look again later.
      if (p[0].revents & (POLLHUP | POLLERR)) wait_stop(kSelectMs);
      continue;
    }
    // Drains the source until a read gives nothing more, which on this non-blocking descriptor
    // returns instead of waiting.
    for (;;) {
      ssize_t got = hal_read(fd, chunk, sizeof(chunk));
      if (got <= 0) break;
      lines.feed(cfg, chunk, got);
      if (g_stop.load()) break;
    }
  }
  hal_close(fd);
  return nullptr;
}

// Needs a handler and is called without the lock, hence the atomic load. With runWrap 3 the count
// goes 1, 2, 0; with 0 it is not reset.
int32_t KMSG_DoCallback(tKMSGEntry* e) {
  int32_t rc = e->handler(__atomic_load_n(&e->value, __ATOMIC_RELAXED), e);
  e->runCount++;
  if (e->runWrap != 0 && e->runCount == e->runWrap) e->runCount = 0;
  return rc;
}

void* KMSG_DaemonThread(void* arg) {
  tKMSGCfg* cfg = static_cast<tKMSGCfg*>(arg);
  pthread_mutex_lock(&cfg->kmsgLock);
  while (cfg->daemonOn && !g_stop.load()) {
    int total = 0;
    for (tKMSGEntry& e : cfg->rule) {
      if (g_stop.load()) break;
      if (e.active <= 0) continue;
      bool run = false;
      // Periods count passes, not time. With countdown 1 and period 3 the handler runs on active
      // passes 1, 4 and 7; with period 0 it runs once, as nothing here raises the countdown again.
      if (e.countdown > 0 && --e.countdown <= 0) {
        run = e.handler != nullptr;
        e.countdown = e.period;
      }
      total += --e.active;
      if (run) {
        // The handler runs unlocked so the reader can go on accepting. The pass was already
        // deducted above, so a match arriving meanwhile refills active without being overwritten,
        // and the check before the wait sees it.
        pthread_mutex_unlock(&cfg->kmsgLock);
        KMSG_DoCallback(&e);
        pthread_mutex_lock(&cfg->kmsgLock);
      }
    }
    if (total != 0) continue;
    // Checked under the lock the reader accepts under: no lost match.
    auto any_active = [cfg] {
      for (const tKMSGEntry& e : cfg->rule)
        if (e.active > 0) return true;
      return false;
    };
    while (cfg->daemonOn && !g_stop.load() && !any_active()) pthread_cond_wait(&cfg->kmsgCond, &cfg->kmsgLock);
  }
  pthread_mutex_unlock(&cfg->kmsgLock);
  return nullptr;
}

// The threads keep the pointer, so cfg must outlive them until KMSG_Destroy returns.
int32_t KMSG_Create(tKMSGCfg* cfg) {
  if (!cfg) return EINVAL;
  pthread_mutex_init(&cfg->kmsgLock, nullptr);
  pthread_cond_init(&cfg->kmsgCond, nullptr);
  g_stop = false;
  if (g_stop_fd < 0) g_stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int rc = 0;
  if (cfg->daemonOn) {
    KMSG_LOG("start daemon thread\n");
    start_thread(&g_daemon, &g_daemon_on, KMSG_DaemonThread, cfg, &rc);
  }
  start_thread(&g_reader, &g_reader_on, KMSG_Thread, cfg, &rc);
  g_cfg = cfg;
  return rc;
}

int32_t KMSG_Destroy() {
  tKMSGCfg* cfg = g_cfg;
  if (!cfg) return 0;
  int rc = 0;
  // Set before the event is written, so that a thread woken by it finds the flag already up.
  g_stop = true;
  uint64_t one = 1;
  if (write(g_stop_fd, &one, sizeof(one)) < 0) KMSG_LOG("write(stop) failed : %s\n", strerror(errno));
  if (g_reader_on) {
    int r = join_thread(g_reader);
    if (r != 0) rc = r;
    g_reader_on = false;
  }
  if (g_daemon_on) {
    {
      // The daemon tests g_stop with this lock held until its wait releases it; a broadcast
      // without the lock could fall between the two and leave the join hanging.
      Lock lk(&cfg->kmsgLock);
      pthread_cond_broadcast(&cfg->kmsgCond);
    }
    int r = join_thread(g_daemon);
    if (r != 0) rc = r;
    g_daemon_on = false;
  }
  pthread_cond_destroy(&cfg->kmsgCond);
  pthread_mutex_destroy(&cfg->kmsgLock);
  close(g_stop_fd);
  g_stop_fd = -1;
  g_cfg = nullptr;
  return rc;
}

int32_t KMSG_DefaultCreate() {
  // Wipes the mutex along with the rules, so a running default watcher has to be destroyed first.
  // It also leaves daemonOn at 0 and handlers null: the default rules act through their flags
  // alone.
  memset(&g_default, 0, sizeof(g_default));
  __atomic_store_n(&g_io_flag, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&g_dma_flag, 0, __ATOMIC_RELAXED);
  fill_rule(g_default.rule[0], "I/O error", KMSG_ExtraCheck, &g_io_flag);
  fill_rule(g_default.rule[1], "drive not ready for command", KMSG_ExtraCheck, &g_io_flag);
  fill_rule(g_default.rule[2], "Write Cache FAILED Flushing", KMSG_ExtraCheck, &g_io_flag);
  fill_rule(g_default.rule[3], "error waiting for DMA", nullptr, &g_dma_flag);
  return KMSG_Create(&g_default);
}

int32_t* KMSG_IOErrFlag() { return &g_io_flag; }
int32_t* KMSG_DMAErrFlag() { return &g_dma_flag; }

// Compares only the first n characters, so "I/O" with n = 3 finds the rule "I/O error". Without a
// running watcher the result is null.
tKMSGEntry* KMSG_FindEntry(const char* text, int32_t n) {
  if (n < 1 || !text || !g_cfg) return nullptr;
  for (tKMSGEntry& e : g_cfg->rule)
    if (e.patternLen >= n && strncmp(e.pattern, text, static_cast<size_t>(n)) == 0) return &e;
  return nullptr;
}

int32_t KMSG_TestIOErr(int32_t, tKMSGEntry*) {
  KMSG_LOG("got it!!\n");
  return 0;
}

int32_t KMSG_ExcludeVk16(const char* match, int32_t*) {
  if (!match || strstr(match, "vk16")) return -1;
  return 0;
}

int32_t KMSG_NFSTimeoutCheck(const char* match, int32_t* value) {
  if (!match || !value) return -1;
  *value = 0;
  if (strnlen(match, 11) < 11) return -1;
  char text[kLineBytes];
  snprintf(text, sizeof(text), "%s", match + 11);
  unsigned mask = 0;
  int bytes = 0;
  uint32_t ip = 0;
  char* save = nullptr;
  for (char* tok = strtok_r(text, " .,", &save); tok; tok = strtok_r(nullptr, " .,", &save)) {
    if (!strncmp(tok, "not", 3)) mask |= 1;
    else if (!strncmp(tok, "responding", 10)) mask |= 2;
    else if (!strncmp(tok, "timed", 5)) mask |= 4;
    else if (!strncmp(tok, "out", 3)) mask |= 8;
    else if (bytes < 4) {
      unsigned long b = static_cast<unsigned long>(strtol(tok, nullptr, 0));
      if (b <= 255) ip |= static_cast<uint32_t>(b) << (8 * (3 - bytes++));
    }
    if (mask == 15 && bytes == 4) {
      *value = static_cast<int32_t>(ip);
      printf("NFS timeout! ip=%08x\n", ip);
      return 0;
    }
  }
  return -1;
}

namespace {

// The device named in a kernel line: -1 no key; else name (maybe empty)
// and, for a numbered form, major and minor.
int parse_device(const char* match, char* name, size_t cap, int* major, int* minor) {
  // Order matters: were "error on " tried before "error on device ", the tail would begin with
  // "device" instead of the name.
  static const char* const kKeys[] = {"dev ", "error on device ", "error on ", "device "};
  const char* tail_at = nullptr;
  for (const char* k : kKeys)
    if (const char* f = strstr(match, k)) {
      tail_at = f + strlen(k);
      break;
    }
  if (!tail_at) return -1;
  char tail[80];
  size_t tl = strnlen(tail_at, sizeof(tail));
  tl = tl > 0 ? tl - 1 : 0;  // less the newline
  if (tl > sizeof(tail) - 1) tl = sizeof(tail) - 1;
  memcpy(tail, tail_at, tl);
  tail[tl] = '\0';
  name[0] = '\0';
  // Three characters keep the disk and drop the partition digit: sda1 becomes sda.
  if (!strncmp(tail, "hd", 2) || !strncmp(tail, "sd", 2)) {
    snprintf(name, cap, "%.3s", tail);
    return 0;
  }
  char* save = nullptr;
  char* maj = strtok_r(tail, " ,:\n()", &save);
  char* min = maj ? strtok_r(nullptr, " ,:\n()", &save) : nullptr;
  if (!maj || !min) return -1;
  *major = atoi(maj);
  *minor = atoi(min);
  if (char* n = strtok_r(nullptr, " ,:\n()", &save)) snprintf(name, cap, "%s", n);
  return 0;
}

// Major 8 and minor 17 give 0x0811; higher bits of either number are cut off.
int32_t dev_number(int major, int minor) { return ((major & 0xFF) << 8) | (minor & 0xFF); }

// Returns 0 for a device worth reporting, -1 when the line names none, 1 for a CD-ROM, 2 or 3 when
// the Dev_GetMPT or partition check turns it down, and 4 when the numbers cannot be converted.
// KMSG_MatchLine drops the match on any result but 0, and *idx is written only on 0.
int check_device(const char* match, int32_t* idx) {
  char name[80];
  int major = 0, minor = 0;
  if (parse_device(match, name, sizeof(name), &major, &minor) != 0) return -1;
  if (name[0] == 'h' || name[0] == 's') {
    char media[128];
    snprintf(media, sizeof(media), "/proc/ide/%s/media", name);
    if (FILE* f = ROOT_Fopen(media, "r")) {
      char buf[81] = {};
      size_t n = fread(buf, 1, 80, f);
      fclose(f);
      if (n >= 5 && !strncmp(buf, "cdrom", 5)) {
        KMSG_LOG("%s is cdrom\n", name);
        return 1;
      }
    }
  }
  char dev[96], mpt[kDevMptBytes];
  if (name[0] == 'h' || name[0] == 's') {
    snprintf(dev, sizeof(dev), "/dev/%s", name);
    if (Dev_GetMPT(dev, mpt) != 0) {
      KMSG_LOG("can't find mpt of \"%s\"\n", dev);
      return 2;
    }
    if (Dev_CheckPartition(dev) == 1) {
      KMSG_LOG("can't find partition on \"%s\"\n", dev);
      return 3;
    }
    struct stat st;
    if (hal_stat(dev, &st) == 0)
      *idx = dev_number(static_cast<int>(gnu_dev_major(st.st_rdev)), static_cast<int>(gnu_dev_minor(st.st_rdev)));
    return 0;
  }
  if (Dev_ConvertMajorMinor(major, minor, dev) != 0) {
    KMSG_LOG("(major, minor) = (%d, %d) convert failed!\n", major, minor);
    return 4;
  }
  if (Dev_GetMPT(dev, mpt) != 0) {
    KMSG_LOG("can't find mpt of \"%s\"\n", dev);
    return 2;
  }
  // Major 9, the Linux md arrays, and names starting with "disk" are exempt from the partition
  // check.
  if (major != 9 && strncmp(name, "disk", 4) != 0 && Dev_CheckPartition(dev) == 1) {
    KMSG_LOG("can't find partition on \"%s\"\n", dev);
    return 3;
  }
  *idx = dev_number(major, minor);
  return 0;
}

}  // namespace

int32_t KMSG_ExtraCheck(const char* match, int32_t* idx) {
  if (!match || !idx) return -1;
  int rc = check_device(match, idx);
  KMSG_LOG("(result, *pIdx) = (%d, 0x%08X)\n", rc, static_cast<unsigned>(*idx));
  int len = static_cast<int>(strnlen(match, kLineBytes));
  KMSG_LOG_NOFUNC("=> [%.*s]\n", len > 0 ? len - 1 : 0, match);
  return rc;
}
