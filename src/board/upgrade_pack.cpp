/*
 * Finds update files on external media and installs a chosen package from there or from the
 * network folder. search_updfile mounts the media, fills g_list and g_media, and unmounts them
 * again, so it must run before GetUpdFileInfo or LocalUpgrade can use an index. NetUpgrade instead
 * takes the name stored through upg_set_net_package. Both upgrades meet in unpack_and_apply, which
 * checks the package's MD5, unpacks it, has IsValidUpgradePack judge the contents and hands over
 * to DoUpgrade. One mutex guards the list, the media and the network name.
 */
#include "board/upgrade_pack.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "board/board_up_ops.h"
#include "board/ext_media.h"
#include "board/fw_version.h"
#include "board/tw28xx.h"
#include "board/upgrade_info.h"
#include "board/upgrade_internal.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/md5.h"
#include "common/mnt_info.h"
#include "common/process_runner.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

constexpr tUpgradeChipOps kChipDefaults = {tw2864_check};
tUpgradeChipOps g_chip_ops = kChipDefaults;

// The last list and the media it was found on; one upgrade runs at a time.
std::mutex g_mu;
// An entry's dev is an index into g_media, so the two are refilled together under g_mu; a new
// search makes earlier indexes meaningless.
tUpgList g_list{};
tExtMedia g_media[kExtMediaMax];
std::string g_net_package;

std::string prefix_of() {
  tUpgradeInfo info;
  UPG_GetInfo(&info);
  return info.model_prefix;
}

std::string upd_folder_of() {
  tUpgradeInfo info;
  UPG_GetInfo(&info);
  return info.upd_folder;
}

bool ends_with(const std::string& s, const char* t) {
  const size_t n = strlen(t);
  return s.size() >= n && s.compare(s.size() - n, n, t) == 0;
}

int unpack(const std::string& package) {
  // --force-local: a name holding ':' is a file, not a remote archive.
  return upg_run({"/bin/tar", "--force-local", "-zxvf", package, "-C", std::string(kUpdFilesDir) + "/"});
}

// Unpacks a trusted package, validates and applies it with the soft
// watchdog held off.
int unpack_and_apply(const std::string& package, int force) {
  COM_DBG("[%s() %d] Untar %s to %s\n", __func__, __LINE__, package.c_str(), kUpdFilesDir);
  // Files left from an earlier package would otherwise be validated and applied along with this
  // one.
  upg_empty_dir(kUpdFilesDir);
  COM_Mkdir(kUpdFilesDir, 0755);
  // The medium may have changed since the listing.
  if (COM_CheckFileMD5(package.c_str()) != 0) {
    COM_DBG("[%s() %d] [%s] MD5 Sum check failed!!\n", __func__, __LINE__, package.c_str());
    return -1;
  }
  // No branch between here and the second call returns, so the watchdog is switched back on after
  // a failure too.
  BOARD_UpOps()->SoftWatchdogSet(0, -1);
  int rc;
  if (unpack(package) != 0) {
    COM_DBG("[%s() %d] untar %s failed\n", __func__, __LINE__, package.c_str());
    rc = -1;
  } else if (!IsValidUpgradePack(kUpdFilesDir)) {
    // -2 tells a package with incomplete or wrong inner checksums from the -1 of a failed package
    // check, unpacking or installation.
    rc = -2;
  } else {
    rc = DoUpgrade(force);
  }
  BOARD_UpOps()->SoftWatchdogSet(1, -1);
  return rc;
}

}  // namespace

// --- shared helpers ---------------------------------------------------------

void upg_set_net_package(const std::string& name) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_net_package = name;
}

std::string upg_net_package() {
  // g_mu is not recursive: code that already holds it, as search_updfile does, must not call this
  // or upg_set_net_package.
  std::lock_guard<std::mutex> lk(g_mu);
  return g_net_package;
}

