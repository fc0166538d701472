// The FPGA calls of the core, behind one table so that tests script the
// board's answers (video loss, the audio box) and see the outputs driven.
#pragma once

#include <cstdint>

struct tCoreBoardOps {
  void (*fpga_set_buzzer)(int on, int x);
  int (*fpga_kick_watchdog)();
  // The record thread's convention: 0 lights the record LED, anything else
  // puts it out (the board's setter takes 1 to light).
  void (*fpga_set_status_led6)(int off);
  int (*fpga_ext_audio_box_present)();
  void (*fpga_set_ext_output)(uint8_t bits);
  uint32_t (*fpga_get_vloss)();  // the board's video-loss word
};

// The live table: the board's own routines until a test replaces rows.
tCoreBoardOps* CORE_BoardOps();
void CORE_ResetBoardOps();
