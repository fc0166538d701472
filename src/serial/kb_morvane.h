// The Morvane keyboard protocol, slot 1 of the keyboard table (brand 14):
// frames of variable length with a sum check, and one keyboard at a time
// holding the recorder.
//
//   [0xFF][N][payload, N - 1 bytes][two's complement of the sum of 1..N]
#pragma once

#include <cstdint>

#include "serial/keyboard.h"

constexpr int kMorvaneMaxN = 31;

uint8_t Morvane_Checksum(const uint8_t* buf, int count);
// -1 when byte 0 is not 0xFF, N is above 31 or the check fails; 0 while the
// frame is incomplete; else N + 2.
int Morvane_CheckFrame(tKeyboardCtx* ctx, const uint8_t* buf, int count);
int Morvane_Decipher(tKeyboardCtx* ctx, uint8_t* frame);
// What a keyboard key code does (emulated keys or call-monitor requests).
void Morvane_KeyToAction(int code, tKeyboardCtx* ctx);
int Morvane_CallMode();
void Morvane_ResetState();
