// The JPEG side of RTP (RFC 2435): quantisation tables from a Q factor,
// the JPEG header a receiver puts in front of the entropy-coded data of a
// picture, and the Q factor whose tables a JPEG carries. Tables are in the
// zigzag order of a DQT segment.
#pragma once

#include <cstdint>

constexpr int kJpegHeaderMax = 2048;  // room for any header RTP_MakeJpegHeader writes

// The two 64-byte tables of Q (1-99; below counts as 1, above as 99).
void RTP_MakeJpegQTables(int q, uint8_t* lum, uint8_t* chm);
// Q 0-99 whose tables equal lum and chm, or 256 when none does.
int RTP_FindJpegQ(const uint8_t* lum, const uint8_t* chm);
// Segments at p; each returns the position after it.
uint8_t* RTP_PutJpegDQT(uint8_t* p, const uint8_t* table, int number);
uint8_t* RTP_PutJpegDHT(uint8_t* p, const uint8_t* counts, int n_counts, const uint8_t* symbols, int n_symbols,
                        int number, int table_class);
uint8_t* RTP_PutJpegDRI(uint8_t* p, int interval);
// SOI, DQT, DRI (interval above 0), SOF0, DHT and SOS for a picture of
// type (0/64 4:2:2, else 4:2:0) and w8 x h8 blocks of 8 pixels into out
// (kJpegHeaderMax bytes); its length. No EOI.
int RTP_MakeJpegHeader(uint8_t* out, int type, int w8, int h8, const uint8_t* lum, const uint8_t* chm,
                       int interval);
