// A stand-in decoder unit (a DSP board's decoder or an AH844 decoder chip):
// a thread that consumes its playback slots in slot order. A video slot in
// state 3 is decoded with libavcodec (its picture follows the 32-byte stream
// header; pictures and errors are counted, and each channel's serials `sn`
// are checked to follow one another), a sound slot (dt 3) is counted, 1 and
// a slot without video bytes are skipped; each then goes back to 0. A DSP decoder d also publishes, in the ring control block, the
// offset past the frame's data (word 10d + 1), its rec_time (word 80 + 8d)
// and its TS (words 84 + 8d, 85 + 8d), and names itself in byte 588 (the
// high byte of word 147) as the decoder whose time the host shows.
#pragma once

#include <cstdint>

struct SimDecRing {
  uint32_t hdr_phys = 0;
  uint32_t count = 0;
  uint32_t buf_phys = 0;
  uint32_t buf_size = 0;
  uint32_t rcb_phys = 0;  // 0: no control block words (AH844)
  int index = 0;          // decoder number d in the control block
};

enum SimDecMode { kDecStop = 0, kDecPause = 1, kDecRun = 2 };

struct SimDecUnit;
SimDecUnit* SIM_DecUnitCreate();
// Stops and joins the thread.
void SIM_DecUnitDestroy(SimDecUnit* u);
void SIM_DecUnitConfigure(SimDecUnit* u, const SimDecRing& ring);
void SIM_DecUnitSetMode(SimDecUnit* u, SimDecMode mode);
// Back to slot 0.
void SIM_DecUnitRestart(SimDecUnit* u);
// The slot is free (sema 0).
bool SIM_DecUnitSlotFree(SimDecUnit* u, int slot);
// Some slot is free for the next frame.
bool SIM_DecUnitHasRoom(SimDecUnit* u);
// Waits up to ms (clock seam) for the slot to be free.
bool SIM_DecUnitWaitSlotFree(SimDecUnit* u, int slot, int ms);
// Waits up to ms (clock seam) for a free slot while no slot waiting to be
// decoded holds bytes in [pos, pos + size) of the buffer.
bool SIM_DecUnitWaitRoom(SimDecUnit* u, uint32_t pos, uint32_t size, int ms);
// The data buffer's size, 0 before the unit is configured.
uint32_t SIM_DecUnitBufferSize(SimDecUnit* u);

struct SimDecCounters {
  uint64_t frames = 0, skipped = 0, pictures = 0, errors = 0;
  uint32_t pos = 0;
  uint64_t audio = 0;   // sound slots
  uint64_t breaks = 0;  // video slots whose sn does not follow the channel's last
  uint32_t channels = 0;  // channels whose pictures were decoded
};
SimDecCounters SIM_DecUnitCounters(SimDecUnit* u);
