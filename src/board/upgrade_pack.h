// Firmware upgrade packages: finding them on removable media, on the
// brand's FTP server or in the web upload folder, checking them and applying
// their components (root file system, application, kernel, web files).
//
// Contract:
// - A package is P + a 16-character version + ".tgz" (P: the model prefix of
//   the upgrade settings) with its MD5 companion "<name>.md5". The last 4
//   characters of the version are the application version.
// - Only a trusted package is unpacked: an entry search_updfile listed, the
//   file search_updfile_ftp downloaded or the one SearchUpdFileRemote found
//   in "/upgrade/net". Right before unpacking it is checked against its
//   companion again. Nothing outside reaches a shell unquoted.
// - search_updfile (list, max, mode): the 16-byte versions (no terminator)
//   of at most min(max, 16) packages, highest first, without duplicates.
//   Mode -1 lists packages, mode n > 0 FPGA images with an n-character
//   version. The count, or -1 when none was listed and a candidate failed
//   its MD5 check.
// - GetUpdFileInfo: "/dev/<name>" (16 bytes), mount point (32) and path
//   (64) of an entry of the last list: 0, or -1.
// - search_updfile_ftp: 1 found (version out: 16 bytes), 0 none, -1 a bad
//   digest, -2 nothing found in a download of more than 27 s. The account
//   goes to wget through a private 0600 file, never on its command line.
// - SearchUpdFileRemote(folder "/upgrade/net"): 1, -1 (digest or
//   application version refused), 0 none.
// - ApVerBackwardChecking: 1 accept, 0 refuse.
// - IsValidUpgradePack: 1 when all four components verify or none has a
//   companion, else 0.
// - LocalUpgrade/NetUpgrade: 0 applied; -1 no trusted package, a device
//   that does not mount, a package that changed or does not unpack, or a
//   failed burn; -2 an invalid package.
// - DoUpgrade: applies "/upgrade/upd_files" in the order root file system,
//   application, kernel, web files. 0, or -1 when a burn fails, the
//   application copy fails 5 times or the web files do not unpack (the run
//   stops there; the running application stays in place).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kUpgListMax = 16;
constexpr int kUpgVerLen = 16;
constexpr int kUpgPathMax = 64;
constexpr const char* kUpdFilesDir = "/upgrade/upd_files";
constexpr const char* kUpgNetDir = "/upgrade/net";
constexpr const char* kUpdFilesRam = "/dev/ram2";
constexpr const char* kUpgNetRam = "/dev/ram3";
constexpr const char* kAppCopyPath = "/mtd0/hx930-embed.bz2";
constexpr int kApVerMin = 3472;
constexpr int kApVerTw2864 = 3707;
constexpr int kFtpSlowMs = 27000;

int search_updfile(char (*list)[kUpgVerLen], int max, int mode);
int GetUpdFileInfo(int index, char* dev, char* mnt, char* path);
int search_updfile_ftp(char* ver, int max);
int SearchUpdFileRemote(const char* folder);
int ApVerBackwardChecking(const char* name);
int IsValidUpgradePack(const char* folder);
int LocalUpgrade(int index, int force, const char* cur_ver);
int NetUpgrade(int force);
int DoUpgrade(int force);
int CleanUpgradeFolder();

// The video-decoder check the application-version rule asks, behind a
// one-row table so that tests stand in chips.
struct tUpgradeChipOps {
  int (*tw2864_check)();
};
tUpgradeChipOps* UPG_ChipOps();
void UPG_ResetChipOps();

// --- The name rules and the list, on names from media and servers. -------

// The version part of a file name: 0 with *ver/*len set when name starts
// with prefix, does not end in ".md5", ends in ".tgz" (software, ver_len
// -1) and the part after the prefix without its last 4 characters has
// exactly 16 (or ver_len) characters. -1 for a name of another form.
int UPG_NameVersion(const char* name, const char* prefix, int ver_len, const char** ver, int* len);
// The application version: the 4 decimal digits before the 4-character
// extension; -1 when they are not digits.
int UPG_ApVerOf(const char* name);

struct tUpgEntry {
  char ver[kUpgVerLen];
  char path[kUpgPathMax];
  int dev;
};
struct tUpgList {
  tUpgEntry e[kUpgListMax];
  int count;
  int limit;
};
// Adds a version: equal ones are dropped, the list stays highest first
// (bytes compared as signed characters); when full, the lowest falls off or
// the new one is dropped. 1 added, 0 dropped.
int UPG_ListInsert(tUpgList* list, const char* ver, const char* path, int dev);

// The component a file in a package is: 0 other (root file system among
// them), 1 ".ppc", 2 ".ker", 3 ".ocx" -- the order they are applied in.
int UPG_ComponentRank(const char* name);

// Shared with the web upload of packages.
// Runs a program with an argv through the runner; its exit code, or -1.
int upg_run(const std::vector<std::string>& argv);
// Empties a folder's entries (links unlinked, not followed); the folder stays.
void upg_empty_dir(const char* dir);
// Makes and mounts a RAM disk on dir; 0 or -1.
int upg_ram_disk(const char* dev, const char* dir);
