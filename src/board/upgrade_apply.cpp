// Applying an unpacked package: the components in their fixed order, and
// the clean-up of the work folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "board/ext_media.h"
#include "board/fw_version.h"
#include "board/mtd_flash.h"
#include "board/upgrade_info.h"
#include "board/upgrade_internal.h"
#include "board/upgrade_pack.h"
#include "common/atomic_file.h"
#include "common/debug_print.h"
#include "common/shell_runner.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

// Names both the installed archive, "hx930-embed.bz2", and the family of "hx930-embed*" files that
// copy_application clears from /mtd0.
constexpr const char* kAppName = "hx930";
constexpr int kAppCopyAttempts = 5;

// Case matters: "A.RFS" is no ".rfs". The size test comes first because s.size() - n is unsigned
// and would wrap for a name shorter than the ending.
bool ends_with(const std::string& s, const char* t) {
  const size_t n = strlen(t);
  return s.size() >= n && s.compare(s.size() - n, n, t) == 0;
}

// Components are plain files of the package: a link could name anything.
bool read_all(const std::string& path, std::string* out) {
  const int fd = ROOT_Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t n;
  // copy_application hands in the same string on each attempt, so bytes of a failed read must go
  // before the next one.
  out->clear();
  while ((n = read(fd, buf, sizeof(buf))) > 0) out->append(buf, static_cast<size_t>(n));
  close(fd);
  // The loop ends on 0 at the end of the file and on -1 after an error. Only the first counts, so
  // a partly read component is never installed.
  return n == 0;
}

// Burns an image file with burn (BurnRFS or BurnKernel); the bytes or -1.
int burn_file(const std::string& path, int (*burn)(int)) {
  const int fd = ROOT_Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    COM_DBG("[%s() %d] open(%s) : %s\n", __func__, __LINE__, path.c_str(), strerror(errno));
    return -1;
  }
  // The descriptor stays owned here: burn only uses it, and it is closed whatever burn returns.
  const int rc = burn(fd);
  close(fd);
  return rc;
}

// The new application replaces the running one whole or not at all: a
// failed copy leaves the old file in place.
bool copy_application(const std::string& path) {
  std::string bytes;
  for (int attempt = 1; attempt <= kAppCopyAttempts; ++attempt) {
    // Each attempt reads the source again as well as writing it, with no pause in between; mode
    // 0755 keeps the file executable.
    if (read_all(path, &bytes) && COM_AtomicWriteFile(kAppCopyPath, bytes.data(), bytes.size(), 0755) == 0) {
      // Other files of the family go only once the new one is written. With keep
      // "hx930-embed.bz2", a file "hx930-embed.old" is removed and the kept name stays.
      const std::string keep = std::string(kAppName) + "-embed.bz2", stem = std::string(kAppName) + "-embed";
      for (const std::string& n : upg_list_dir("/mtd0"))
        if (n.compare(0, stem.size(), stem) == 0 && n != keep) ROOT_Unlink(("/mtd0/" + n).c_str());
      return true;
    }
    COM_DBG("[%s() %d] copy %s to %s failed [%d/%d]: %s\n", __func__, __LINE__, path.c_str(), kAppCopyPath,
            attempt, kAppCopyAttempts, strerror(errno));
  }
  return false;
}

