/*
 * Finds removable media, mounts them under the upgrade folder and keeps them in a table that other
 * code reads by index. MountExtDevice starts the table afresh and mount_one adds an entry only
 * after its mount succeeded, so the entries have no gaps. Unmounting leaves the table as it is,
 * and UPG_Media can still name a device afterwards. upgrade_system stands apart: it builds a shell
 * line piece by piece so that it can quote the strings.
 */
#include "board/ext_media.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/upgrade_info.h"
#include "common/child_spawn.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/mnt_info.h"
#include "common/shell_runner.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

tExtMedia g_media[kExtMediaMax];
int g_count = 0;

// Mounts dev on "/upgrade/<dev>" and adds it to the table; false when it
// did not mount.
bool mount_one(const char* dev, const char* fstype) {
  tExtMedia m{};
  char path[32];
  // snprintf returns the length it wanted, so a cut name shows as a result not below the field
  // size. The device field takes 7 characters and the terminator: "sda1" fits, a name of 8 is
  // refused before a folder is made.
  if (snprintf(m.dev, sizeof(m.dev), "%s", dev) >= static_cast<int>(sizeof(m.dev)) ||
      snprintf(m.mnt, sizeof(m.mnt), "%s/%s", kUpgradeRoot, dev) >= static_cast<int>(sizeof(m.mnt)) ||
      snprintf(path, sizeof(path), "/dev/%s", dev) >= static_cast<int>(sizeof(path))) {
    COM_DBG("[%s() %d] name too long: %s\n", __func__, __LINE__, dev);
    return false;
  }
  COM_Mkdir(m.mnt, 0755);
  if (mount_device(path, m.mnt, fstype) != 0) return false;
  // The caller must leave room: both loops in MountExtDevice test g_count before they call.
  g_media[g_count++] = m;
  return true;
}

// Only the last character is looked at: "sda" and "sda1" pass, "sda2" does not. The name must not
// be empty, which the caller's length test ensures.
bool taken_name(const std::string& t) {
  const char last = t.back();
  return isalpha(static_cast<unsigned char>(last)) || last == '0' || last == '1';
}

}  // namespace

int MountExtDevice() {
  g_count = 0;
  COM_DBG("[%s() %d] Check /proc/partitions table...\n", __func__, __LINE__);
  FILE* f = ROOT_Fopen("/proc/partitions", "r");
  if (f) {
    char tok[64];
    // Reads word by word, not line by line; the headings and number columns drop out because they
    // do not start with "sd".
    while (g_count < kExtMediaMax && fscanf(f, "%63s", tok) == 1) {
      const std::string t = tok;
      if (t.size() < 3 || t.compare(0, 2, "sd") != 0) continue;
      COM_DBG("[%s() %d]     Found /dev/%s.... ", __func__, __LINE__, tok);
      if (!taken_name(t)) {
        COM_DBG("Discard [%s]\n", tok);
        continue;
      }
      const bool ok = mount_one(tok, nullptr);
      if (ok) COM_DBG("Mount it on %s/%s\n", kUpgradeRoot, tok);
      else COM_DBG("Fail to mount it on %s/%s\n", kUpgradeRoot, tok);
    }
    fclose(f);
  }
  COM_DBG("[%s() %d] Searching for SCSI CDROM...\n", __func__, __LINE__);
  for (int n = 0; n <= 8 && g_count < kExtMediaMax; ++n) {
    char dev[8];
    snprintf(dev, sizeof(dev), "scd%d", n);
    // The result is not needed: a drive that does not mount adds no entry, and the next number is
    // tried.
    mount_one(dev, "iso9660");
  }
  return g_count;
}

int UmountExtDevice(int count) {
  // The second bound keeps a count larger than the table from reaching entries that were not
  // filled.
  for (int i = 0; i < count && i < g_count; ++i) {
    COM_DBG("[%s() %d] umount(%s)\n", __func__, __LINE__, g_media[i].mnt);
    hal_umount(g_media[i].mnt);
  }
  return 0;
}

