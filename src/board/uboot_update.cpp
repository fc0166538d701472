/*
 * Keeps the boot loader and device tree in flash equal to the images under /boot, and keeps a link
 * in kBootStatic valid. DVR_UpdateUboot picks an image pair by processor speed and runs update_one
 * on each image, which compares MD5 digests and burns only on a difference. Before the first block
 * goes out, the digest of the old flash content is stored in kUbootMarker; it is removed once all
 * blocks are written, so a marker found later points to an unfinished burn.
 * SPI_CheckUbootSymbolLink works on its own and burns nothing.
 */
#include "board/uboot_update.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "board/board_up_ops.h"
#include "board/fw_version.h"
#include "board/main_output.h"
#include "board/mtd_flash.h"
#include "board/sm502.h"
#include "common/atomic_file.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/file_util.h"
#include "common/md5.h"
#include "common/state/state_desc.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

constexpr tUbootDisplayOps kDisplayDefaults = {DVR_SetColorBar, DVR_SetMain1Output};
tUbootDisplayOps g_display = kDisplayDefaults;

constexpr int kOutSimultaneous = 5;  // word of the output record
constexpr int kBoxMonitors = 6;

struct Image {
  const char* file;
  const char* what;
};
// The u-boot comes first in both pairs: update_one sends index 0 to the boot partition and the
// other to the device tree's.
constexpr Image kPci33[] = {{"/boot/u-boot.bin-PCI33", "u-boot"}, {"/boot/mpc8313erdb-RevA-PCI33.dtb", "dtb"}};
constexpr Image kPci66[] = {{"/boot/u-boot.bin-PCI66-DDR400", "u-boot"}, {"/boot/mpc8313erdb-RevA-PCI66.dtb", "dtb"}};

int speed_figure(const StateDesc* sd) {
  if (sd && sd->cpu_speed) return sd->cpu_speed;
  std::vector<char> text(16384);
  FILE* f = ROOT_Fopen("/proc/cpuinfo", "r");
  if (!f) return -1;
  const size_t n = fread(text.data(), 1, text.size(), f);
  fclose(f);
  return UBT_BogoMips(text.data(), n);
}

// The offset of the first good erase block of the device tree's partition.
int dtb_offset(int* fd, uint32_t* off) {
  tMtdInfoUser info;
  if (MtdGetInfo(fd, kMtdDtbDev, &info) != 0 || info.erasesize == 0) return -1;
  for (uint32_t b = 0; b < info.size / info.erasesize; ++b) {
    const int bad = BadBlockCheck(fd, kMtdDtbDev, 0, b * info.erasesize);
    if (bad < 0) return -1;
    if (!bad) {
      *off = b * info.erasesize;
      return 0;
    }
  }
  return -1;
}

void show_busy(StateDesc* sd) {
  COM_DBG("DVR_SetColorBar()\n");
  g_display.DVR_SetColorBar(2, 0);
  sd->mon[0].out_cfg[kOutSimultaneous] = 1;
  COM_DBG("DVR_SetMain1Output()\n");
  g_display.DVR_SetMain1Output(sd->mon[0].out_cfg);
  const char* text = BOARD_UpOps()->MsgTable(kMsgUbootBusy);
  for (int m = 0; m < kBoxMonitors; ++m)
    if (sd->monbits_on & (1u << m)) BOARD_UpOps()->OsdShowMessageBox(m, 1, 139, 0x40000, 0x100, text ? text : "");
}

// kUpToDate also covers an image or flash that could not be read: nothing is burnt and the next
// image follows. kStop ends the run, and kFailed makes DVR_UpdateUboot return -1.
enum Step { kUpToDate, kBurnt, kStop, kFailed };

