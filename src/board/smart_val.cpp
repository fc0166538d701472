#include "board/smart_val.h"

#include <cstring>
#include <mutex>

#include "board/fpga.h"
#include "board/fpga_inputs.h"

namespace {

// The writer thread asks, the board event thread fills: one mutex keeps a
// half-written data area out of the stream.
std::mutex g_mu;
tSmartValBlock g_blocks[kSmartValChannels];

constexpr char kTag[] = "Smart.Val";  // 9 bytes at 23, no terminator

void set_up(tSmartValBlock* b, uint32_t kind) {
  memset(b, 0, sizeof(*b));
  b->kind = kind;
  b->data_off = kSmartValDataOff;
  b->total = kSmartValBlockLen;
  uint8_t* s = b->block;
  switch (kind) {
    case kSmartValMpeg4:  // user data start code
      s[0] = 0x00, s[1] = 0x00, s[2] = 0x01, s[3] = 0xB2;
      break;
    case kSmartValH264:
      // SEI, user data unregistered. The size byte says 224 while 217
      // payload bytes follow; recordings and the search depend on it.
      s[0] = 0x00, s[1] = 0x00, s[2] = 0x00, s[3] = 0x01;
      s[4] = 0x06, s[5] = 0x05, s[6] = 0xE0;
      memset(s + 7, 0xAA, 16);
      break;
    case kSmartValJpeg:  // comment segment of 222 bytes
      s[0] = 0xFF, s[1] = 0xFE, s[2] = 0x00, s[3] = 0xDE;
      break;
    default:
      break;
  }
  memcpy(s + 23, kTag, 9);
}

}  // namespace

uint8_t* DVR_GetSmartValBlock(int channel, uint32_t kind, uint32_t* len) {
  if (channel < 0 || channel >= kSmartValChannels) return nullptr;
  std::lock_guard<std::mutex> lk(g_mu);
  tSmartValBlock* b = &g_blocks[channel];
  if (b->kind != kind) {
    set_up(b, kind);
    return nullptr;
  }
  if (!b->data_off || !b->pending) return nullptr;
  b->pending = 0;
  if (len) *len = b->total;
  return b->block;
}

int DVR_FillSmartVal(uint32_t mask) {
  if (fpga_kept_board_rev() < 245) return 0;
  int n = 0;
  for (int ch = 0; ch < kSmartValChannels; ++ch) {
    if (!(mask & (1u << ch))) continue;
    // The reader's text ends with a terminator one past the 192 characters,
    // which would land on the next record; read into a buffer of its own.
    char text[kFpgaChDataTextMax];
    {
      std::lock_guard<std::mutex> lk(g_mu);
      if (!g_blocks[ch].data_off) continue;
    }
    if (fpga_read_ch_data(ch, 1, text) < static_cast<int>(kSmartValDataLen)) continue;
    std::lock_guard<std::mutex> lk(g_mu);
    tSmartValBlock* b = &g_blocks[ch];
    if (!b->data_off) continue;
    memcpy(b->block + b->data_off, text, kSmartValDataLen);
    b->pending = 1;
    ++n;
  }
  return n;
}

bool DVR_SmartValActive() {
  if (fpga_kept_board_rev() < 245) return false;
  std::lock_guard<std::mutex> lk(g_mu);
  for (const tSmartValBlock& b : g_blocks)
    if (b.data_off) return true;
  return false;
}

const tSmartValBlock* DVR_SmartValRec(int ch) {
  if (ch < 0 || ch >= kSmartValChannels) return nullptr;
  return &g_blocks[ch];
}

void DVR_ResetSmartVal() {
  std::lock_guard<std::mutex> lk(g_mu);
  memset(g_blocks, 0, sizeof(g_blocks));
}
