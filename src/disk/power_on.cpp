/*
 * Counts how long the recorder and up to 32 disks have been powered, in records that survive a
 * restart. power_on_device_sync does the work for one counter: it locates the file, maps the
 * working copy, then either loads the copy from the file or adds the time since the last stamp,
 * and publishes the result for readers. The group operations run it over all counters; the minute
 * thread, Create, Destroy and AlterTime choose the action and hold g_mon.mu meanwhile. Create has
 * to come first, since it scans the disks and loads the counters before it starts the thread.
 */
#include "disk/power_on.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "disk/disk_mount.h"
#include "disk/drive_id.h"
#include "hal/hal.h"
#include "hal/root_path.h"

#define PWR_LOG(...) COM_DebugPrint("MODULES/PowerOnMonitor", __LINE__, __func__, __VA_ARGS__)

namespace {

constexpr const char* kDvrFile = "/mtd1/pwr_on_dvr";
constexpr const char* kDvrCopy = "/tmp/pwr_on_dvr";
constexpr const char* kReinitFlag = "/mtd0/pwr_on_reinit";
constexpr const char* kDiskFile = "/pwr_on_dev";
constexpr int kPeriodMs = 60 * 1000;

// mu covers info and ticks while counters are worked on. wake_mu covers only the thread's sleep,
// so Destroy can wake the thread while somebody else holds mu. run and action are atomic because
// they are read without mu.
struct Monitor {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t wake_mu = PTHREAD_MUTEX_INITIALIZER;  // the thread's sleep
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
  pthread_t thread{};
  bool thread_on = false;
  std::atomic<bool> run{false};
  uint32_t ticks = 0;
  tPowerOnInfo info{};
  void (*callback)() = nullptr;
  std::atomic<int> action{0};
};
Monitor g_mon;

// What readers copy: published after every change, so a reader never sees
// a record half-written by the thread.
pthread_mutex_t g_snap_mu = PTHREAD_MUTEX_INITIALIZER;
tPowerOnInfo g_snap{};

void publish() {
  pthread_mutex_lock(&g_snap_mu);
  g_snap = g_mon.info;
  pthread_mutex_unlock(&g_snap_mu);
}

struct Where {
  char file[96];
  char copy[32];
  off_t offset;
  bool raw;  // an internal disk's node: never created
};

// The file, offset and working copy of a counter; false when it is to be
// passed over this time.
bool where_of(int idx, Where* w) {
  w->offset = 0;
  w->raw = false;
  if (idx < 0) {
    snprintf(w->file, sizeof(w->file), "%s", kDvrFile);
    snprintf(w->copy, sizeof(w->copy), "%s", kDvrCopy);
    return true;
  }
  snprintf(w->copy, sizeof(w->copy), "/tmp/PWR_%03d", idx);
  if (idx < 4) {
    // Indexes 0 to 3 give /dev/hde to /dev/hdh. The record lies at an offset in the raw disk, so
    // no file system has to be mounted to reach it.
    snprintf(w->file, sizeof(w->file), "/dev/hd%c", 'e' + idx);
    w->offset = kPowerOnRawOffset;
    w->raw = true;
    return true;
  }
  // A bare mount-point folder gets no counter file: only a mounted disk.
  const char* mpt = g_mon.info.disk[idx].mpt;
  char dev[128];
  if (Dev_GetDevViaMount(dev, mpt) != 0) return false;
  snprintf(w->file, sizeof(w->file), "%s%s", mpt, kDiskFile);
  return true;
}

// The counter's file opened read-write; -1 when it cannot be (logged unless
// the unit is simply absent).
int open_counter(const Where& w) {
  struct stat st;
  if (w.raw) {
    if (hal_stat(w.file, &st) != 0) return -1;  // no node: never made in its place
    int fd = hal_open(w.file, O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno != ENXIO) PWR_LOG("Open %s error(%d):%s.\n", w.file, errno, strerror(errno));
    return fd;
  }
  // A disk's file is opened beneath its mount point and never through a
  // link: what another unit planted there is not followed.
  bool on_disk = strncmp(w.file, "/ext_", 5) == 0;
  int exists = on_disk ? ROOT_LstatBeneath(w.file, &st) : ROOT_Stat(w.file, &st);
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
  if (exists != 0) {
    PWR_LOG("Open a new \"%s\"\n", w.file);
    flags |= O_CREAT | O_TRUNC;
  }
  int fd = on_disk ? ROOT_OpenBeneath(w.file, flags, 0644) : ROOT_Open(w.file, flags, 0644);
  if (fd < 0 && errno != ENXIO) PWR_LOG("Open %s error(%d):%s.\n", w.file, errno, strerror(errno));
  return fd;
}

bool write_counter(int idx, int fd, const Where& w, const PowerOnRecord& rec) {
  if (hal_lseek(fd, w.offset, SEEK_SET) != w.offset) {
    PWR_LOG("[%d] lseek(%d) error : %s\n", idx, static_cast<int>(w.offset), strerror(errno));
    return false;
  }
  if (hal_write(fd, &rec, sizeof(rec)) != static_cast<ssize_t>(sizeof(rec))) {
    PWR_LOG("[%d] write(%s) failed\n", idx, w.file);
    return false;
  }
  return true;
}

// Empties a mount point but for "lost+found"; the mount point itself stays.
void wipe_mount_point(const char* mpt) {
  DIR* d = ROOT_Opendir(mpt);
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..") || !strcmp(e->d_name, "lost+found")) continue;
    char path[kDevMptBytes + 260];
    snprintf(path, sizeof(path), "%.*s/%s", static_cast<int>(kDevMptBytes), mpt, e->d_name);
    struct stat st;
    if (ROOT_Lstat(path, &st) == 0 && S_ISDIR(st.st_mode))
      COM_RemoveFileInDir(1, path);
    else
      ROOT_Unlink(path);
  }
  closedir(d);
}

