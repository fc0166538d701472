/*
 * Writes FPGA images to flash and checks them by comparing the digest of the file with that of the
 * flash read back. When DVR_FpgaBurnVerify finds no match, it keeps the image, its digest and a
 * retry count in the recovery directory. DVR_FpgaRecovery works from these at a later start,
 * spends one try per burn and deletes them after a match.
 */
#include "core/fpga_recovery.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "board/fpga_flash.h"
#include "board/fpga_inputs.h"
#include "board/upgrade_pack.h"
#include "common/debug_print.h"
#include "common/file_copy.h"
#include "common/file_tree.h"
#include "common/md5.h"
#include "common/state/core_words.h"
#include "core/prog_exit.h"
#include "disk/disk_mount.h"
#include "hal/root_path.h"

namespace {

// The retry count left, or -1 when the file cannot be read.
int read_retry(int* count) {
  FILE* f = ROOT_Fopen(kFpgaRecoveryRetry, "r");
  if (!f) {
    COM_DBG("open(%s) failed: %s\n", kFpgaRecoveryRetry, strerror(errno));
    return -1;
  }
  char buf[32] = "";
  const size_t n = fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  // Text that is not a number counts as 0, which leaves no tries.
  buf[n] = '\0';
  *count = atoi(buf);
  return 0;
}

int write_retry(int count) {
  FILE* f = ROOT_Fopen(kFpgaRecoveryRetry, "w");
  if (!f) return -1;
  fprintf(f, "%d", count);
  // Buffered output may fail only at the close, so its result decides.
  return fclose(f) == 0 ? 0 : -1;
}

// The package kept for the start-up: the copy, its md5sum line and the tries.
void keep_recovery(const char* path, const char* md5) {
  ROOT_Mkdir(kFpgaRecoveryDir, 0755);
  if (copy_move_file(path, kFpgaRecoveryImage, kCopyNoFollow) != 0) COM_DBG("copy %s failed\n", path);
  if (FILE* f = ROOT_Fopen(kFpgaRecoveryMd5, "w")) {
    fprintf(f, "%s fpga.bin\n", md5);
    fclose(f);
  }
  if (write_retry(kFpgaRecoveryTries) != 0) COM_DBG("write %s failed\n", kFpgaRecoveryRetry);
}

}  // namespace

int DVR_FpgaBurnVerify(const char* path) {
  int size = 0;
  char file[33] = "";
  char burnt[33] = "";
  const int wrc = fpga_flash_write_file(path, &size, 1);
  if (COM_MakeFileMD5(file, path) != 0) file[0] = '\0';
  file[32] = '\0';
  // Only the bytes written count: the rest of the flash is erased.
  const int rrc = wrc == 0 ? fpga_flash_read_file(nullptr, size, burnt, 1) : -1;
  COM_DBG("md5 [%s] <-> [%s]\n", file, burnt);
  // A file whose digest failed has an empty string here, and the test for that keeps two empty
  // strings from passing as a match.
  if (wrc == 0 && rrc == 0 && file[0] && strcmp(file, burnt) == 0) return 0;
  keep_recovery(path, file);
  return 1;
}

int DVR_FpgaUpgradePackage(int index) {
  char dev[16] = "", mnt[32] = "", path[kUpgPathMax] = "";
  if (GetUpdFileInfo(index, dev, mnt, path) != 0) return -1;
  COM_DBG("[%s][%s][%s]\n", dev, mnt, path);
  COM_Mkdir(mnt, 0755);
  if (Dev_Mount(dev, mnt, kFsIndexAny) != 0) {
    COM_DBG("mount(%s, %s) failed\n", dev, mnt);
    return -1;
  }
  // The package is read from the mounted medium, and a failed burn also copies it from there, so
  // the unmount comes last.
  const int rc = DVR_FpgaBurnVerify(path);
  Dev_uMount(mnt);
  return rc;
}

bool DVR_NeedFpgaRecovery(int detected_channels, int pure_nvr) {
  // Three channels ask for recovery, four do not; pure_nvr 2 rules it out.
  return pure_nvr != 2 && detected_channels <= 3;
}

int DVR_FpgaRecovery(int detected_channels) {
  printf("TotalChNum is %d!!\nForce Stop!!\n", detected_channels);
  int pal = 0;
  fpga_init(&pal, 12, 300);
  // Checked before the count is touched, so a damaged image uses up no try.
  if (COM_CheckFileMD5(kFpgaRecoveryImage) != 0) {
    COM_DBG("FPGA recovery: %s does not match its digest\n", kFpgaRecoveryImage);
    return -1;
  }
  int left = 0;
  if (read_retry(&left) != 0) return -1;
  // A count of 1 is stored as 0 and still burns; a count of 0 is stored as -1 and stops here.
  COM_DBG("FPGA recovery : %d times left[%s]\n", left, kFpgaRecoveryImage);
  // Counted down before the burn, so a burn that hangs the unit still uses a try.
  if (write_retry(left - 1) != 0 || left - 1 < 0) return -1;

  int size = 0;
  if (fpga_flash_write_file(kFpgaRecoveryImage, &size, 1) != 0) return -1;
  COM_DBG("file_sz = %d\n", size);
  char burnt[33] = "";
  char image[33] = "";
  if (fpga_flash_read(nullptr, size, burnt, 1) != 0 || COM_MakeFileMD5(image, kFpgaRecoveryImage) != 0) return -1;
  image[32] = '\0';
  COM_DBG("md5 [%s] <-> [%s]\n", image, burnt);
  if (strcmp(image, burnt) != 0) return -1;
  std::error_code ec;
  // Removed before the reboot, so the next start has no kept image to burn again; an error lands
  // in ec and does not hold up the reboot.
  std::filesystem::remove_all(ROOT_Path(kFpgaRecoveryDir), ec);
  PEX_CallOps()->ProgExitRoutine(kExitTypeReboot, 0);
  return 0;
}
