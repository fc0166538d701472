// Pending Smart.Val blocks for the writer's tests, put in place of the
// board's through the writer's board row: one well-formed block per channel,
// handed out once, as the board would.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>

#include "store/record_splice.h"

namespace storetest {

class SmartValDouble {
 public:
  static constexpr uint32_t kBlockSize = 224;

  // Installs the double with nothing pending.
  static void Install() {
    for (int c = 0; c < 32; ++c) SetPending(c, 0);
    RW_BoardOps()->DVR_GetSmartValBlock = Take;
  }
  static void Remove() { RW_ResetBoardOps(); }

  // A block of the kind (0xD0, 0xE0, 0xF0) waits for the channel; 0 clears it.
  static void SetPending(int channel, uint32_t kind) {
    if (channel < 0 || channel >= 32) return;
    std::lock_guard<std::mutex> lk(mu());
    Slot& s = slots()[channel];
    s.kind = kind;
    s.pending = kind != 0;
    if (kind) Build(s, kind);
  }

 private:
  struct Slot {
    uint32_t kind;
    bool pending;
    uint8_t block[kBlockSize];
  };
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static Slot* slots() {
    static Slot s[32];
    return s;
  }

  static uint8_t* Take(int channel, uint32_t kind, uint32_t* len) {
    if (channel < 0 || channel >= 32) return nullptr;
    std::lock_guard<std::mutex> lk(mu());
    Slot& s = slots()[channel];
    if (!s.pending || s.kind != kind) return nullptr;
    s.pending = false;
    if (len) *len = kBlockSize;
    return s.block;
  }

  // A well-formed block of each kind: start code or marker, identifier,
  // "Smart.Val", then hexadecimal motion data.
  static void Build(Slot& s, uint32_t kind) {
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
    for (uint32_t i = 32; i < kBlockSize; ++i) b[i] = "0123456789ABCDEF"[i & 15];
    if (kind == 0xF0) b[kBlockSize - 1] = 0x80;  // SEI payload ends one byte early: RBSP stop bit
  }
};

}  // namespace storetest
