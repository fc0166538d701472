// The stand-in DSP boards: command devices "/dev/spi_pci%d_cmd" and data
// devices "/dev/spi_pci%d_data".
//
// Contract:
// - A command packet is accepted when its check byte, end byte and length
//   agree with its code (the unstamped reset, length 255 code 0, too);
//   otherwise EINVAL. What commands 8-16 and 20 and the function mask set is
//   kept per board. Every accepted packet is kept in a trace.
// - Test hooks (also the control command "dsp"): a board absent (ENODEV on
//   open) and present again, fail the next command with EPIPE (a board
//   restart) or the next n with EIO, answer the decode status query with
//   error 14, hold the board's encoder output.
// - The data set-up (command 8 or the data request) names the rings; the
//   board writes its 192 version bytes, banner "DSP...", at 1024 x (b + 1)
//   past the ring control block (setting "dsp.banner = hold": all but the
//   banner), and its encoder fills the record ring
//   while commands 9 and 11 have encoding on. Board b of n serves the
//   channels c with c mod n = b.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

int SIM_RegisterDspBoards();
// Forgets every board's state and reads "dsp.absent" (board numbers) again.
void SIM_DspReset();

void SIM_DspSetPresent(int board, bool present);
void SIM_DspFailEpipe(int board);
void SIM_DspFailNext(int board, int n);
void SIM_DspDecodeError(int board, bool on);
void SIM_DspHold(int board, bool on);

struct SimDspState {
  std::vector<std::array<uint8_t, 256>> packets;  // accepted packets in order
  std::vector<std::string> log_texts;             // command 20
  int resets = 0;        // code-0 packets
  int bad = 0;           // rejected for check byte or length
  int zero_words = 0;    // 4-byte words written to the command device
  int failed = 0;        // commands failed on request
  uint32_t func_mask = 0;
  int enc = 0, cmd11 = 0, dec_mode = 0, cmd12 = 0;
  uint8_t setup[28] = {};
  uint8_t rates[2][16] = {};
  uint32_t bps[2][16] = {};
  std::vector<uint8_t> map;  // 168 bytes once set up
  int pb_restarts = 0, pb_audio = 0;
  int opens_tried = 0;  // opens of either device, refused ones included
};
SimDspState SIM_DspState(int board);
