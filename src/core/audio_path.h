// Sound the unit plays through the DSP boards' audio output besides live and
// playback audio: deterrent and audio-alarm clips per channel, and remote
// (two-way) audio from a web client, mixed and fed by AudioPbThread through
// the audio-alarm slot.
#pragma once

#include <atomic>
#include <cstdint>

struct HX320Hdr;
struct StateDesc;

constexpr int kAudioBlock = 1024;
constexpr int kAudioMixChannels = 16;  // the mix and the alarm buffer hold 16 blocks
constexpr int kAudioMix = kAudioBlock * kAudioMixChannels;

// mode 0 stop, 1 event (loops), 2 manual (once); clip for manual play: 0 the
// channel's configured clip, 99 the audio-alarm clip, n deterrent clip n.
// Channel equal to the channel count stops every channel. Always 0.
int DVR_PlayDeterrentClip(int ch, int mode, int clip);
int DVR_SetDeterrentMode(int on);
int DVR_GetDeterrentMode();
int DVR_CloseDeterrentClips();
int DVR_IsAudioAlarmEnabled(int ch);
int DVR_EventClipBlocked(const StateDesc* sd);

int set_remote_audio_sts(int on);
// The two-way audio module's hooks: a talk client came, or went.
void DVR_RemoteAudioOn();
void DVR_RemoteAudioOff();
int DVR_GetRemoteAudioState();
// 0 queued; -1 when remote audio is off, four blocks wait or pos > 15.
int DVR_TwoWayAudioPut(int pos, const uint8_t* block);
// 16384 when a block was taken into out (16384 bytes), else 0.
int DVR_TwoWayAudioGet(uint8_t* out);

// The deterrent state event detection sets, and the DSP boards whose audio
// output plays the feed (bit per board).
extern std::atomic<uint8_t> DeterrentState;
extern std::atomic<uint32_t> AudioOutMask;

// Feeds every 115 ms while something plays; otherwise waits for
// AUDIO_Wake, writing the share block's time once a second.
void* AudioPbThread(void*);
// Wakes the thread: the deterrent state, manual mode or remote audio began.
void AUDIO_Wake();
// Ends AudioPbThread without the program's exit (tests).
void AUDIO_StopThread();
// The audio-alarm slot and buffer (the reserved DRAM's by default).
void AUDIO_SetAlarmSlot(HX320Hdr* slot, uint8_t* buf);
// Back to no clips, no queue, mode off (tests).
void AUDIO_Reset();
// A channel's clip state: mode, clip number, whether a file is open.
struct tClipState {
  int mode, clip;
  bool open;
};
tClipState AUDIO_ClipState(int ch);
