// The FPGA's start-up: the window, the video system, the displays' colours
// and blank text, the LED words.
#include <cerrno>
#include <cstring>

#include "board/fpga.h"
#include "board/fpga_display.h"
#include "board/fpga_inputs.h"
#include "board/fpga_window.h"
#include "common/clock.h"
#include "common/debug_print.h"

namespace {

constexpr int kVsysTries = 10001;
constexpr int kVsysPauseMs = 300;

struct Yuv {
  uint8_t y, cb, cr;
};
constexpr Yuv kOsdColours[8] = {{250, 127, 127}, {145, 100, 100}, {200, 16, 149}, {163, 135, 174},
                                {146, 132, 165}, {142, 103, 154}, {50, 135, 174},  {90, 128, 128}};

// Boards above revision 250 take a while to switch their video system: ask
// again until register 15 shows it, and give up (going on) after ~50 min.
void wait_video_system(int s) {
  const int want = s & 1;
  for (int t = 1; t <= kVsysTries; ++t) {
    if ((fpga_read_reg0(15) & 1) == want) return;
    CLK_SleepMs(kVsysPauseMs);
    fpga_write_reg0(16, s & 0x21);
    if (t % 100 == 0) COM_DBG("[%d] Woops!! can't set VIDEO_SYSTEM to 0x%02X\n", t, want);
  }
  COM_DBG("Give up after %d times retry... Orz\n", kVsysTries);
}

void init_monitor(int m) {
  fpga_clear_disp(m);
  for (int k = 0; k < 8; ++k) fpga_osd_set_color(m, k, kOsdColours[k].y, kOsdColours[k].cb, kOsdColours[k].cr);
  fpga_osd_set_color8(m, 0, 128, 128);
  fpga_set_disp_color1(m, 96, 128, 128);
  fpga_set_disp_color0(m, 160, 128, 128);
  uint8_t blank[2 * 64];
  for (int i = 0; i < 64; ++i) {
    blank[2 * i] = 0;
    blank[2 * i + 1] = ' ';
  }
  const int rows = fpga_disp_height() / kOsdRowLines;
  for (int r = 0; r < rows; ++r) fpga_osd_write(m, blank, sizeof(blank), 0, r);
  fpga_show_grid(m, 0);
}

}  // namespace

int fpga_init(int* pal_out, int nmon, int key_timeout) {
  FPGA_ResetLastModes();
  fpga_open();
  fpga_set_leds_all(1);  // all lit while the board starts
  fpga_set_panel_key_timeout(key_timeout);

  const int s = fpga_read_reg0(16);
  const int pal = (s & 1) ? 0 : 1;
  FPGA_SetDispHeight(pal ? 576 : 480);
  if (pal_out) *pal_out = pal;
  fpga_write_reg0(16, s & 0x21);

  if (fpga_get_board_rev() > 250) wait_video_system(s);

  for (int m = 0; m < 2 && m < nmon; ++m) init_monitor(m);
  fpga_alloc_led_words(nmon);  // logs its own failure; the registers still work
  fpga_set_leds_all(0);
  return 0;
}

int fpga_get_status() { return fpga_read_reg0(16); }
