// The copy step of an export job and the tree walkers beside it.
#include "export/export_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/debug_print.h"
#include "common/file_tree.h"
#include "disk/disk_mount.h"
#include "export/export_burn.h"
#include "hal/root_path.h"

namespace {

bool skipped_name(const char* name) {
  // The dot entries must be skipped, or the recursive walkers would enter the same folder or its
  // parent without end.
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "lost+found") == 0;
}

std::string join(const char* dir, const char* name) {
  std::string p = dir;
  // An empty dir gets the slash too: "" and "a" give "/a", while "/x/" and "a" give "/x/a".
  if (p.empty() || p.back() != '/') p += '/';
  return p + name;
}

// Writes all of len, once more for the rest of a short write.
bool write_block(int fd, const char* buf, ssize_t len, const char* from, const char* to) {
  ssize_t n = write(fd, buf, static_cast<size_t>(len));
  if (n == len) return true;
  COM_DBG("write(%d, %s -> %s) = %d/%d, failed : %s\n", fd, from, to, static_cast<int>(n), static_cast<int>(len),
          strerror(errno));
  // A failed first write counts as nothing written, so the second try sends the whole block. After
  // 100000 of 131072 bytes it sends the last 31072, and anything short of that fails the file.
  if (n < 0) n = 0;
  return write(fd, buf + n, static_cast<size_t>(len - n)) == len - n;
}

void copy_progress(tExpInfo* info, uint64_t bytes) {
  info->CurSize += bytes;
  info->UpdateCount = (info->UpdateCount + 1) % 10;
  // The percentage goes out on every tenth block. A RealSize under 100 must return here, because
  // the divisor below would be 0. With 13107200 bytes one percent is 131072, so ten full blocks
  // give 10.
  if (info->UpdateCount != 0 || info->RealSize < 100) return;
  // 100 is the job's to give when the copy has ended.
  const uint64_t pct = info->CurSize / (info->RealSize / 100);
  EXP_SetPercentage(pct > 99 ? 99 : static_cast<int>(pct));
}

int copy_to_disk(tExpInfo* info) {
  COM_DBG("Copy to Hard Drive\n");
  char mpt[64] = "/var/EXP_CopyMain_XXXXXX";
  std::string host = ROOT_ResolveForWrite(mpt);
  if (host.empty() || !mkdtemp(host.data())) {
    COM_DBG("mkdtemp(%s) error : %s\n", mpt, strerror(errno));
    return -1;
  }
  // mkdtemp filled in the six X of the host path only. Copying its last six characters back gives
  // mpt the same folder name for the mount and the copy.
  memcpy(mpt + strlen(mpt) - 6, host.data() + host.size() - 6, 6);
  snprintf(info->DevInfo.mount_point, sizeof info->DevInfo.mount_point, "%s", mpt);
  if (Dev_Mount(info->DevInfo.dev_path, mpt, kFsIndexAny) != 0) return -1;
  // FakeDir is appended as it stands, so it needs its own leading slash to land inside the mount.
  const std::string fake = std::string(mpt) + info->FakeDir;
  int result = 0;
  if (COM_Mkdir(fake.c_str(), 0755) != 0) {
    COM_DBG("COM_Mkdir(%s) error : %s\n", fake.c_str(), strerror(errno));
    result = -1;
  } else {
    const bool bundle = (info->ExpFormat == kExpFormatDrv || info->ExpFormat == kExpFormatDvr) && info->PlayerTmpDir[0];
    // Both trees are summed before the first copy, since CurSize runs on over both copies and is
    // measured against this one total.
    info->RealSize = EXP_CalTotalSize(1, info->TmpDir) + (bundle ? EXP_CalTotalSize(1, info->PlayerTmpDir) : 0);
    info->CurSize = 0;
    // A failed bundle copy is only logged; the result depends on the copy of TmpDir.
    if (bundle && EXP_CopyDir(1, info->PlayerTmpDir, mpt, info) != 0)
      COM_DBG("EXP_CopyDir(%d, %s, %s) return error\n", 1, info->PlayerTmpDir, mpt);
    if (EXP_CopyDir(1, info->TmpDir, fake.c_str(), info) != 0) {
      COM_DBG("EXP_CopyDir(%d, %s, %s) return error\n", 1, info->TmpDir, fake.c_str());
      result = -1;
    }
  }
  // A failed mkdir or copy comes through here too, so the unmount is tried whenever the mount
  // succeeded.
  Dev_uMount(mpt);
  return result;
}

}  // namespace

int EXP_CopyMain(tExpInfo* info) {
  // A positive DeterrentNo wins over the device settings: neither the disk nor the disc path runs.
  if (info->DeterrentNo > 0) {
    if (EXP_CopyDir(1, info->TmpDir, "/mtd0", info) != 0) {
      COM_DBG("EXP_CopyDir(%d, %s, %s) return error\n", 1, info->TmpDir, "/mtd0");
      return -1;
    }
    return 0;
  }
  if (!info->DevInfo.optical) return copy_to_disk(info);
  COM_DBG("Burn to DVD/CD Recorder\n");
  if (EXP_BurnDir(info) != 0) {
    COM_DBG("EXP_BurnDir(%s) return error\n", info->TmpDir);
    return -1;
  }
  return 0;
}