// One component file; 0 applied or skipped, -1 stops the upgrade.
int apply_one(const std::string& dir, const std::string& name, const std::string& prefix, int force) {
  const std::string path = dir + "/" + name;
  // DoUpgrade has checked that four characters follow the prefix: with prefix "hx930-",
  // "hx930-0123.ker" gives "0123".
  const std::string ver = name.substr(prefix.size(), 4);
  // Version "9999" burns even over an equal version, just as force does.
  const bool always = ver == "9999" || force != 0;
  char cur[8] = "";
  if (ends_with(name, ".rfs")) {
    // When the flash's version can't be read, the root file system is skipped and the upgrade goes
    // on with the next component.
    if (GetRFSVer(cur) != 0) return 0;
    // Only equality is tested, so an older version is burnt as well as a newer one.
    if (ver == cur && !always) {
      COM_DBG("[%s() %d] Same RFS version: %s. No need to update\n", __func__, __LINE__, cur);
      return 0;
    }
    COM_DBG("[%s() %d] Found RFS binary - %s. Burn it to flash\n", __func__, __LINE__, name.c_str());
    return burn_file(path, BurnRFS) < 0 ? -1 : 0;
  }
  if (ends_with(name, ".ppc")) {
    COM_DBG("[%s() %d] Found AP program - %s. Copy it as /mtd0/%s-embed.bz2\n", __func__, __LINE__, name.c_str(),
            kAppName);
    if (!copy_application(path)) return -1;
    // Recorded only after the copy succeeded, so GetUpgradedApVer never reports an application
    // that was not installed. No version is compared for this kind.
    UPG_SetUpgradedApVer(ver.c_str());
    return 0;
  }
  if (ends_with(name, ".ker")) {
    GetKernelVer(cur);
    if (ver == cur && !always) {
      COM_DBG("[%s() %d] Same kernel version: %s. No need to update\n", __func__, __LINE__, cur);
      return 0;
    }
    COM_DBG("[%s() %d] Found Kernel codes - %s. Burn it to flash\n", __func__, __LINE__, name.c_str());
    return burn_file(path, BurnKernel) < 0 ? -1 : 0;
  }
  if (ends_with(name, ".ocx")) {
    COM_DBG("[%s() %d] Found OCX codes - %s. Decompress it to /mtd1/\n", __func__, __LINE__, name.c_str());
    syscall_inhibitfd("rm -rf /mtd1/web/* /mtd1/conf/* ; sync");
    // The path travels as one argument without a shell, so spaces or quotes in the name do no harm
    // to the command.
    if (upg_run({"/bin/tar", "--force-local", "-zxvf", path, "-C", "/mtd1/"}) != 0) {
      COM_DBG("[%s() %d] untar %s failed\n", __func__, __LINE__, name.c_str());
      return -1;
    }
    // tar run as root can restore the owners stored in the archive; this hands the unpacked files
    // to root.
    syscall_inhibitfd("sync ; chown -R root:root /mtd1/* ; sync");
  }
  return 0;
}

}  // namespace

// Splits the folder into the preaction script and the components, sorts these, then applies and
// deletes them one by one. The first failure returns -1 and leaves the later files unapplied in
// the folder.
int DoUpgrade(int force) {
  tUpgradeInfo info;
  UPG_GetInfo(&info);
  const std::string prefix = info.model_prefix, dir = kUpdFilesDir;
  struct stat st;
  // upg_list_dir returns an empty list for a missing folder too, so the folder is tested here to
  // tell that from an empty package.
  if (ROOT_Stat(dir.c_str(), &st) != 0) {
    COM_DBG("[%s() %d] scandir[%s] failed: %s\n", __func__, __LINE__, dir.c_str(), strerror(errno));
    return -1;
  }
  std::vector<std::string> files;
  bool preaction = false;
  for (const std::string& n : upg_list_dir(dir.c_str())) {
    if (n == "preaction") preaction = true;
    else if (!ends_with(n, ".md5")) files.push_back(n);
  }
  // Rank 0 (".rfs" and unknown endings) comes first, then ".ppc", ".ker" and ".ocx". The stable
  // sort keeps name order within a rank: a.ocx, b.ppc, c.rfs becomes c.rfs, b.ppc, a.ocx.
  std::stable_sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return UPG_ComponentRank(a.c_str()) < UPG_ComponentRank(b.c_str());
  });
  if (preaction) {
    // The package's own script: one quoted word, judged by the runner.
    const int rc = upgrade_system("/bin/sh %s", (dir + "/preaction").c_str());
    COM_DBG("[%s() %d] preaction exit %d\n", __func__, __LINE__, rc);
  }
  syscall_inhibitfd("rm -rf /mtd1/web/* /mtd1/conf/* ; sync");
  syscall_inhibitfd("rm -rf /mtd0/spi_kernel.bin /mtd0/spi_u-boot.bin /mtd0/velq");
  syscall_inhibitfd("rm -rf /mtd0/boot/spi_u-boot* /mtd0/boot/spi_kernel* /mtd0/boot/u-boot.bin*");
  const int total = static_cast<int>(files.size());
  for (int i = 0; i < total; ++i) {
    const std::string& name = files[i];
    COM_DBG("[%s() %d] File[%d/%d]=%s\n", __func__, __LINE__, i + 1, total, name.c_str());
    int rc = 0;
    // Names with another prefix, or with fewer than four characters after it, are not applied but
    // still deleted below; the length test also keeps apply_one's substr in range.
    if (!prefix.empty() && name.size() >= prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0)
      rc = apply_one(dir, name, prefix, force);
    ROOT_Unlink((dir + "/" + name).c_str());
    if (rc != 0) {
      COM_DBG("[%s() %d] %s failed: upgrade stopped\n", __func__, __LINE__, name.c_str());
      return -1;
    }
  }
  return 0;
}

// Each folder is emptied before its unmount, since afterwards the path would name the directory
// underneath. Results are ignored and 0 is returned in every case.
int CleanUpgradeFolder() {
  upg_empty_dir(kUpdFilesDir);
  upg_empty_dir(kUpgNetDir);
  hal_umount(kUpdFilesDir);
  hal_umount(kUpgNetDir);
  upg_set_net_package("");
  return 0;
}
