// The RQSL keyboard protocol, slot 0 of the keyboard table: the 6-byte
// frame that RQSL keyboards, RQSL domes and the alarm hub share, the
// commands the recorder takes from it and the frames it answers with.
//
//   [destination][source][command][argument 1][argument 2][XOR of 0-4]
#pragma once

#include <cstdint>

#include "common/state/keymap.h"
#include "serial/keyboard.h"

constexpr int kRqslFrameBytes = 6;
constexpr int kRqslKeyIndexes = 31;

uint8_t RQSL_Checksum(const uint8_t* buf, int count);
// -1 when byte 0 is not the recorder's unit id or the check fails; 0 while
// fewer than 6 bytes are there; else 6.
int RQSL_CheckFrame(tKeyboardCtx* ctx, const uint8_t* buf, int count);
int RQSL_Decipher(tKeyboardCtx* ctx, uint8_t* frame);

// The two LED frames of the keyboard, sent as one 12-byte transmission.
int RQSL_Send_LED_2_K5406(tKeyboardCtx* ctx, uint32_t mask);
// A key report's bits (the 32-bit key layout) to key maps, injected; the
// map injected first is left in *map.
void RQSL_KeyBitsToKeymap(Keymap* map, tKeyboardCtx* ctx, uint32_t bits);
void RQSL_InjectKeyBits(tKeyboardCtx* ctx, uint32_t bits);
// Every bit set but the key index's bit; indexes 24-27, 31 and beyond clear
// none.
uint32_t RQSL_KeysToLedMask(int key_index);
// The LED mask of the recorder whose unit id is 224 + key index.
uint32_t RQSL_UnitLedMask(int unit_id);
// Mode 0 stamps the current second; mode 1: 1 when more than `seconds` have
// passed since the stamp.
int RQSL_KeyReportTimer(int seconds, int mode);
// The protocol's own state back to its start (tests).
void RQSL_ResetState();
