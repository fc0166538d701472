// Growing heap buffers, ring-buffer copies and a send-everything loop.
#pragma once

#include <cstdint>

// Resizes *buf to new_size, zeroes from cur_len on and copies count bytes of
// src to cur_len; the new block, or null with *buf unchanged.
char* COM_ReallocAndCopyBuf(int new_size, char** buf, int cur_len, const void* src, int count);
// Copies count bytes between rings; a size of 0 or less means a plain buffer.
void COM_RingCopy(uint8_t* dst, int dst_pos, int dst_size, const uint8_t* src, int src_pos,
                  int src_size, int count);
// Sends everything (MSG_NOSIGNAL); the number of bytes left unsent.
int COM_SendAll(int sock, const void* buf, int count);