int EXP_CopyDir(int recursive, const char* from, const char* to, tExpInfo* info) {
  COM_DBG("(From, To) = (%s, %s)\n", from, to);
  DIR* d = ROOT_Opendir(from);
  if (!d) {
    COM_DBG("opendir(%s) error : %s\n", from, strerror(errno));
    return 1;
  }
  int failed = 0;
  while (dirent* e = readdir(d)) {
    if (skipped_name(e->d_name)) continue;
    const std::string src = join(from, e->d_name), dst = join(to, e->d_name);
    struct stat st;
    // The type is that of the entry itself, so a symbolic link is neither folder nor regular file
    // here and is passed over without counting as a failure.
    if (ROOT_Lstat(src.c_str(), &st) != 0) {
      COM_DBG("stat(%s) error : %s\n", src.c_str(), strerror(errno));
      ++failed;
    } else if (S_ISDIR(st.st_mode)) {
      COM_DBG("Get dir \"%s\"\n", src.c_str());
      if (!recursive) continue;
      if (COM_Mkdir(dst.c_str(), 0755) != 0) {
        COM_DBG("COM_Mkdir(%s) error : %s\n", dst.c_str(), strerror(errno));
        // A subfolder that cannot be made counts as one failure, however many files it holds, and
        // the walk goes on.
        ++failed;
        continue;
      }
      failed += EXP_CopyDir(recursive, src.c_str(), dst.c_str(), info);
    } else if (S_ISREG(st.st_mode)) {
      COM_DBG("Get file \"%s\" [%d bytes]\n", src.c_str(), static_cast<int>(st.st_size));
      failed += EXP_CopyFile(src.c_str(), dst.c_str(), info);
    }
  }
  closedir(d);
  return failed;
}

int EXP_CopyFile(const char* from, const char* to, tExpInfo* info) {
  std::string target = to;
  struct stat st;
  if (ROOT_Stat(to, &st) == 0 && S_ISDIR(st.st_mode)) {
    const char* slash = strrchr(from, '/');
    target = join(to, slash ? slash + 1 : from);
  }
  const int in = ROOT_Open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    COM_DBG("src : open(%s) error : %s\n", from, strerror(errno));
    return 1;
  }
  const int out = ROOT_Open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    COM_DBG("dst : open(%s) error : %s\n", target.c_str(), strerror(errno));
    close(in);
    return 1;
  }
  std::unique_ptr<char[]> buf(new char[kExpCopyBlock]);
  int rc = 0;
  for (;;) {
    const ssize_t n = read(in, buf.get(), kExpCopyBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      COM_DBG("read(%s) error : %s\n", from, strerror(errno));
      rc = 1;
      break;
    }
    if (n == 0) break;
    if (!write_block(out, buf.get(), n, from, target.c_str())) {
      rc = 1;
      break;
    }
    if (info) copy_progress(info, static_cast<uint64_t>(n));
  }
  // close can report a write error that the writes did not, so it decides the result too.
  if (close(out) != 0) rc = 1;
  close(in);
  return rc;
}

// Takes and skips the same entries as EXP_CopyDir, so the sum matches the bytes that copy_progress
// will count. A folder or entry that cannot be read adds nothing.
uint64_t EXP_CalTotalSize(int recursive, const char* dir) {
  DIR* d = ROOT_Opendir(dir);
  if (!d) {
    COM_DBG("opendir(%s) error : %s\n", dir, strerror(errno));
    return 0;
  }
  uint64_t total = 0;
  while (dirent* e = readdir(d)) {
    if (skipped_name(e->d_name)) continue;
    const std::string p = join(dir, e->d_name);
    struct stat st;
    if (ROOT_Lstat(p.c_str(), &st) != 0) {
      COM_DBG("stat(%s) error : %s\n", p.c_str(), strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
      if (recursive) total += EXP_CalTotalSize(recursive, p.c_str());
    } else if (S_ISREG(st.st_mode)) {
      total += static_cast<uint64_t>(st.st_size);
    }
  }
  closedir(d);
  return total;
}

int EXP_GetFirstFileExt(const char* ext, const char* dir, char* out) {
  DIR* d = ROOT_Opendir(dir);
  if (!d) {
    COM_DBG("opendir(%s) error : %s\n", dir, strerror(errno));
    return -1;
  }
  int rc = -1;
  while (dirent* e = readdir(d)) {
    if (skipped_name(e->d_name)) continue;
    const char* dot = strrchr(e->d_name, '.');
    // ext must bring its dot, as the name is compared from its last dot on: ".avi" matches
    // "clip.AVI", "avi" matches nothing. Entries come in directory order, not sorted.
    if (!dot || strcasecmp(dot, ext) != 0) continue;
    snprintf(out, 256, "%s", e->d_name);
    rc = 0;
    break;
  }
  closedir(d);
  return rc;
}

int EXP_PathToDos(char* text) {
  int n = 0;
  for (char* p = text; *p; ++p)
    if (*p == '/') {
      *p = '\\';
      // "/a/b" becomes "\a\b" in place, with the length unchanged, and gives 2.
      ++n;
    }
  return n;
}
