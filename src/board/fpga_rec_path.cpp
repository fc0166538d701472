// The record-path registers: modes, total rate and the path schedules.
#include <cstdio>

#include "board/fpga.h"
#include "board/fpga_inputs.h"
#include "board/fpga_window.h"
#include "common/debug_print.h"

namespace {

constexpr int kPathBlock = 0xB0;

// The count is cut to 0..kFpgaSchedMax before it is logged, so a null schedule still reports its
// count and then writes nothing. One hold covers the whole run of writes, which keeps another
// holder's writes from landing between two entries.
int dual_sched(int block, const char* name, const uint8_t* sched, int n) {
  const int e = n < 0 ? 0 : (n > kFpgaSchedMax ? kFpgaSchedMax : n);
  COM_DBG("%s - sched_nr = %d\n", name, e);
  if (!sched) return 0;
  {
    FpgaHold hold(FPGA_Mutex());
    for (int k = 0; k < e; ++k) FPGA_WriteLocked(block, k, sched[k]);
  }
  // Printed after the hold's scope has ended, so slow console output does not keep the mutex.
  for (int k = 0; k < e; ++k) printf(" [%02d]%s", sched[k], k % 16 == 15 ? "\n" : "");
  printf("%s===\n", e % 16 ? "\n" : "");
  return 0;
}

}  // namespace

int fpga_set_rec_mode(int v) {
  fpga_write_reg(kPathBlock, 0, v == 1 ? 0 : (v == 2 ? 2 : 1));
  return 0;
}

int fpga_set_rec_mode3(int v) {
  fpga_write_reg(kPathBlock, 3, v == 0 ? 1 : (v == 1 ? 0 : 2));
  return 0;
}

int fpga_set_rec_fps_total(int v) {
  fpga_write_reg(kPathBlock, 4, v);
  return 0;
}

int fpga_rec_path_sched(int path, const uint8_t* sched, int n) {
  if (path < 0 || path > 3) return -1;
  // n counts registers, not entries per half. The two halves start at sched[0] and sched[60] and
  // are interleaved: n = 4 writes sched[0], sched[60], sched[1], sched[61] to offsets 0 to 3. An
  // odd n loses its last register, and below 2 nothing is written.
  const int e = n > kFpgaSchedMax ? kFpgaSchedMax : n;
  if (e < 2 || !sched) return 0;
  FpgaHold hold(FPGA_Mutex());
  for (int k = 0; k < e / 2; ++k) {
    FPGA_WriteLocked(kPathBlock + 1 + path, 2 * k, sched[k]);
    FPGA_WriteLocked(kPathBlock + 1 + path, 2 * k + 1, sched[60 + k]);
  }
  return 0;
}

int fpga_rec_dual_stream_sched1(const uint8_t* sched, int n) { return dual_sched(0xB5, "PATH5", sched, n); }
int fpga_rec_dual_stream_sched2(const uint8_t* sched, int n) { return dual_sched(0xB6, "PATH6", sched, n); }

void fpga_set_rec_reg1(int v) { fpga_write_reg(kPathBlock, 1, v); }
