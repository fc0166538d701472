// The optical drives' factory test: a signed file set (the unit's public
// key and its signature, named by the eth0 MAC) burnt to the disc in each
// drive, read back and verified.
#pragma once

#include <cstddef>
#include <cstdint>

#include "export/disc_query.h"

struct tTestDiscDev {
  char model[40];     // INQUIRY
  char dev[16];       // "/dev/scd0" ... "/dev/scd3"
  uint64_t avail;     // bytes free on the disc
  uint32_t addr;      // host bits 24-31, LUN bits 8-15, target bits 0-7
  uint32_t kind;      // 2 disc drive
  uint32_t flags;     // kTestDiscRewritable, kTestDiscNoDisc
  uint8_t reserved[20];
};
static_assert(sizeof(tTestDiscDev) == 96 && offsetof(tTestDiscDev, dev) == 40);

constexpr uint32_t kTestDiscRewritable = 1u << 0;
constexpr uint32_t kTestDiscNoDisc = 1u << 31;
constexpr int kTestDiscMax = 4;

// Result codes per drive.
enum : int {
  kDiscOk = 0, kDiscGenErr = -1, kDiscTypeErr = -2, kDiscRomMedia = -3, kDiscCompMedia = -4,
  kDiscBurnFail = -5, kDiscMountFail = -6, kDiscVerifyFail = -7, kDiscNoDisc = -8,
};
// The Test page's word for a result code.
const char* TestDiscResultText(int code);

// Runs every drive up to max: count = drives tested, results one code each.
// 0, or -1 when HOME is unset.
int test_program_test_disc(tTestDiscDev* tab, int max, int* count, int* results);
int test_program_scan_discs(tTestDiscDev* tab, int* count);
int test_program_burn_disc(int idx);
int test_program_verify_disc(int idx);

// What the test asks of the layers above the drives; tests answer per case.
struct tMenuDiscOps {
  int (*disc_info_query)(const char* sg_name, tDiscStat* stat);
};
tMenuDiscOps* MENU_DiscOps();
void MENU_ResetDiscOps();
struct tMenuSignOps {
  int (*SIGN_GPGSignFile)(const char* file, const char* sig);
};
tMenuSignOps* MENU_SignOps();
void MENU_ResetSignOps();
