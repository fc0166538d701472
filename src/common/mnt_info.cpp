/*
 * Reads the board's mount table, mounts devices and lets go of this process's files on the
 * recording disks. The lookups and the log print pass MNT_ForEachLine a lambda that returns true
 * to stop, so the first matching line decides. Mounting and descriptor closing do not read the
 * table: one tries file system types through hal_mount, the other compares the process's open
 * descriptors with path prefixes. Nothing is kept between calls; answers go into the caller's
 * buffers and details to the log.
 */
#include "common/mnt_info.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hal/root_path.h"
#include "common/shell_runner.h"
#include "hal/hal.h"
#include "common/store_log.h"

namespace {

void copy_text(char* out, size_t cap, const char* text) {
  snprintf(out, cap, "%s", text);
}

bool read_only_type(const char* t) { return !strcmp(t, "iso9660") || !strcmp(t, "ntfs"); }

int mount_as(const char* device, const char* folder, const char* fstype) {
  unsigned long flags = MS_NOATIME | kHalForeignMount | (read_only_type(fstype) ? MS_RDONLY : 0);
  return hal_mount(device, folder, fstype, flags, nullptr);
}

// The table writes a blank, tab, line end or backslash in a name as "\ooo";
// the decoded name is never longer.
void unescape(char* w) {
  // Decoding in place works because out never passes in: four characters read give one written.
  char* out = w;
  for (const char* in = w; *in; ++out) {
    // The first digit stops at 3 so the value fits a byte. "\040" gives 0 << 6 | 4 << 3 | 0 = 32,
    // a blank; a backslash without three such digits is copied as it stands.
    if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' && in[3] >= '0' &&
        in[3] <= '7') {
      *out = static_cast<char>((in[1] - '0') << 6 | (in[2] - '0') << 3 | (in[3] - '0'));
      in += 4;
    } else {
      *out = *in++;
    }
  }
  *out = 0;
}

}  // namespace

bool MNT_ForEachLine(const MntLineFn& fn) {
  FILE* f = ROOT_Fopen("/proc/mounts", "r");
  if (!f) return false;
  char* line = nullptr;
  size_t cap = 0;
  // getline reuses and may move this buffer, so the word pointers handed to fn are valid only
  // during that call.
  while (getline(&line, &cap, f) > 0) {
    // Copied first, because strtok_r overwrites the separators in line with terminators.
    std::string whole(line);
    std::vector<const char*> words;
    char* save = nullptr;
    for (char* w = strtok_r(line, " \t\n", &save); w; w = strtok_r(nullptr, " \t\n", &save)) {
      // Decoding comes after the split; done earlier, a decoded blank would cut a name in two.
      unescape(w);
      words.push_back(w);
    }
    if (fn(whole, words)) break;
  }
  free(line);
  fclose(f);
  return true;
}

int get_mnt_info(const char* name, char* other, char* type) {
  STORE_LOG("%s:%d input: %s\n\n", name ? name : "NULL");
  if (!other || !type) {
    STORE_LOG("%s:%d:NULL string");
    return -1;
  }
  bool found = false;
  // A null name skips the table and ends in the "NOT FOUND" answer.
  if (name) {
    MNT_ForEachLine([&](const std::string&, const std::vector<const char*>& w) {
      if (w.size() < 3) return false;
      // The device column is compared first. For a line "/dev/hda1 /ext_1 vfat", the name "/ext_1"
      // puts "/dev/hda1" in other and "vfat" in type.
      if (!strcmp(w[0], name)) copy_text(other, kMntTextMax, w[1]);
      else if (!strcmp(w[1], name)) copy_text(other, kMntTextMax, w[0]);
      else return false;
      copy_text(type, kMntTypeMax, w[2]);
      found = true;
      return true;
    });
  }
  if (found) return 0;
  copy_text(other, kMntTextMax, "NOT FOUND");
  copy_text(type, kMntTypeMax, " ");
  return -1;
}

