/*
 * Appends video frames to a pair of files per kind and channel, and audio frames to a single clip,
 * keeping descriptors open from call to call. save_raw_video picks the slot in g_pairs, has
 * open_pair check the volume, make room and create the files if the slot is empty, then passes the
 * frame to append_frame. g_video_mu covers g_pairs and g_toggle for the whole call, file writes
 * included, so the helpers expect it held. Audio has its own lock and descriptor.
 */
#include "common/raw_dump.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/byte_order.h"
#include "common/clock.h"
#include "hal/root_path.h"
#include "hal/hal.h"

#define RAW_LOG(fmt, ...) printf("[%s() %d] " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

// -1 marks a closed descriptor. Between calls both are open or both closed, which lets
// save_raw_video test raw alone.
struct Pair {
  int raw = -1;
  int siz = -1;
  int frames = 0;
};

std::mutex g_video_mu;
Pair g_pairs[2][kRawDumpChannels];
int g_toggle[2];

std::mutex g_audio_mu;
int g_audio_fd = -1;

const char* kind_dir(int kind) { return kind ? "dec" : "enc"; }
const char* kind_name(int kind) { return kind ? "decoder" : "encoder"; }

// Also takes a slot with just one file open, as open_pair leaves it when the second file fails.
// The reset puts frames back to 0 and makes a repeated call do nothing.
void close_pair(int kind, int ch) {
  Pair& p = g_pairs[kind][ch];
  if (p.raw >= 0 || p.siz >= 0) {
    RAW_LOG("close(%d) for CH%02d %s debug.\n", p.raw, ch, kind_name(kind));
    if (p.raw >= 0) close(p.raw);
    if (p.siz >= 0) close(p.siz);
  }
  p = Pair{};
}

bool write_all(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 counts as a failure, since retrying it could loop forever.
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// The length goes first, and the frame counts towards kRawPairFrames once both writes succeed. A
// frame of 300 bytes adds 00 00 01 2C to the siz file.
int append_frame(Pair& p, const void* data, int len) {
  be32 size_word = static_cast<uint32_t>(len);
  if (!write_all(p.siz, &size_word, sizeof(size_word)) ||
      !write_all(p.raw, data, static_cast<size_t>(len))) {
    RAW_LOG("write error(%d):%s\n", errno, strerror(errno));
    return -1;
  }
  ++p.frames;
  return 0;
}

// Free and total megabytes of the folder's volume; false when unknown.
bool volume_mb(const char* folder, uint64_t* free_mb, uint64_t* total_mb) {
  struct statfs st;
  if (hal_statfs(folder, &st) != 0) return false;
  uint64_t bsize = static_cast<uint64_t>(st.f_bsize);
  // The shift turns bytes into whole megabytes, rounding down: 2,621,440 blocks of 4,096 bytes
  // give 10,240.
  if (free_mb) *free_mb = (static_cast<uint64_t>(st.f_bfree) * bsize) >> 20;
  if (total_mb) *total_mb = (static_cast<uint64_t>(st.f_blocks) * bsize) >> 20;
  return true;
}

bool dump_name(const char* name) {
  size_t n = strlen(name);
  return n >= 3 && (!strcmp(name + n - 3, "raw") || !strcmp(name + n - 3, "siz"));
}

int no_dot(const struct dirent* e) { return e->d_name[0] != '.'; }

// Deletes the oldest entries, two at a time, until the floor is free. The
// newest entries are the dumps being written now: they are never taken.
int prune(const std::string& dir, uint64_t free_mb) {
  std::string host = ROOT_Path(dir.c_str());
  struct dirent** list = nullptr;
  // Names start with the time in seconds, so alphasort puts the oldest first and a raw file next
  // to its siz file.
  int n = scandir(host.c_str(), &list, no_dot, alphasort);
  if (n < 0) return -1;
  int result = 0;
  for (int i = 0; free_mb < kRawFreeFloorMb; i += 2) {
    // Positions count foreign entries too. With 40 entries the limit is 8: the steps at i = 0, 2,
    // 4 and 6 may delete, and at i = 8 the loop gives up.
    if (i + 2 > n - kRawKeepNewest) {
      RAW_LOG("ERROR: Only %dMB free but no files in %s can be deleted!\n",
              static_cast<int>(free_mb), dir.c_str());
      result = -1;
      break;
    }
    for (int j = i; j < i + 2; ++j) {
      if (!dump_name(list[j]->d_name)) continue;
      std::string path = dir + "/" + list[j]->d_name;
      ROOT_Unlink(path.c_str());
      volume_mb(dir.c_str(), &free_mb, nullptr);
      RAW_LOG("Unlink %s. Free: %dMB\n", path.c_str(), static_cast<int>(free_mb));
    }
  }
  for (int i = 0; i < n; ++i) free(list[i]);
  free(list);
  return result;
}

int open_pair(const char* folder, int kind, int ch) {
  uint64_t free_mb = 0, total_mb = 0;
  if (!volume_mb(folder, &free_mb, &total_mb)) {
    RAW_LOG("statfs(%s) error(%d):%s\n", folder, errno, strerror(errno));
    return -1;
  }
  // A dump fills a small volume within minutes and starves the recorder.
  if (total_mb < kRawMinVolumeMb) {
    RAW_LOG("Total volume size is too small (%dMB). Is this a ramdisk or flash?\n",
            static_cast<int>(total_mb));
    return -1;
  }
  std::string dir = std::string(folder) + "/raw_" + kind_dir(kind);
  // The dumps are ours alone: a folder only we may enter, never a link
  // someone left in its place.
  struct stat st;
  if (ROOT_Lstat(dir.c_str(), &st) != 0 && ROOT_Mkdir(dir.c_str(), 0700) != 0) {
    RAW_LOG("ERROR: Fail to opendir(%s)\n", dir.c_str());
    return -1;
  }
  // O_DIRECTORY and O_NOFOLLOW refuse a plain file or link that was already there. The dump files
  // are created through dfd, so they land in the folder checked here even if the path changes
  // meanwhile.
  int dfd = ROOT_Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0 || fchmod(dfd, 0700) != 0) {
    RAW_LOG("ERROR: %s is not a folder of ours(%d):%s\n", dir.c_str(), errno, strerror(errno));
    if (dfd >= 0) close(dfd);
    return -1;
  }

  // Shared by all channels of the kind: the first opening gets 1 and may prune, the second gets 0
  // and goes ahead even below the floor.
  g_toggle[kind] ^= 1;
  RAW_LOG("%s - Free: %dMB, Threshold: %dMB\n", dir.c_str(), static_cast<int>(free_mb),
          static_cast<int>(kRawFreeFloorMb));
  if (free_mb < kRawFreeFloorMb && g_toggle[kind] == 1 && prune(dir, free_mb) != 0) {
    close(dfd);
    return -1;
  }

  char base[64];
  // Channel 5 at second 1700000000 gives "1700000000-05"; another pair for it within that second
  // fails on O_EXCL.
  snprintf(base, sizeof(base), "%lld-%02d", static_cast<long long>(CLK_Time(nullptr)), ch);
  std::string raw = dir + "/" + base + ".raw", siz = dir + "/" + base + ".siz";
  Pair& p = g_pairs[kind][ch];
  // New names only: an existing file or link of that name is never written through.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  p.raw = openat(dfd, (std::string(base) + ".raw").c_str(), flags, 0600);
  p.siz = p.raw < 0 ? -1 : openat(dfd, (std::string(base) + ".siz").c_str(), flags, 0600);
  close(dfd);
  if (p.raw < 0 || p.siz < 0) {
    RAW_LOG("open(%s) error(%d):%s\n", p.raw < 0 ? raw.c_str() : siz.c_str(), errno,
            strerror(errno));
    close_pair(kind, ch);
    return -1;
  }
  RAW_LOG("open(%s) for CH%02d %s debug.\n", raw.c_str(), ch, kind_name(kind));
  return 0;
}

