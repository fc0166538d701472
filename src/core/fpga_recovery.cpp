#include "core/fpga_recovery.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "board/fpga_flash.h"
#include "board/fpga_inputs.h"
#include "common/debug_print.h"
#include "common/md5.h"
#include "common/state/core_words.h"
#include "core/prog_exit.h"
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
  buf[n] = '\0';
  *count = atoi(buf);
  return 0;
}

int write_retry(int count) {
  FILE* f = ROOT_Fopen(kFpgaRecoveryRetry, "w");
  if (!f) return -1;
  fprintf(f, "%d", count);
  return fclose(f) == 0 ? 0 : -1;
}

}  // namespace

bool DVR_NeedFpgaRecovery(int detected_channels, int pure_nvr) {
  return pure_nvr != 2 && detected_channels <= 3;
}

int DVR_FpgaRecovery(int detected_channels) {
  printf("TotalChNum is %d!!\nForce Stop!!\n", detected_channels);
  int pal = 0;
  fpga_init(&pal, 12, 300);
  if (COM_CheckFileMD5(kFpgaRecoveryImage) != 0) {
    COM_DBG("FPGA recovery: %s does not match its digest\n", kFpgaRecoveryImage);
    return -1;
  }
  int left = 0;
  if (read_retry(&left) != 0) return -1;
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
  std::filesystem::remove_all(ROOT_Path(kFpgaRecoveryDir), ec);
  PEX_CallOps()->ProgExitRoutine(kExitTypeReboot, 0);
  return 0;
}