Step update_one(StateDesc* sd, int index, const Image& img, std::vector<char>& file, std::vector<char>& flash) {
  struct stat st;
  // The limit is the size of both buffers, so a larger file is skipped rather than read past their
  // end.
  if (ROOT_Stat(img.file, &st) != 0 || st.st_size <= 0 || st.st_size > kUbootImageMax) return kUpToDate;
  const int size = static_cast<int>(st.st_size);
  if (COM_ReadFile(img.file, file.data(), size) != 0) return kUpToDate;
  char d_file[33] = {}, d_flash[33] = {}, marker[33] = {};
  COM_MakeBufMD5(d_file, file.data(), static_cast<size_t>(size));

  int fd = -1, ver = 0;
  uint32_t target = 0;
  int got = index == 0 ? GetUbootVer(&fd, &ver, flash.data(), kUbootImageMax)
                       : GetDtbVer(&fd, &ver, flash.data(), kUbootImageMax);
  // The device tree goes to the first good block; when none is found, the image is skipped as if
  // the flash were unreadable.
  if (got > 0 && index != 0 && dtb_offset(&fd, &target) != 0) got = -1;
  const char* dev = index == 0 ? kMtdBootDev : kMtdDtbDev;
  if (got <= 0) {
    if (fd >= 0) hal_close(fd);
    return kUpToDate;
  }
  // Only the length both have counts: with a 100000-byte file and 500000 bytes read from flash,
  // the first 100000 are hashed and the rest is ignored.
  COM_MakeBufMD5(d_flash, flash.data(), static_cast<size_t>(got < size ? got : size));
  COM_DBG("Using [%s], ver = %d\n", img.file, ver);
  COM_DBG("[%s] vs [%s]\n", d_flash, d_file);
  Step step = kUpToDate;
  if (strcmp(d_flash, d_file) != 0) {
    // The marker holds the flash digest from before an earlier burn. If the flash still matches
    // it, that burn had no effect and another try is given up; if not, the content has changed
    // since and is burnt again.
    if (COM_ReadFile(kUbootMarker, marker, 32) == 0) {
      if (strcmp(marker, d_flash) == 0) {
        COM_DBG("current md5 match with last md5! Abort!\n");
        hal_close(fd);
        return kStop;
      }
      COM_DBG("[%s] vs [%s]\n", d_flash, marker);
      COM_DBG("Upgrade anyway!\n");
    }
    step = kBurnt;
    if (COM_AtomicWriteFile(kUbootMarker, d_flash, 32, 0644) != 0) {
      COM_DBG("write %s : %s\n", kUbootMarker, strerror(errno));
      step = kFailed;
    } else {
      show_busy(sd);
      // Were kMtdBlock 131072, a 300000-byte image would go out as 131072, 131072 and 37856 bytes.
      // Any count from BurnFlash other than len ends the loop.
      for (int off = 0; off < size; off += static_cast<int>(kMtdBlock)) {
        const int len = size - off < static_cast<int>(kMtdBlock) ? size - off : static_cast<int>(kMtdBlock);
        if (BurnFlash(&fd, dev, target + static_cast<uint32_t>(off), kMtdBlock, len, file.data() + off) != len) {
          // The marker stays: the next start sees the burn did not finish.
          COM_DBG("BurnFlash(%s, 0x%X, %d) failed: %s left unfinished\n", dev, target + off, len, img.what);
          step = kFailed;
          break;
        }
      }
      if (step == kBurnt) COM_RemoveRealFile(kUbootMarker);
    }
  }
  if (fd >= 0) hal_close(fd);
  return step;
}

}  // namespace

tUbootDisplayOps* UBT_DisplayOps() { return &g_display; }
void UBT_ResetDisplayOps() { g_display = kDisplayDefaults; }

int UBT_BogoMips(const char* text, size_t len) {
  if (!text) return -1;
  const std::string s(text, strnlen(text, len));
  // Lines "bogomips<blanks>: 266.24" (any case); the first one counts.
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find('\n', pos);
    if (end == std::string::npos) end = s.size();
    const std::string line = s.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() < 8 || strncasecmp(line.c_str(), "bogomips", 8) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t i = colon + 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // The first bogomips line with a colon decides: without a digit there the result is -1, and
    // later lines are not searched.
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return -1;
    long v = 0;
    // Stops at the decimal point, so 266.24 gives 266. The bound on v keeps long digit runs from
    // overflowing: 12345678 ends at 1234567.
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && v < 1000000; ++i) v = v * 10 + (line[i] - '0');
    return static_cast<int>(v);
  }
  return -1;
}