// The capture window, local time: 2007-02-10 15:34:30 for 4 seconds.
bool in_audio_window(time_t t) {
  struct tm tm = {};
  tm.tm_year = 2007 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 10;
  tm.tm_hour = 15;
  tm.tm_min = 34;
  tm.tm_sec = 30;
  tm.tm_isdst = -1;
  time_t start = mktime(&tm);
  return t >= start && t < start + 4;
}

}  // namespace

int save_raw_video(const char* folder, int kind, int channel, const void* data, int len,
                   int restart) {
  if (kind != 0 && kind != 1) return -1;
  if (channel < 0 || channel >= kRawDumpChannels) return 0;
  std::lock_guard<std::mutex> lk(g_video_mu);
  Pair& p = g_pairs[kind][channel];
  // Closing comes before the data check, so null data may go with a null folder. Without the
  // restart flag a pair grows past 300 frames.
  if (!folder || (restart == 1 && p.frames >= kRawPairFrames)) {
    close_pair(kind, channel);
    if (!folder) return 0;
  }
  if (!data || len < 0) return -1;
  if (p.raw < 0 && open_pair(folder, kind, channel) != 0) return -1;
  return append_frame(p, data, len);
}

int save_raw_video_close_all(int kind) {
  if (kind != 0 && kind != 1) return 0;
  std::lock_guard<std::mutex> lk(g_video_mu);
  for (int ch = 0; ch < kRawDumpChannels; ++ch) close_pair(kind, ch);
  return 0;
}

int save_raw_audio(time_t frame_time, int len, const void* data) {
  if (len < 1 || !data) return 0;
  std::lock_guard<std::mutex> lk(g_audio_mu);
  // A frame time before the window closes the clip too; empty frames have already returned and do
  // not.
  if (!in_audio_window(frame_time)) {
    if (g_audio_fd >= 0) {
      RAW_LOG("Close audio alarm file\n");
      close(g_audio_fd);
      g_audio_fd = -1;
    }
    return 0;
  }
  if (g_audio_fd < 0) {
    // O_TRUNC starts the clip empty at each opening. After a failed open the next frame in the
    // window tries again.
    g_audio_fd = ROOT_Open("/aud_alarm.adpcm", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (g_audio_fd < 0) {
      RAW_LOG("Fail to open audio alarm file!\n");
      return 0;
    }
    RAW_LOG("Open audio alarm file\n");
  }
  if (!write_all(g_audio_fd, data, static_cast<size_t>(len)))
    RAW_LOG("write error(%d):%s\n", errno, strerror(errno));
  return 0;
}