// Takes the record from the file into the working copy and stamps it with now, so the time since
// the file's last stamp (the unit was off, or the clock was changed) is not counted. A short read,
// as from a newly created file, leaves the copy as it was: all zeros if it is fresh, and count()
// then starts it at its first call.
void load(int idx, int fd, const Where& w, int action, PowerOnRecord* copy, uint32_t now) {
  PowerOnRecord rec{};
  if (hal_lseek(fd, w.offset, SEEK_SET) != w.offset ||
      hal_read(fd, &rec, sizeof(rec)) != static_cast<ssize_t>(sizeof(rec))) {
    PWR_LOG("[%d] read failed!\n", idx);
    return;
  }
  if (action == kPowerOnReset) {
    rec.lapse = 0;
    char mpt[kDevMptBytes];
    // Resetting an internal disk also empties its file system when a mount point is found for it;
    // for the other counters only the count is cleared.
    if (w.raw && Dev_GetMPT(w.file, mpt) == 0) wipe_mount_point(mpt);
  } else if (rec.lapse.get() < 0) {
    PWR_LOG("[%d] reset lapse_time from %ld to zero\n", idx, 0L);
    rec.lapse = 0;
  }
  rec.stamp = now;
  write_counter(idx, fd, w, rec);
  *copy = rec;
}

// Adds the seconds since the last stamp. With stamp 1000 and now 1060 lapse grows by 60; with now
// 400 the delta is -600, so lapse stays and the stamp moves back to 400. A zero stamp means that
// no record was loaded yet, so counting starts at now with a delta of 0.
void count(int idx, int fd, const Where& w, int action, PowerOnRecord* copy, uint32_t now) {
  if (copy->stamp.get() == 0) copy->stamp = now;
  int64_t delta = static_cast<int64_t>(now) - static_cast<int64_t>(copy->stamp.get());
  if (delta >= 0) copy->lapse = static_cast<int32_t>(copy->lapse.get() + delta);
  copy->stamp = now;
  // Final writes whatever the tick count, Update never does. The others write at multiples of 60,
  // which is why SaveAll and Release set ticks to 0 beforehand to force a write.
  bool write = action == kPowerOnFinal ||
               (action != kPowerOnUpdate && g_mon.ticks % kPowerOnSaveTicks == 0);
  if (write) write_counter(idx, fd, w, *copy);
}

}  // namespace

