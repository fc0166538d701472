// Motion cells and thresholds, the area-edit grid overlay and privacy masks.
#include <atomic>

#include "board/fpga.h"
#include "board/fpga_inputs.h"
#include "board/fpga_window.h"
#include "common/debug_print.h"

namespace {

// Reads the motion cells of 16 channels, weighs them against the caller's areas, and writes the
// grid overlay and privacy masks. Maps, grid rows and mask rows share one layout: 16 rows of 16
// columns, two bytes a row with columns 0-7 first. Thresholds go to the FPGA and are also kept
// here, since a kept value of 0 switches fpga_check_motion from measuring to reporting the full
// area.
constexpr int kThreshBlock = 0xA1, kGridBlock = 0xA2, kMotionBlock = 0xA3, kMaskBlock = 0xD0;
constexpr int kAreaRows = 12;  // rows 0-11 carry picture; 12-15 lie below it

// Atomic because fpga_check_motion reads it outside the mutex. It starts at 0, so a channel whose
// threshold was never set reports 100 percent.
std::atomic<int> g_threshold[16] = {};

bool mon_ok(int mon) { return mon == 0 || mon == 1; }
bool row_ok(int r) { return r >= 0 && r < 16; }

int percentage(const uint32_t* map, const uint32_t* area) {
  int a = 0, h = 0;
  for (int r = 0; r < kAreaRows; ++r) {
    a += __builtin_popcount(area[r] & 0xFFFF);
    h += __builtin_popcount(area[r] & map[r] & 0xFFFF);
  }
  // Rounds down: 15 moving cells in an area of 40 give 37. The test for a == 0 also keeps an empty
  // area from dividing by zero.
  return a == 0 || h == 0 ? 0 : h * 100 / a;
}

}  // namespace

int fpga_set_motion_threshold(int ch, int value) {
  if (ch < 0 || ch > 15) return -1;
  FpgaHold hold(FPGA_Mutex());
  // The register takes a quarter of the value: 50 is written as 12. Values 1 to 3 write 0, yet the
  // kept value is not 0, so the channel is still measured.
  FPGA_WriteLocked(kThreshBlock, ch, value / 4);
  g_threshold[ch] = value;
  COM_DBG("MotionThreshold[%d] = %d[%d]\n", ch, value / 4, value);
  return 0;
}

uint32_t fpga_check_motion(uint32_t enabled, const uint8_t* const* minpct, const uint32_t* const* areas,
                           uint32_t (*states)[18], int* results) {
  uint32_t mask = 0;
  for (int c = 0; c < 16; ++c) {
    const uint32_t* area = areas ? areas[c] : nullptr;
    // Without an area the channel's map in states is left as it was, and its bit stays clear.
    if (!area) {
      results[c] = 0;
      continue;
    }
    uint32_t* map = states[c];
    {
      // The hold covers one channel's map and is dropped between channels, so other threads wait
      // for 32 reads at most.
      FpgaHold hold(FPGA_Mutex());
      // Channel 10 reads block 0xA4 from offset 64.
      const int block = kMotionBlock + c / 8, base = 32 * (c % 8);
      for (int r = 0; r < 16; ++r)
        map[r] = static_cast<uint32_t>(FPGA_ReadLocked(block, base + 2 * r)) |
                 static_cast<uint32_t>(FPGA_ReadLocked(block, base + 2 * r + 1)) << 8;
    }
    bool hit = false;
    for (int r = 0; r < 16; ++r) hit = hit || (map[r] & area[r] & 0xFFFF);
    if (g_threshold[c].load(std::memory_order_relaxed) != 0) {
      results[c] = hit ? percentage(map, area) : 0;
      // No hit means no bit, even where the minimum is 0.
      if (!hit) continue;
    } else {
      // Threshold 0: every cell of the area counts as moving.
      for (int r = 0; r < kAreaRows; ++r) map[r] = area[r];
      results[c] = 100;
    }
    const int min = minpct && minpct[c] ? *minpct[c] : 0;
    // enabled gates only the returned mask; results and states are filled for disabled channels
    // too. With 37 percent and a minimum of 30, channel 3 sets 0x08.
    if ((enabled >> c & 1) && results[c] >= min) mask |= 1u << c;
  }
  return mask;
}

void fpga_show_grid(int mon, int on) {
  if (!mon_ok(mon)) return;
  fpga_write_reg(kGridBlock, 0x80 + mon, on);
}

void fpga_set_grid_row(int mon, int r, uint32_t bits) {
  if (!mon_ok(mon) || !row_ok(r)) return;
  FpgaHold hold(FPGA_Mutex());
  FPGA_WriteLocked(kGridBlock, 2 * r, bits & 0xFF);
  FPGA_WriteLocked(kGridBlock, 2 * r + 1, bits >> 8 & 0xFF);
}

// The second set of rows starts at 0x20, right behind the first: row 5 goes to 0x2A and 0x2B.
void fpga_set_grid_row2(int mon, int r, uint32_t bits) {
  if (!mon_ok(mon) || !row_ok(r)) return;
  FpgaHold hold(FPGA_Mutex());
  FPGA_WriteLocked(kGridBlock, 0x20 + 2 * r, bits & 0xFF);
  FPGA_WriteLocked(kGridBlock, 0x21 + 2 * r, bits >> 8 & 0xFF);
}

void fpga_clear_grid(int mon) {
  if (!mon_ok(mon)) return;
  FpgaHold hold(FPGA_Mutex());
  // 0x40 offsets cover both sets of rows.
  for (int o = 0; o < 0x40; ++o) FPGA_WriteLocked(kGridBlock, o, 0);
}

void fpga_set_grid_cell(int mon, int c, int r) {
  if (!mon_ok(mon) || !row_ok(r) || c < 0 || c > 15) return;
  // Writes the whole byte without reading it first, so it then holds column c alone: column 10 of
  // row 3 puts 4 at offset 0x27.
  fpga_write_reg(kGridBlock, 0x20 + 2 * r + c / 8, 1 << (c % 8));
}

void fpga_set_grid_byte(int mon, int c, int r) {
  if (!mon_ok(mon) || !row_ok(r) || c < 0 || c > 15) return;
  // Clears the eight columns of the byte that holds column c.
  fpga_write_reg(kGridBlock, 0x20 + 2 * r + c / 8, 0);
}

void fpga_set_privacy_mask_row(int ch, int r, uint32_t bits) {
  if (ch < 0 || ch > 15 || !row_ok(r)) return;
  FpgaHold hold(FPGA_Mutex());
  // Channel 10, row 3 lands in block 0xD1 at offsets 70 and 71.
  const int block = kMaskBlock + ch / 8, base = 32 * (ch % 8);
  FPGA_WriteLocked(block, base + 2 * r, bits & 0xFF);
  FPGA_WriteLocked(block, base + 2 * r + 1, bits >> 8 & 0xFF);
}