int get_mount_point_of_device(const char* device, char* mount_point) {
  if (!device) {
    STORE_LOG("%s:%d: device name points to null\n");
    return -1;
  }
  if (!mount_point) {
    STORE_LOG("%s:%d: no space to store mount point info\n");
    return -1;
  }
  int result = 1;  // no line named it
  bool readable = MNT_ForEachLine([&](const std::string&, const std::vector<const char*>& w) {
    if (w.empty()) return false;
    if (!strcmp(w[0], device)) {
      if (w.size() < 2) {
        STORE_LOG("%s:%d mount error\n");
        result = -1;
        return true;
      }
      copy_text(mount_point, kMntTextMax, w[1]);
      STORE_LOG("%s:%d: %s mount on %s\n", device, mount_point);
      STORE_LOG("%s:%d device currently %s mount on %s \n", device, mount_point);
      result = 0;
      return true;
    }
    // Both columns are checked line by line, so whichever line names the text first settles the
    // result.
    if (w.size() >= 2 && !strcmp(w[1], device)) {
      STORE_LOG("%s:%d device %s is a mount point, not a device name\n", device);
      result = -1;
      return true;
    }
    return false;
  });
  // Must precede the test for 1: an unread table also leaves result at 1 and would be logged as a
  // failed mount.
  if (!readable) {
    STORE_LOG("%s:%d: unable to open %s\n", "/proc/mounts");
    return -1;
  }
  if (result == 1) {
    STORE_LOG("%s:%d device %s mount failed!\n", device);
    return -1;
  }
  return result;
}

int print_mount_line(const char* text, const char* second) {
  if (!text || !second) {
    STORE_LOG("%s:%d dev_name/mp_name point to NULL.\n");
    return -1;
  }
  // The search runs on the raw line, where a blank inside a name is still "\040". No match, or an
  // unreadable table, still ends in 0.
  MNT_ForEachLine([&](const std::string& line, const std::vector<const char*>&) {
    if (line.find(text) == std::string::npos) return false;
    STORE_LOG("%s:%d buffer = %s.\n", line.c_str());
    return true;
  });
  return 0;
}

int mount_device(const char* device, const char* folder, const char* fstype) {
  if (!device || !folder) return -1;
  if (fstype && *fstype) {
    if (mount_as(device, folder, fstype) == 0) return 0;
  } else {
    // ext3 is tried before ext2 because an ext3 volume can often be mounted as ext2 too, but then
    // without its journal.
    for (const char* t : {"vfat", "ext3", "ext2", "iso9660", "ntfs"})
      if (mount_as(device, folder, t) == 0) return 0;
  }
  // Saved at once, since logging may change errno. After the automatic run it can only speak for
  // the last type tried.
  int err = errno;
  STORE_LOG("%s:%d mount %s on %s (%s) error(%d):%s.\n", device, folder,
            fstype && *fstype ? fstype : "auto", err, strerror(err));
  return -1;
}

int close_ext_fds() {
  // Link targets are host paths: compare with the resolved "/ext_", and with
  // the folders the disks' mount points link to on the stand-in board.
  std::vector<std::string> prefixes;
  std::string root = ROOT_Dir();
  char real[PATH_MAX];
  // The descriptor links show resolved paths, so a root reached through a link would never match
  // unresolved. If realpath fails, the path stays as given.
  if (!root.empty() && realpath(root.c_str(), real)) root = real;
  prefixes.push_back(root + "/ext_");
  if (DIR* d = opendir(root.empty() ? "/" : root.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (strncmp(e->d_name, "ext_", 4) != 0) continue;
      std::string mp = root + "/" + e->d_name;
      struct stat st;
      // Plain folders are covered by the first prefix, so only links are added. Their closing
      // slash keeps a disk folder "/a/disk1" from also matching "/a/disk10".
      if (lstat(mp.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(mp.c_str(), real))
        prefixes.push_back(std::string(real) + "/");
    }
    closedir(d);
  }

  char dir[64];
  snprintf(dir, sizeof(dir), "/proc/%d/fd", static_cast<int>(getpid()));
  STORE_LOG("%s:%d I will search dir %s.\n", dir);
  struct dirent** list = nullptr;
  // The whole list is taken before anything is retired, so the folder does not change while it is
  // being walked.
  int n = scandir(dir, &list, nullptr, alphasort);
  if (n < 0) {
    int err = errno;
    STORE_LOG("%s:%d scandir error(%d):%s.\n", err, strerror(err));
    return -1;
  }
  for (int i = 0; i < n; ++i) {
    const char* entry = list[i]->d_name;
    if (entry[0] != '.') {
      std::string link = std::string(dir) + "/" + entry;
      // readlink writes no terminator; the extra byte leaves room for it.
      char target[PATH_MAX + 1];
      ssize_t t = readlink(link.c_str(), target, sizeof(target) - 1);
      if (t > 0) {
        target[t] = '\0';
        // Stops at the first matching prefix, so a descriptor is retired once even when several
        // prefixes fit.
        for (const std::string& p : prefixes) {
          if (strncmp(target, p.c_str(), p.size()) != 0) continue;
          STORE_LOG("%s:%d I will close %s.\n", target);
          COM_RetireFd(atoi(entry));
          break;
        }
      }
    }
    free(list[i]);
  }
  free(list);
  return 0;
}
