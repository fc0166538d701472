// Least forms of the board services (record_writer_standin.h). Weak, so the
// owners' definitions win once they land.
#include "store/record_writer_standin.h"

#include <cstring>
#include <mutex>

#define WEAK __attribute__((weak))

// --- Board support double ---------------------------------------------------
namespace {
std::mutex g_sv_mu;
int g_board_rev;
struct SmartVal {
  uint32_t kind;
  bool pending;
  uint8_t block[224];
};
SmartVal g_sv[32];

// A well-formed block of each kind: start code or marker, identifier,
// "Smart.Val", then hexadecimal motion data.
void build_block(SmartVal& s, uint32_t kind) {
  memset(s.block, 0, sizeof s.block);
  uint8_t* b = s.block;
  if (kind == 0xF0) {
    const uint8_t head[] = {0, 0, 0, 1, 0x06, 0x05, 216};
    memcpy(b, head, sizeof head);
    memset(b + 7, 0xAA, 16);
  } else if (kind == 0xE0) {
    const uint8_t head[] = {0, 0, 1, 0xB2};
    memcpy(b, head, sizeof head);
  } else {
    const uint8_t head[] = {0xFF, 0xFE, 0x00, 0xDE};
    memcpy(b, head, sizeof head);
  }
  memcpy(b + 23, "Smart.Val", 9);
  for (int i = 32; i < 224; ++i) b[i] = "0123456789ABCDEF"[i & 15];
  if (kind == 0xF0) b[223] = 0x80;  // SEI payload ends one byte early: RBSP stop bit
}
}  // namespace

void STORE_DoubleSetBoardRev(int rev) { g_board_rev = rev; }
void STORE_DoubleSetSmartValPending(int channel, uint32_t kind) {
  if (channel < 0 || channel >= 32) return;
  std::lock_guard<std::mutex> lk(g_sv_mu);
  g_sv[channel].kind = kind;
  g_sv[channel].pending = kind != 0;
  if (kind) build_block(g_sv[channel], kind);
}

WEAK int fpga_get_board_rev() { return g_board_rev; }

WEAK uint8_t* DVR_GetSmartValBlock(int channel, uint32_t kind, uint32_t* len) {
  if (channel < 0 || channel >= 32) return nullptr;
  std::lock_guard<std::mutex> lk(g_sv_mu);
  SmartVal& s = g_sv[channel];
  if (!s.pending || s.kind != kind) return nullptr;
  s.pending = false;
  if (len) *len = sizeof s.block;
  return s.block;
}
