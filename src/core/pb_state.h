// The playback state shared by the command side and the playback thread.
// The command words the thread's waits poll are atomics; the rest changes
// under PbThreadMutex.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "store/frame_desc.h"

struct HX320Hdr;

extern pthread_mutex_t PbThreadMutex;
extern pthread_cond_t PbThreadCond;
extern std::atomic<int32_t> PbStart;
extern std::atomic<int32_t> PbSpeed;   // -6 .. 5
extern std::atomic<int32_t> PbStep;    // 1, -1, 0
extern std::atomic<int32_t> PbActive;  // the state the thread runs now
extern int32_t PbStartTime;            // under PbThreadMutex
extern int32_t PbEvent[6];             // an event list row; word 1 < 0: time playback
extern char PbStateText[16];

// One decoder's playback ring as the host feeds it.
constexpr int kPbMaxDecoders = 32;
struct tPbDecoder {
  HX320Hdr* hdr;
  int slots;
  uint8_t* base;
  uint32_t size;
  uint32_t wpos;  // host write position
};
extern tPbDecoder PbDec[kPbMaxDecoders];
extern int PbDecCount;   // decoders with a ring
extern int PbDspDecCount;  // decoders below this are DSP decoders, the rest AH844 chips
// The decoder of a channel.
int PB_ChannelDecoder(int ch);
// Binds the decoders to the reserved DRAM's playback rings.
void PB_BindDecoders();

// Waits for room for size bytes at decoder d's write position (moved to the
// buffer's start on a wrap); null when there is none.
uint8_t* PB_DecoderWaitBuffer(int d, uint32_t size);
// Decoders of the channels in mask, one bit each.
uint32_t PB_DecoderMask(uint32_t ch_mask);

// The last played frame.
void PB_SetLastFrame(const sram_struct* d);
void PB_ClearLastFrame();

// Play text and icon on the current monitor.
void PB_PlayText(const char* text, int icon);
// Forgets every command state (tests).
void PB_ResetState();

// The IP-camera ring ipcam_get_live reads (the reserved DRAM's by default).
void PB_SetLiveRing(HX320Hdr* hdr, int count, uint8_t* buf);
// The IP-camera slot being copied to a decoder, -1 when none; the IP-camera
// record thread keeps that slot.
int DVR_PbLiveReadingSlot();
// IPcamLiveIdx: the next IP-camera slot to show, -1 stopped.
int PB_LiveIndex();
void PB_LiveStart();

// Per-channel playback picture sizes, set from the record size at start and
// from every played frame.
extern uint16_t PbPicW[32], PbPicH[32];
void PB_InitPicSizes();
// An analog frame starting with a NAL the AH844 decoders do not know gets
// its first (byte 38) bytes from byte 32 blanked, never past the frame's
// video bytes. 1 when it blanked.
int PB_BlankUnknownNal(uint8_t* video, uint32_t vsz);
// What a slot's record time depends on besides the unit.
struct tPbTimeCase {
  uint32_t frame_time;    // 0 when the frame has none
  uint32_t channel;
  bool live;              // IP live or the audio alarm
  bool off_time_decoder;  // not the decoder the shown time comes from, in a
                          // normal pass or a multi-window layout
};
// The slot's rec_time. File playback moves *pb_time along; *dst_word gets 1
// inside the daylight-saving period, 2 outside, and stays when it is off.
uint32_t PB_SlotRecTime(const tPbTimeCase& c, int32_t* pb_time, uint32_t* dst_word);
// Decode flags of a speed (0 normal).
uint32_t PB_SpeedFlags(int speed);
// The frame-type mask of a read at normal speed, by model and layout: 6 (key
// and other pictures) or 2 (key frames) where the decoders would not keep
// up, else the unit's channel mask. windows: monitor 0's layout; rate: the
// frame rate of the channel read last.
uint32_t PB_NormalReadMode(int windows, uint32_t rate);