int DVR_UpdateUboot(StateDesc* sd) {
  if (!sd) return 0;
  std::vector<char> file, flash;
  try {
    // Both buffers are reserved before anything else, so lack of memory returns 0 with the flash
    // as it was.
    file.resize(kUbootImageMax);
    flash.resize(kUbootImageMax);
  } catch (const std::bad_alloc&) {
    COM_DBG("CALLOC(0x%X) fail : %s\n", kUbootImageMax, strerror(ENOMEM));
    return 0;
  }
  const Image* pair = speed_figure(sd) < kPci66Mips ? kPci33 : kPci66;
  int count = 0;
  for (int i = 0; i < 2; ++i) {
    const Step s = update_one(sd, i, pair[i], file, flash);
    if (s == kBurnt) ++count;
    // Ends the loop without an error: a stop on the u-boot skips the device tree too, and the
    // count so far is returned.
    if (s == kStop) break;
    if (s == kFailed) {
      COM_DBG("%s: boot image update failed\n", __func__);
      return -1;
    }
  }
  return count;
}

int SPI_CheckUbootSymbolLink(int n, const char* text) {
  if (!text || !strstr(text, "T530")) return 0;
  char prefix[64];
  snprintf(prefix, sizeof(prefix), "%d-%s-%s", n, "T530", "spi_u-boot");
  DIR* d = ROOT_Opendir(kBootStatic);
  if (!d) {
    // A missing folder is only created in this call; making the link is left to a later one.
    if (errno == ENOENT) mkdir(ROOT_ResolveForWrite(kBootStatic).c_str(), 0755);
    else COM_DBG("opendir(%s) error : %s\n", kBootStatic, strerror(errno));
    return 0;
  }
  std::string found;
  while (dirent* e = readdir(d))
    if (strncmp(e->d_name, prefix, strlen(prefix)) == 0) {
      found = e->d_name;
      break;
    }
  closedir(d);
  if (!found.empty()) {
    const std::string path = std::string(kBootStatic) + "/" + found;
    char target[512];
    // readlink writes no terminator, so one byte is kept for it.
    const ssize_t n_read = ROOT_Readlink(path.c_str(), target, sizeof(target) - 1);
    struct stat st;
    if (n_read < 0) {
      COM_DBG("readlink(%s) error : %s\n", path.c_str(), strerror(errno));
    } else {
      target[n_read] = '\0';
      // A relative target is relative to the link's folder.
      const std::string t = target[0] == '/' ? target : std::string(kBootStatic) + "/" + target;
      // A link whose target exists ends the work. A dangling link, or an entry that is no link, is
      // removed, and the code below makes a new link if /boot holds an image.
      if (ROOT_Stat(t.c_str(), &st) == 0) return 0;
      COM_DBG("stat(%s) error : %s\n", t.c_str(), strerror(errno));
    }
    COM_DBG("Remove invalid file [%s]\n", path.c_str());
    if (ROOT_Unlink(path.c_str()) != 0) COM_DBG("unlink(%s) fail : %s\n", path.c_str(), strerror(errno));
  }
  char link[128], want[64];
  snprintf(link, sizeof(link), "%s/%d-%s-%s.bin", kBootStatic, n, "T530", "spi_u-boot");
  snprintf(want, sizeof(want), "%s-%s", "T530", "spi_u-boot");
  DIR* b = ROOT_Opendir("/boot");
  if (!b) {
    COM_DBG("opendir(%s) fail : %s\n", "/boot", strerror(errno));
    return 0;
  }
  std::string image;
  while (dirent* e = readdir(b))
    if (strncmp(e->d_name, want, strlen(want)) == 0) {
      image = std::string("/boot/") + e->d_name;
      break;
    }
  closedir(b);
  // The result is 0 whether or not the link was made.
  if (!image.empty() && COM_CreateSymbolLink(1, image.c_str(), link) == 0)
    COM_DBG("link [%s] => [%s]\n", link, image.c_str());
  return 0;
}
