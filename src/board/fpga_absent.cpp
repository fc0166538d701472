// Least form of the FPGA register window until it is built: the revision
// is the one the board serves as its setting "board.rev" (0 when unset);
// outputs go nowhere, no audio box, every camera has video.
#include "board/fpga.h"

#include <atomic>

#include "hal/hal_board.h"

// The writer asks per frame; the setting is read again only after the board's
// settings may have changed, not parsed per frame.
int fpga_get_board_rev() {
  static std::atomic<uint64_t> seen{0};
  static std::atomic<int> rev{0};
  const uint64_t gen = HAL_BoardGeneration();
  if (seen.load(std::memory_order_acquire) != gen) {
    rev.store(static_cast<int>(HAL_BoardSettingInt("board.rev", 0)), std::memory_order_relaxed);
    seen.store(gen, std::memory_order_release);
  }
  return rev.load(std::memory_order_relaxed);
}

void fpga_set_buzzer(int) {}
void fpga_kick_watchdog() {}
void fpga_set_status_led6(int) {}
int fpga_ext_audio_box_present() { return 0; }
void fpga_set_ext_output(uint8_t) {}
uint32_t fpga_get_vloss() { return 0; }