// Returns -1 for a counter that is out of range, not in use, not mounted, or cannot be opened or
// mapped. A failed read or write of the record is only logged and still gives 0.
int power_on_device_sync(int idx, int action) {
  if (idx > kPowerOnDisks - 1 || idx < -1) {
    PWR_LOG("device_idx(=%d) is out of bound.\n", idx);
    return -1;
  }
  if (idx >= 0 && g_mon.info.disk[idx].inUse == 0) return -1;
  Where w;
  if (!where_of(idx, &w)) return -1;
  int fd = open_counter(w);
  if (fd < 0) return -1;

  int later = 0;
  struct stat st;
  int cfd;
  if (ROOT_Stat(w.copy, &st) == 0 && st.st_size > 7) {
    cfd = ROOT_Open(w.copy, O_RDWR | O_CLOEXEC);
  } else {
    PWR_LOG("Open a new \"%s\"[%d]\n", w.copy, action);
    cfd = ROOT_Open(w.copy, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A fresh copy is always loaded from its file first.
    if (action != kPowerOnLoad) {
      later = action;
      action = kPowerOnLoad;
    }
  }
  if (cfd < 0) {
    PWR_LOG("open(%s) error(%d):%s.\n", w.copy, errno, strerror(errno));
    hal_close(fd);
    return -1;
  }
  char zero = 0;
  // One byte at offset 8 makes the copy at least 9 bytes long, so the whole mapped record lies
  // within the file; touching a mapping of an empty file would raise SIGBUS. Bytes 0 to 7 are left
  // alone, and in a new file they read as zero.
  if (pwrite(cfd, &zero, 1, sizeof(PowerOnRecord)) != 1) PWR_LOG("write(%s) failed\n", w.copy);
  void* map = mmap(nullptr, sizeof(PowerOnRecord), PROT_READ | PROT_WRITE, MAP_SHARED, cfd, 0);
  close(cfd);
  if (map == MAP_FAILED) {
    PWR_LOG("mmap mem_memory fail(%d):%s.\n", errno, strerror(errno));
    hal_close(fd);
    return -1;
  }
  auto* copy = static_cast<PowerOnRecord*>(map);
  g_mon.action = action;
  uint32_t now = static_cast<uint32_t>(CLK_Time(nullptr));
  switch (action) {
    case kPowerOnLoad:
    case kPowerOnReload:
    case kPowerOnReset:
      load(idx, fd, w, action, copy, now);
      break;
    case kPowerOnTick:
    case kPowerOnSave:
    case kPowerOnUpdate:
    case kPowerOnFlush:
    case kPowerOnFinal:
      count(idx, fd, w, action, copy, now);
      break;
    default:
      PWR_LOG("No specific action is taken.\n");
      break;
  }
  g_mon.action = 0;
  if (idx < 0) {
    g_mon.info.stamp = copy->stamp.get();
    g_mon.info.lapse = copy->lapse.get();
  } else {
    g_mon.info.disk[idx].stamp = copy->stamp.get();
    g_mon.info.disk[idx].lapse = copy->lapse.get();
  }
  publish();
  hal_close(fd);
  if (munmap(map, sizeof(PowerOnRecord)) != 0) PWR_LOG("munmap() failed : %s\n", strerror(errno));
  // The copy is now long enough to be taken as existing, so the second call goes straight to the
  // requested action. It starts after the file and the mapping of this call are released.
  if (later) return power_on_device_sync(idx, later);
  return 0;
}

int power_on_device_sync(int action) { return power_on_device_sync(-1, action); }

namespace {
// Visits the recorder first, then the 32 disks; a counter that fails does not stop the ones after
// it.
void all(int action) {
  for (int i = -1; i < kPowerOnDisks; ++i) power_on_device_sync(i, action);
}
}  // namespace

int PowerOnMonitor_Tick() {
  g_mon.ticks++;
  all(kPowerOnTick);
  return 0;
}

int PowerOnMonitor_SaveAll() {
  g_mon.ticks = 0;
  all(kPowerOnSave);
  return 0;
}

int PowerOnMonitor_ReloadAll() {
  all(kPowerOnReload);
  return 0;
}

// Brings the copies up to date without writing the files and returns with the mutex held, which
// keeps the thread from ticking until Release. Release adds the time that passed meanwhile and
// writes the files. On a lock error nothing is held, so Release must not be called.
int PowerOnMonitor_Hold() {
  int rc = pthread_mutex_lock(&g_mon.mu);
  if (rc != 0) return rc;
  all(kPowerOnUpdate);
  return 0;
}

int PowerOnMonitor_Release() {
  g_mon.ticks = 0;
  all(kPowerOnFlush);
  return pthread_mutex_unlock(&g_mon.mu);
}

int PowerOnMonitor_ScanDisks(tPowerOnDisk* disks) {
  int found = 0;
  for (int i = 0; i < kPowerOnDisks; ++i) {
    tPowerOnDisk& d = disks[i];
    snprintf(d.mpt, sizeof(d.mpt), "/ext_%03d", i);
    char dev[128];
    if (Dev_GetDevViaMount(dev, d.mpt) != 0) continue;
    // Grows with each scan that finds the slot and is not lowered when the disk goes away, so a
    // caller's own table needs its inUse fields zeroed first.
    d.inUse++;
    found++;
    if (Dev_GetIDViaMount(d.id, sizeof(d.id), d.mpt) != 0) d.id[0] = '\0';
  }
  if (disks == g_mon.info.disk) publish();
  return found;
}

int PowerOnMonitor_Lock() { return pthread_mutex_lock(&g_mon.mu); }
int PowerOnMonitor_TryLock() { return pthread_mutex_trylock(&g_mon.mu); }
int PowerOnMonitor_Unlock() { return pthread_mutex_unlock(&g_mon.mu); }
int PowerOnMonitor_CurrentAction() { return g_mon.action.load(); }

// The callback runs without the mutex; scan and tick follow only if the mutex is free at that
// moment.
void* PowerOnMonitor_UpdateTimeThread(void*) {
  // Minutes on a fixed schedule: a slow pass does not push the next one back.
  struct timespec deadline = CLK_Now(CLOCK_MONOTONIC);
  while (g_mon.run) {
    if (g_mon.callback) g_mon.callback();
    if (PowerOnMonitor_TryLock() == 0) {
      PowerOnMonitor_ScanDisks(g_mon.info.disk);
      PowerOnMonitor_Tick();
      PowerOnMonitor_Unlock();
    }
    // A busy mutex skips a minute, not time: the next tick counts it all.
    deadline.tv_sec += kPeriodMs / 1000;
    if (CLK_TsToNs(CLK_Now(CLOCK_MONOTONIC)) - CLK_TsToNs(deadline) > kPeriodMs * 1000000LL)
      deadline = CLK_Deadline(CLOCK_MONOTONIC, kPeriodMs);  // far behind: start the schedule again
    pthread_mutex_lock(&g_mon.wake_mu);
    // A return of 0 means a wakeup rather than the deadline, so the wait resumes unless run was
    // cleared. Destroy clears run under wake_mu, so its broadcast cannot fall between the test and
    // the wait.
    while (g_mon.run && CLK_CondTimedWait(&g_mon.wake, &g_mon.wake_mu, &deadline, CLOCK_MONOTONIC) == 0) {
    }
    pthread_mutex_unlock(&g_mon.wake_mu);
  }
  return nullptr;
}

int PowerOnMonitor_Create(void (*callback)()) {
  g_mon.info = tPowerOnInfo{};
  g_mon.ticks = 0;
  g_mon.callback = callback;
  g_mon.run = true;
  publish();
  PowerOnMonitor_Lock();
  PowerOnMonitor_ScanDisks(g_mon.info.disk);
  g_mon.ticks = 0;
  int action = kPowerOnLoad;
  struct stat st;
  if (ROOT_Stat(kReinitFlag, &st) == 0) {
    // Removed before the reset, so that one flag causes one reset; if the removal fails, the reset
    // is still done.
    if (ROOT_Unlink(kReinitFlag) != 0) PWR_LOG("unlink(%s) error : %s\n", kReinitFlag, strerror(errno));
    action = kPowerOnReset;
  }
  all(action);
  PowerOnMonitor_Unlock();
  int rc = pthread_create(&g_mon.thread, nullptr, PowerOnMonitor_UpdateTimeThread, &g_mon);
  if (rc != 0) {
    PWR_LOG("pthread_create() error = %d\n", rc);
    g_mon.run = false;
    return rc;
  }
  g_mon.thread_on = true;
  return 0;
}

int PowerOnMonitor_Destroy() {
  if (!g_mon.run && !g_mon.thread_on) return 0;  // never created, or destroyed already
  pthread_mutex_lock(&g_mon.wake_mu);
  g_mon.run = false;
  pthread_cond_broadcast(&g_mon.wake);
  pthread_mutex_unlock(&g_mon.wake_mu);
  // Waits for a pass in progress, then writes the counters. The mutex is given up before the join
  // so that a callback waiting for it can return and let the thread end; the caller must not hold
  // it.
  PowerOnMonitor_Lock();
  g_mon.ticks = 0;
  all(kPowerOnFinal);
  PowerOnMonitor_Unlock();
  if (g_mon.thread_on) {
    pthread_join(g_mon.thread, nullptr);
    g_mon.thread_on = false;
  }
  return 0;
}

int PowerOnMonitor_GetCurInfo(tPowerOnInfo* out) {
  if (!out) return -1;
  // The trylock decides only whether the warning is logged; the data comes from g_snap either way.
  // During a pass that snapshot may hold some counters already updated and others from the pass
  // before.
  bool locked = PowerOnMonitor_TryLock() == 0;
  if (!locked) PWR_LOG("lock mutext failed! The info might have problem.\n");
  pthread_mutex_lock(&g_snap_mu);
  *out = g_snap;
  pthread_mutex_unlock(&g_snap_mu);
  if (locked) PowerOnMonitor_Unlock();
  return 0;
}

void PowerOnMonitor_PrintTime(int32_t seconds, const char* name) {
  if (seconds < 0) seconds = 0;
  char shown[32];
  snprintf(shown, sizeof(shown), "%s", name ? name : "Undefine HD");
  printf("%s,%d: Power-on time for [%s] is %02d:%02d:%02d\n", "MODULES/PowerOnMonitor", __LINE__, shown,
         seconds / 3600, seconds / 60 % 60, seconds % 60);
}

void PowerOnMonitor_ShowInfo(const tPowerOnInfo* info) {
  if (!info) return;
  PowerOnMonitor_PrintTime(info->lapse, "DVR");
  for (const tPowerOnDisk& d : info->disk)
    if (d.inUse) PowerOnMonitor_PrintTime(d.lapse, d.mpt);
}

// Holds the mutex from save to reload, so no tick can compare an old stamp with the new clock.
// With lapse 500 saved at clock 1000 and the clock set to 9000, the reload keeps 500 and stamps
// 9000, so the 8000 seconds are not counted. The reload runs even if setting the clock fails.
int PowerOnMonitor_AlterTime(const struct timeval* tv, const struct timezone*) {
  if (PowerOnMonitor_Lock() != 0) return -1;
  PowerOnMonitor_SaveAll();
  int rc = hal_settimeofday(tv);
  if (rc != 0) PWR_LOG("settimeofday() error : %s\n", strerror(errno));
  PowerOnMonitor_ReloadAll();
  PowerOnMonitor_Unlock();
  return rc;
}
