// A stand-in encoder unit (one DSP board or one AH8xx chip): a thread that
// replays each served channel's pre-encoded group of pictures into the
// record ring with fresh time stamps and running serials.
//
// Contract:
// - Units naming the same ring share one write position: slots are filled
//   in ring order, only when their sema is 0, and data never lands between
//   the consumer's read position (control block words 0 and 6) and the
//   write position; a frame that does not fit before the buffer's end goes
//   to offset 0.
// - Turning a unit on while no unit of its ring runs restarts the ring at
//   slot 0, offset 0, and the serials at 0 (where the record thread
//   restarts). Turning it off returns once no frame of it is being written.
// - Real-time pace: frames fall due at 1/rate per channel; a due frame
//   without room is dropped and counted. Free run: as fast as the ring
//   allows, the stamps still advancing by 1/rate per frame.
// - Hold keeps the unit on but writes nothing (a stalled board).
// - Lead: the first frame ever written into a ring carries a stamp lead_s
//   seconds before its time, as from an encoder that began before it was
//   asked; every later frame, of any unit, carries its own time.
// - A key picture starts each second of a channel's pictures (rate pictures,
//   at most 30): at 1 frame a second every picture is a key picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/standin_codec.h"

struct SimRing {
  uint32_t hdr_phys = 0;  // first slot
  uint32_t count = 0;     // slots
  uint32_t buf_phys = 0;
  uint32_t buf_size = 0;
  uint32_t rcb_phys = 0;  // control block with the read position; 0: none
};

struct SimEncConfig {
  SimRing ring;
  std::vector<int> channels;  // served channels
  uint8_t rate[2][16] = {};   // frames per second per stream and channel; 0: stream 1 off
  int default_rate = 30;      // stream 0 of a channel without a rate
  uint32_t chip_id = 0;
  SimCodec codec = kSimH264;
  int width = 352, height = 240;
  int64_t bit_rate = kSimDefaultBitRate;  // bits per second of every video stream
  int audio_channels = 0;  // 1,024 bytes of silence per channel, 4 frames a second; 0: no audio
  bool real_time = true;
  int lead_s = 0;  // seconds the first frame of a ring is stamped early
};

// The board settings every unit shares: "board.vstd" (ntsc, pal),
// "enc.size" (cif, d1, half or WxH), "enc.codec" (h264, mpeg4, mjpeg),
// "enc.pace" (realtime, free), "enc.audio" (0: no audio frames),
// "enc.bitrate" (bits per second of each channel's video), "enc.lead"
// (seconds the first frame of a ring is stamped early; 0).
void SIM_EncoderSettings(SimEncConfig* c);

struct SimEncoder;
SimEncoder* SIM_EncoderCreate(const std::string& name);
// Stops and joins the thread.
void SIM_EncoderDestroy(SimEncoder* e);
void SIM_EncoderConfigure(SimEncoder* e, const SimEncConfig& cfg);
void SIM_EncoderSetOn(SimEncoder* e, bool on);
void SIM_EncoderHold(SimEncoder* e, bool on);

struct SimEncCounters {
  uint64_t video = 0, audio = 0, dropped = 0, full = 0;  // full: waits for room in free run
  uint32_t stretch = 0;  // free slots a wait for room asks for before it ends, less one
  bool on = false, held = false;
};
SimEncCounters SIM_EncoderCounters(SimEncoder* e);
