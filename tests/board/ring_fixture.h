// A small record ring and playback unit in the reserved DRAM, as the
// start-up would place them, and a consumer that takes record-ring frames
// the way the record thread does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/dram_map.h"
#include "core/ring_slot.h"
#include "sim/mem_window.h"
#include "test_util.h"

namespace ringtest {

constexpr uint32_t kRecSlots = 64;
constexpr uint32_t kPbHdrOff = 16 * 1024;  // 10 playback slots, the audio-alarm slot, then the control block
constexpr uint32_t kRcbOff = kPbHdrOff + 10 * 256 + 256;
constexpr uint32_t kPbBufOff = 64 * 1024;
constexpr uint32_t kPbBufSize = 512 * 1024;
constexpr uint32_t kRecBufOff = 1024 * 1024;
constexpr uint32_t kRecBufSize = 2 * 1024 * 1024;

struct Region {
  uint8_t* base = nullptr;
  uint32_t phys = 0;
  void Open() {
    size_t size = 0;
    base = static_cast<uint8_t*>(SIM_ReservedDramMap(&size));
    ASSERT_NE(base, nullptr);
    ASSERT_GE(size, size_t{kRecBufOff + kRecBufSize});
    phys = SIM_ReservedDramPhys();
    memset(base, 0, kRecBufOff + kRecBufSize);
  }
  HX320Hdr* rec() const { return reinterpret_cast<HX320Hdr*>(base); }
  HX320Hdr* pb() const { return reinterpret_cast<HX320Hdr*>(base + kPbHdrOff); }
  RingCtrlBlock* rcb() const { return reinterpret_cast<RingCtrlBlock*>(base + kRcbOff); }
  // The map a DSP board gets: control block, record ring, one playback unit.
  tDspMemMap DspMap() const {
    tDspMemMap m{};
    auto set = [](tDspMapEntry& e, int kind, uint32_t count, uint32_t hdr, uint32_t data, uint32_t size) {
      e.kind = uint8_t(kind);
      e.count = count;
      e.hdr_addr = hdr;
      e.data_addr = data;
      e.data_size = size;
      e.slot_size = 256;
    };
    set(m.e[0], 0, 1, phys + kRcbOff, phys + kRcbOff, 1024);
    set(m.e[1], 1, kRecSlots, phys, phys + kRecBufOff, kRecBufSize);
    for (int k = 2; k < 7; ++k) m.e[k].kind = uint8_t(k);
    set(m.e[4], 4, 10, phys + kPbHdrOff, phys + kPbBufOff, kPbBufSize);
    return m;
  }
  // The eight words an AH8xx chip gets, big-endian.
  std::vector<uint8_t> AhInfo() const {
    uint32_t w[8] = {kRecSlots, 10, phys, phys + kPbHdrOff, phys + kRecBufOff, phys + kPbBufOff, kRecBufSize,
                     kPbBufSize};
    std::vector<uint8_t> out(32);
    for (int i = 0; i < 8; ++i) wr_be32(out.data(), 4 * i, w[i]);
    return out;
  }
};

struct Frame {
  uint32_t slot, dt, st, ch, ftype, serno, sn, chip, w, h, rec_time, voff, vsz, aoff, asz;
  uint64_t ts;
  std::vector<uint8_t> pic;  // video past the 32-byte stream header
};

// Takes frames in slot order: waits for bit 0 of sema, copies the frame,
// reclaims the slot and reports the data end as the read position.
struct Consumer {
  const Region* r;
  uint32_t pos = 0;
  bool move_read = true;

  bool Take(Frame* f) {
    HX320Hdr* h = &r->rec()[pos];
    if (!testutil::WaitUntil([&] { return (SLOT_GetSema(h) & 1) != 0; })) return false;
    uint32_t fw = h->frame;
    *f = Frame{pos, (fw >> 24) & 15, (fw >> 22) & 3, (fw >> 16) & 63, (fw >> 28) & 3, h->serno, h->sn,
               h->chip_id, h->width, h->height, h->rec_time, h->voff, h->vsz, h->aoff, h->asz, h->TS, {}};
    uint32_t end;
    if (f->dt == kDtVideo) {
      const uint8_t* d = r->base + kRecBufOff + f->voff;
      f->pic.assign(d + 32, d + f->vsz);
      end = f->voff + f->vsz;
    } else {
      end = f->aoff + f->asz;
    }
    pthread_mutex_lock(&RingStateMutex);
    SLOT_Reclaim(h);
    pthread_mutex_unlock(&RingStateMutex);
    if (move_read) RCB_SetReadPos(r->rcb(), end);
    pos = (pos + 1) % kRecSlots;
    return true;
  }
  // n video frames of each channel in chs (audio and other channels counted apart).
  bool TakeVideo(const std::vector<uint32_t>& chs, size_t n, std::map<uint32_t, std::vector<Frame>>* out,
                 int* audio) {
    auto done = [&] {
      for (uint32_t c : chs)
        if ((*out)[c].size() < n) return false;
      return true;
    };
    while (!done()) {
      Frame f;
      if (!Take(&f)) return false;
      if (f.dt == kDtAudio) ++*audio;
      else if ((*out)[f.ch].size() < n) (*out)[f.ch].push_back(std::move(f));
    }
    return true;
  }
};

}  // namespace ringtest