int UmountUpgradeFolders() {
  DIR* d = ROOT_Opendir(kUpgradeRoot);
  if (!d) {
    COM_DBG("%s:%d scandir on /upgrade error(%d):%s.\n", __func__, __LINE__, errno, strerror(errno));
    return 0;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  // Backwards through the sorted names: "sdb1" goes before "sda1".
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const std::string path = std::string(kUpgradeRoot) + "/" + *it;
    char other[kMntTextMax], type[kMntTypeMax];
    if (get_mnt_info(path.c_str(), other, type) != 0) continue;
    COM_DBG("%s:%d %s has been mounted and I will umount it.\n", __func__, __LINE__, path.c_str());
    if (hal_umount(path.c_str()) != 0) COM_DBG("%s:%d umount %s return !=0.\n", __func__, __LINE__, path.c_str());
  }
  return 0;
}

int upgrade_system(const char* fmt, ...) {
  if (!fmt) return -1;
  std::string line;
  va_list ap;
  va_start(ap, fmt);
  bool ok = true;
  for (const char* p = fmt; *p && ok; ++p) {
    if (*p != '%') {
      line += *p;
      continue;
    }
    // One conversion: flags, width and a length modifier, then its letter.
    const char* start = p++;
    while (*p && strchr("-+ #0123456789.", *p)) ++p;
    // Decides which type va_arg takes; the wrong one would spoil this argument and those after it.
    // A second "l" falls to the default case and refuses the line, as does a "*" width.
    bool is_long = false;
    if (*p == 'l') {
      is_long = true;
      ++p;
    }
    // The whole conversion with its letter, such as "%02d", to be handed to snprintf unchanged.
    const std::string conv(start, static_cast<size_t>(p - start + 1));
    char piece[64];
    switch (*p) {
      case '%':
        line += '%';
        break;
      case 's': {
        // Names come from media: the shell must see each as one word.
        const char* v = va_arg(ap, const char*);
        // Flags and width before an "s" have no effect. A null string becomes a quoted empty word,
        // so the words after it keep their places.
        line += COM_ShellQuote(v ? v : "");
        break;
      }
      case 'd':
      case 'i':
      case 'c':
        if (is_long) snprintf(piece, sizeof(piece), conv.c_str(), va_arg(ap, long));
        else snprintf(piece, sizeof(piece), conv.c_str(), va_arg(ap, int));
        line += piece;
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (is_long) snprintf(piece, sizeof(piece), conv.c_str(), va_arg(ap, unsigned long));
        else snprintf(piece, sizeof(piece), conv.c_str(), va_arg(ap, unsigned));
        line += piece;
        break;
      default:
        ok = false;
        break;
    }
    // A format ending inside a conversion has already been refused by the default case; leaving
    // here keeps ++p from stepping past the terminator.
    if (!*p) break;
  }
  va_end(ap);
  if (!ok) {
    COM_DBG("[%s() %d] unsupported format [%s]\n", __func__, __LINE__, fmt);
    return -1;
  }
  // 255 bytes pass, 256 do not. Running a cut line could act on a shortened path.
  if (line.size() >= static_cast<size_t>(kUpgradeCmdMax)) {
    COM_DBG("[%s() %d] command of %zu bytes refused (room %d): %s\n", __func__, __LINE__, line.size(),
            kUpgradeCmdMax, CHILD_LogText(line).c_str());
    return -1;
  }
  COM_DBG("[%s() %d] %s\n", __func__, __LINE__, CHILD_LogText(line).c_str());
  // The line goes in as an argument, so a percent sign in a file name is not taken for a
  // conversion.
  return syscall_inhibitfd("%s", line.c_str());
}

// The pointer leads into the table itself, so its contents change with the next MountExtDevice;
// copy the entry to keep it.
const tExtMedia* UPG_Media(int n) { return n >= 0 && n < g_count ? &g_media[n] : nullptr; }
