// The reserved DRAM map: the region of physical memory the kernel keeps for
// the encoders, mapped through "/dev/mem" and divided into the frame rings,
// the playback buffers, the audio-alarm ring and the ring control block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/dsp_mem_map.h"
#include "common/byte_order.h"
#include "core/ring_slot.h"

struct StateDesc;

// Main board device request: {physical address, size} as two big-endian words.
constexpr unsigned long kReqReservedDram = 0x80084404UL;

constexpr uint32_t kMB = 1024 * 1024;
constexpr uint32_t kDramRecHdrTotal = 16104;
constexpr uint32_t kDramPbHdrOff = kDramRecHdrTotal * 256;  // 0x3EE800
constexpr uint32_t kDramPbSlotsPerUnit = 10;
constexpr uint32_t kDramAaBufSize = 16384;
constexpr int kMaxPbUnits = 32;
static_assert(kDramPbHdrOff == 0x3EE800);

enum {
  kDramOk = 0,
  kDramNoMem = -1,         // "/dev/mem" cannot be opened: main returns -1 at once
  kDramNotEnough = -2,     // region too small for its layout
  kDramSysNotEnough = -3,  // region placed too low
  kDramMapFailed = -4,     // mmap of the region failed
  kDramNoInfo = -5,        // the board did not answer the region request
  kDramDspMapFailed = -8,  // a DSP board's memory map could not be allocated
};

// Areas as offsets from the mapped base.
struct tDramLayout {
  uint32_t size;
  int32_t units;
  int32_t rec_hdr_cnt, ipcam_hdr_cnt;
  uint32_t rec_hdr_off, ipcam_hdr_off, pb_hdr_off, aa_hdr_off, rcb_off;
  uint32_t rec_buf_off, rec_buf_size;
  uint32_t ipcam_buf_off, ipcam_buf_size;
  uint32_t pb_buf_off, pb_buf_size;  // all units together
  uint32_t aa_buf_off;
};

// Computes the layout of a region of size bytes for units playback units and
// k IP-camera channels of total_chnr. -1 when any area would not fit: no
// record buffer left, an area past the region or headers past B + 4 MB.
int DVR_ComputeDramLayout(uint32_t size, int units, int k, int total_chnr, tDramLayout* out);

// Per-unit playback header and buffer addresses.
struct tPbCtrl {
  HX320Hdr* hdr[kMaxPbUnits];
  uint8_t* buf[kMaxPbUnits];
};

struct tReservedDram {
  uint8_t* base;  // B
  uint32_t phys;  // P
  tDramLayout lay;
  tPbCtrl pb;
  int dsp_boards;
  tDspMemMap* dsp_map[4];
};

// Asks the board device (fd) for the region, maps it, zeroes it, carves it
// and publishes the ring bases in the descriptor; builds a memory map for
// each of dsp_boards DSP boards. 0 or one of the kDram* codes.
int ReservedDramMap(int board_fd, StateDesc* sd, int dsp_boards);
const tReservedDram* DVR_GetReservedDram();
// Unmaps the region and frees the maps (tests and the shutdown).
void DVR_ReleaseReservedDram();

// The memory map announced to DSP board `board` (its playback unit).
void DVR_BuildDspMemMap(const tReservedDram* m, int board, tDspMemMap* out);

// The two record threads' parameter records, built just before they start.
void DVR_BuildRecThreadArgs(const StateDesc* sd, tRecThreadArg* analog, tRecThreadArg* ipcam);
