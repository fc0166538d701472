// The wheel mouse read through the kernel's combined mouse device in the
// PS/2 protocol, switched to four-byte wheel packets.
//
// Contract:
// - open_mouse makes "/dev/input/mice", opens it and sends the set-up bytes
//   (enable, rate 100, read id, then rates 200, 100, 80: the wheel
//   sequence); 0, or -1. Opening an open mouse is a no-op.
// - wait_mouse_event waits up to 300 ms for a packet: 0 with *word set (0
//   when the device signalled without data), -1 when nothing came or the
//   device failed. *word is MouseEventWord of the packet.
// - close_mouse disables the mouse and closes it; a second call does nothing.
// - One mutex guards the descriptor and every call.
#pragma once

#include <cstdint>

// Bit 31 left, 30 right, 29 middle button; then x, y and wheel bytes.
constexpr uint32_t MouseEventWord(const uint8_t p[4]) {
  return (p[0] & 1u ? 1u << 31 : 0) | (p[0] & 2u ? 1u << 30 : 0) | (p[0] & 4u ? 1u << 29 : 0) |
         (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int open_mouse();
int wait_mouse_event(uint32_t* word);
int close_mouse();
