// Packages that come over the network: downloaded from the brand's FTP
// server, or uploaded by the web layer into "/upgrade/net".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/ext_media.h"
#include "board/upgrade_info.h"
#include "board/upgrade_internal.h"
#include "board/upgrade_pack.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/md5.h"
#include "common/random_bytes.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

bool plain_text(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7F) return false;
  return true;
}

// The newest package in a folder ("" when none).
std::string newest_package(const char* dir, const std::string& prefix) {
  std::string best;
  for (const std::string& n : upg_list_dir(dir))
    if (UPG_NameVersion(n.c_str(), prefix.c_str(), -1, nullptr, nullptr) == 0 && n > best) best = n;
  return best;
}

// The account goes to wget in a file only this process can read, in a
// folder of its own; the caller removes both.
bool write_account(const tUpgradeInfo& info, std::string* folder, std::string* file) {
  uint8_t rnd[8];
  COM_RandomBytes(rnd, sizeof(rnd));
  char name[64];
  snprintf(name, sizeof(name), "/tmp/.upg-%02x%02x%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
           rnd[5], rnd[6], rnd[7]);
  COM_Mkdir("/tmp", 01777);
  if (mkdir(ROOT_ResolveForWrite(name).c_str(), 0700) != 0) return false;
  *folder = name;
  *file = *folder + "/wgetrc";
  const int fd = ROOT_Open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = std::string("ftp_user = ") + info.ftp_user + "\nftp_password = " + info.ftp_pwd + "\n";
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// wget with the account in its own start-up file; the URL holds no account.
// The "*" is wget's own FTP globbing.
void download(const tUpgradeInfo& info) {
  std::string url = std::string("ftp://") + info.ftp_server;
  for (const char* part : {info.ftp_folder, info.upd_folder})
    if (*part) url += std::string("/") + part;
  url += std::string("/") + info.model_prefix + "*";
  std::string folder, file;
  if (!plain_text(info.ftp_user) || !plain_text(info.ftp_pwd)) {
    COM_DBG("[%s() %d] the FTP account holds control characters: not used\n", __func__, __LINE__);
  } else if (write_account(info, &folder, &file)) {
    upg_run({"/usr/bin/env", "WGETRC=" + file, "/bin/wget", "--timeout=30", "-nv", "-P", kUpgNetDir, url});
  } else {
    COM_DBG("[%s() %d] account file: %s\n", __func__, __LINE__, strerror(errno));
  }
  if (!file.empty()) ROOT_Unlink(file.c_str());
  if (!folder.empty()) rmdir(ROOT_Path(folder.c_str()).c_str());
}

}  // namespace

int search_updfile_ftp(char* ver, int max) {
  (void)max;  // one package is chosen
  tUpgradeInfo info;
  UPG_GetInfo(&info);
  const std::string prefix = info.model_prefix;
  upg_set_net_package("");
  UmountUpgradeFolders();
  COM_Mkdir(kUpgradeRoot, 0755);
  COM_Mkdir(kUpdFilesDir, 0755);
  COM_Mkdir(kUpgNetDir, 0755);
  upg_ram_disk(kUpdFilesRam, kUpdFilesDir);
  if (upg_ram_disk(kUpgNetRam, kUpgNetDir) != 0) return 0;

  const int64_t t0 = CLK_MonoMs();
  download(info);
  const int64_t took = CLK_MonoMs() - t0;

  int rc = 0;
  const std::string name = newest_package(kUpgNetDir, prefix);
  if (!name.empty()) {
    if (COM_CheckFileMD5((std::string(kUpgNetDir) + "/" + name).c_str()) == 0) {
      upg_set_net_package(name);
      if (ver) memcpy(ver, name.c_str() + prefix.size(), kUpgVerLen);
      return 1;
    }
    COM_DBG("[%s() %d] MD5 Sum check failed!!\n", __func__, __LINE__);
    rc = -1;
  } else if (took > kFtpSlowMs) {
    COM_DBG("%s() timeout : %ld sec\n", __func__, static_cast<long>(took / 1000));
    rc = -2;
  }
  upg_empty_dir(kUpgNetDir);
  hal_umount(kUpgNetDir);
  return rc;
}

int SearchUpdFileRemote(const char* folder) {
  upg_set_net_package("");
  // Only the web layer's upload folder, which it fills after its checks.
  if (!folder || strcmp(folder, kUpgNetDir) != 0) {
    COM_DBG("[%s() %d] [%s] is no upload folder\n", __func__, __LINE__, folder ? folder : "");
    return 0;
  }
  tUpgradeInfo info;
  UPG_GetInfo(&info);
  const std::string name = newest_package(folder, info.model_prefix);
  if (name.empty()) return 0;
  if (COM_CheckFileMD5((std::string(folder) + "/" + name).c_str()) != 0 || !ApVerBackwardChecking(name.c_str())) {
    COM_DBG("[%s() %d] MD5 Sum check failed!!\n", __func__, __LINE__);
    return -1;
  }
  upg_set_net_package(name);
  return 1;
}