int upg_run(const std::vector<std::string>& argv) {
  // The array only borrows the strings' memory, which argv keeps alive through the call; the
  // closing null marks the end of the arguments.
  std::vector<const char*> a;
  for (const std::string& s : argv) a.push_back(s.c_str());
  a.push_back(nullptr);
  const int st = COM_SystemArgv(a.data(), nullptr);
  if (st < 0) return -1;
  // A program ended by a signal has no exit status and counts as -1; otherwise the status itself
  // is returned, so callers test for 0.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Removes what is inside but keeps the directory, which serves as a mount point. Errors are not
// reported: an unreadable directory simply ends the walk.
void upg_empty_dir(const char* dir) {
  std::error_code ec;
  const std::filesystem::path host = ROOT_Path(dir);
  for (auto it = std::filesystem::directory_iterator(host, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    // A separate error code, because the loop stops on ec: one entry that can't be removed must
    // not end the walk.
    std::error_code ec2;
    std::filesystem::remove_all(it->path(), ec2);  // a link is removed, never followed
  }
}

// Makes a new file system on each call, so whatever the device held is lost; the mount is tried
// only after mke2fs succeeded.
int upg_ram_disk(const char* dev, const char* dir) {
  COM_Mkdir(dir, 0755);
  if (upg_run({"/sbin/mke2fs", dev}) != 0 || upg_run({"/bin/mount", dev, dir}) != 0) {
    COM_DBG("[%s() %d] RAM disk %s on %s failed\n", __func__, __LINE__, dev, dir);
    return -1;
  }
  return 0;
}

std::vector<std::string> upg_list_dir(const char* dir) {
  std::vector<std::string> names;
  DIR* d = ROOT_Opendir(dir);
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  // readdir gives no fixed order; sorting makes the searches and the installation order
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Hands out the live table: a replaced function is used from the next check until UPG_ResetChipOps
// puts the default back.
tUpgradeChipOps* UPG_ChipOps() { return &g_chip_ops; }
void UPG_ResetChipOps() { g_chip_ops = kChipDefaults; }

// --- the package list -------------------------------------------------------

int ApVerBackwardChecking(const char* name) {
  const int ver = UPG_ApVerOf(name);
  // A version below kApVerTw2864 is refused when the chip check returns 0. The ver >= 0 test keeps
  // a name without four digits from reaching that check.
  if (ver >= 0 && ver < kApVerTw2864 && g_chip_ops.tw2864_check() == 0) {
    COM_DBG("[%s() %d] Discard [%s] cause ApVer didn't have TW2864 support\n", __func__, __LINE__, name);
    return 0;
  }
  if (ver >= kApVerMin) return 1;
  COM_DBG("[%s() %d] Discard [%s] cause ApVer is lower then [%04d]\n", __func__, __LINE__, name ? name : "",
          kApVerMin);
  return 0;
}

// A negative mode lists ".tgz" packages; otherwise mode is the exact length of the version in an
// FPGA image's name. Returns the number listed, 0, or -1 when nothing was listed and a checksum
// failed.
int search_updfile(char (*list)[kUpgVerLen], int max, int mode) {
  const std::string prefix = prefix_of(), folder = upd_folder_of();
  UmountUpgradeFolders();
  COM_Mkdir(kUpgradeRoot, 0755);
  COM_Mkdir(kUpdFilesDir, 0755);
  upg_ram_disk(kUpdFilesRam, kUpdFilesDir);
  // Held until the return, through mounting and checksums, so GetUpdFileInfo waits rather than
  // seeing a half-built list.
  std::lock_guard<std::mutex> lk(g_mu);
  g_list = tUpgList{};
  // A negative max becomes 0, and UPG_ListInsert then refuses every entry.
  g_list.limit = std::min(std::max(max, 0), kUpgListMax);
  const int mounted = MountExtDevice();
  // The media details are copied, with empty slots zeroed, because GetUpdFileInfo needs them after
  // the unmount below.
  for (int i = 0; i < kExtMediaMax; ++i) g_media[i] = UPG_Media(i) ? *UPG_Media(i) : tExtMedia{};
  if (mounted <= 0) {
    COM_DBG("[%s() %d] Total upgrade file found: %d\n", __func__, __LINE__, 0);
    return 0;
  }
  int failed = 0;
  for (int m = 0; m < mounted; ++m) {
    const std::string dir = std::string(g_media[m].mnt) + "/" + folder;
    COM_DBG("[%s() %d] Search prefix [%s] in [%s]\n", __func__, __LINE__, prefix.c_str(), dir.c_str());
    for (const std::string& name : upg_list_dir(dir.c_str())) {
      COM_DBG("[%s() %d] -> [%s]\n", __func__, __LINE__, name.c_str());
      if (name.compare(0, prefix.size(), prefix) != 0 || ends_with(name, ".md5")) continue;
      if (mode < 0 && !ends_with(name, ".tgz")) continue;
      const std::string path = dir + "/" + name;
      // UPG_ListInsert would cut a longer path, and the stored text would then name another file;
      // equality is refused too, as the terminator needs a byte.
      if (path.size() >= static_cast<size_t>(kUpgPathMax)) {
        COM_DBG("[%s() %d] Discard [%s]: path longer than %d\n", __func__, __LINE__, path.c_str(), kUpgPathMax - 1);
        continue;
      }
      // FPGA images carry no companion; one that has one must match it.
      struct stat st;
      const bool companion = ROOT_Stat((path + ".md5").c_str(), &st) == 0;
      if ((mode < 0 || companion) && COM_CheckFileMD5(path.c_str()) != 0) {
        COM_DBG("[%s() %d] [%s] MD5 Sum check failed!!\n", __func__, __LINE__, path.c_str());
        // Only checksum failures are counted; names or versions that don't fit leave the result at
        // 0.
        ++failed;
        continue;
      }
      const char* ver = nullptr;
      int len = 0;
      if (UPG_NameVersion(name.c_str(), prefix.c_str(), mode, &ver, &len) != 0) {
        COM_DBG("[%s() %d] Discard : (ptr, len, ver_len) = ([%s], %d, %d)\n", __func__, __LINE__,
                name.c_str() + prefix.size(), static_cast<int>(name.size() - prefix.size()) - 4,
                mode < 0 ? kUpgVerLen : mode);
        continue;
      }
      // Zeroed because an FPGA version may be shorter than kUpgVerLen, and the list compares all
      // of its characters.
      char v[kUpgVerLen] = {};
      if (mode < 0) {
        if (!ApVerBackwardChecking(name.c_str())) {
          COM_DBG("[%s() %d] Discard [%s] cause ApVer is lower then [%04d]\n", __func__, __LINE__, name.c_str(),
                  kApVerMin);
          continue;
        }
        memcpy(v, ver, kUpgVerLen);
      } else {
        COM_DBG("[%s() %d] \tFound %s\n", __func__, __LINE__, name.c_str());
        // The four characters before the ending are read as hexadecimal: "hx930-01A2.bin" gives
        // "01A2", which is 418.
        const std::string hex = name.substr(name.size() - 8, 4);
        char* end = nullptr;
        const long fpga = strtol(hex.c_str(), &end, 16);
        // *end is not the terminator when a character was no hex digit: "01G2" stops at "G" and is
        // discarded.
        if (!end || *end || CheckFpgaVer(static_cast<int>(fpga)) != 0) {
          COM_DBG("[%s() %d] Discard invalid [%s]\n", __func__, __LINE__, name.c_str());
          continue;
        }
        memcpy(v, ver, std::min(len, kUpgVerLen));
      }
      // m records the medium. A version already listed is refused, so of two media holding the
      // same one, the first counts.
      UPG_ListInsert(&g_list, v, path.c_str(), m);
    }
  }
  UmountExtDevice(mounted);
  int total = g_list.count;
  if (total == 0 && failed > 0) total = -1;
  // Rows are kUpgVerLen characters without a terminator, and list must have room for the clamped
  // max of them.
  if (list)
    for (int i = 0; i < g_list.count; ++i) memcpy(list[i], g_list.e[i].ver, kUpgVerLen);
  COM_DBG("[%s() %d] Total upgrade file found: %d\n", __func__, __LINE__, total);
  return total;
}

// The caller's buffers must hold 16 bytes for dev, the size of tExtMedia's mnt for mnt, and
// kUpgPathMax for path. mnt may be null; the others may not.
int GetUpdFileInfo(int index, char* dev, char* mnt, char* path) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (index < 0 || index >= g_list.limit || index >= g_list.count || !dev || !path) return -1;
  const tUpgEntry& e = g_list.e[index];
  if (e.dev < 0 || e.dev >= kExtMediaMax) return -1;
  snprintf(dev, 16, "/dev/%s", g_media[e.dev].dev);
  if (mnt) snprintf(mnt, sizeof(g_media[0].mnt), "%s", g_media[e.dev].mnt);
  snprintf(path, kUpgPathMax, "%s", e.path);
  return 0;
}

// --- checking and applying --------------------------------------------------

int IsValidUpgradePack(const char* folder) {
  static const char* const kKinds[] = {".rfs", ".ocx", ".ppc", ".ker"};  // the order of the states
  // Starts from the ".md5" companions, so a component without one stays at 0 even if the file
  // itself is there.
  int state[4] = {0, 0, 0, 0};  // 0 absent, 1 failed, 3 verified
  const std::string prefix = prefix_of(), dir = folder ? folder : "";
  for (const std::string& name : upg_list_dir(dir.c_str())) {
    if (prefix.empty() || name.compare(0, prefix.size(), prefix) != 0) continue;
    COM_DBG("[%s() %d] fname[%s] <=> [%s]\n", __func__, __LINE__, name.c_str(), prefix.c_str());
    int k = -1;
    for (int i = 0; i < 4; ++i)
      if (ends_with(name, (std::string(kKinds[i]) + ".md5").c_str())) k = i;
    if (k < 0) continue;
    // Dropping the last four characters turns "hx930-0123.rfs.md5" into "hx930-0123.rfs", the file
    // to check.
    const std::string file = dir + "/" + name.substr(0, name.size() - 4);
    if (COM_CheckFileMD5(file.c_str()) != 0) {
      COM_DBG("[%s() %d] MD5 Sum check failed!!\n", __func__, __LINE__);
      state[k] = 1;
      // One failure settles the result: a state of 1 fits neither of the two accepted patterns.
      break;
    }
    state[k] = 3;
  }
  // Either all four kinds are verified or no companion exists at all. A pack without companions
  // rests on the package's own MD5, checked before unpacking; a mixture such as (0, 3, 3, 3) is
  // invalid.
  const bool all = state[0] == 3 && state[1] == 3 && state[2] == 3 && state[3] == 3;
  const bool none = state[0] == 0 && state[1] == 0 && state[2] == 0 && state[3] == 0;
  if (all) COM_DBG("[%s() %d] NEW UPGRADE PACK!!!!\n", __func__, __LINE__);
  else if (none) COM_DBG("[%s() %d] OLD UPGRADE PACK!!!!\n", __func__, __LINE__);
  COM_DBG("[%s] - md5 stat (%d, %d, %d, %d)\n", all || none ? "Valid" : "Invalid", state[0], state[1], state[2],
          state[3]);
  return all || none ? 1 : 0;
}

int LocalUpgrade(int index, int force, const char* cur_ver) {
  // mnt must not be smaller than tExtMedia's mnt, because GetUpdFileInfo takes that field's size
  // as its limit.
  char dev[16], mnt[32], path[kUpgPathMax];
  if (GetUpdFileInfo(index, dev, mnt, path) != 0) return -1;
  // Only what the listing found: a package name in the update folder of
  // the medium it was listed on.
  const std::string expect = std::string(mnt) + "/" + upd_folder_of() + "/";
  const std::string prefix = prefix_of();
  // The path must lie directly in the update folder and carry the model prefix:
  // ".../upd_930s/hx930-0123.tgz" passes, ".../upd_930s/sub/hx930-0123.tgz" fails on the extra
  // slash.
  if (strncmp(path, expect.c_str(), expect.size()) != 0 || strchr(path + expect.size(), '/') ||
      strncmp(path + expect.size(), prefix.c_str(), prefix.size()) != 0) {
    COM_DBG("[%s() %d] [%s] is no listed package\n", __func__, __LINE__, path);
    return -1;
  }
  COM_Mkdir(mnt, 0755);
  // The search unmounted the medium, so it is mounted again for reading the package.
  if (mount_device(dev, mnt, nullptr) != 0) {
    COM_DBG("[%s() %d] mount(%s, %s) failed: %s\n", __func__, __LINE__, dev, mnt, strerror(errno));
    return -1;
  }
  COM_DBG("[%s() %d] Current SW Ver [%s]\n", __func__, __LINE__, cur_ver ? cur_ver : "");
  const int rc = unpack_and_apply(path, force);
  // Up to five tries with four pauses of 2 seconds, so at most 8 seconds of waiting. A medium that
  // stays mounted does not change rc, the result of the upgrade.
  for (int retry = 1; retry <= 5; ++retry) {
    if (hal_umount(mnt) == 0) break;
    COM_DBG("[%s() %d] umount(%s) failed retry[%d/5]: %s\n", __func__, __LINE__, mnt, retry, strerror(errno));
    if (retry < 5) CLK_SleepMs(2000);
  }
  return rc;
}

int NetUpgrade(int force) {
  const std::string name = upg_net_package();
  const std::string prefix = prefix_of();
  int rc;
  // The name gets joined to kUpgNetDir, so a slash, which could lead out of that folder, is
  // refused along with an empty name or a foreign prefix.
  if (name.empty() || name.find('/') != std::string::npos || name.compare(0, prefix.size(), prefix) != 0) {
    COM_DBG("[%s() %d] no package chosen in %s\n", __func__, __LINE__, kUpgNetDir);
    rc = -1;
  } else {
    rc = unpack_and_apply(std::string(kUpgNetDir) + "/" + name, force);
  }
  // After success the folder stays mounted and the name stays chosen until CleanUpgradeFolder or a
  // new search; after a failure both are dropped here, so another try needs a new package.
  if (rc == 0) return 0;
  upg_empty_dir(kUpgNetDir);
  hal_umount(kUpgNetDir);
  upg_set_net_package("");
  return rc;
}
