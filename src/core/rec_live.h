// The live copies the record thread makes of each frame: web viewers,
// remote-playback wake-ups, multicast groups, snapshots and the audio check.
// All run on the record thread, one instance at a time per ring.
#pragma once

#include <atomic>
#include <cstdint>

struct HX320Hdr;
struct tRecThreadArg;

// Channels whose audio is recorded (the record settings publish it); with
// the IP-camera mask it picks the audio blocks viewers hear.
extern std::atomic<uint32_t> RecAudioChMask;

// Thread start: the multicast senders of the instance's channels (brand 12).
void REC_LiveStart(const tRecThreadArg* a);
// A secondary-stream frame: stream header, snapshot, web copy.
void REC_LiveSecondary(const tRecThreadArg* a, HX320Hdr* s);
// A record-stream video frame of the instance: web and multicast copies.
void REC_LiveVideo(const tRecThreadArg* a, HX320Hdr* s);
// An audio frame (asz already set): web copy, playback wake-ups, multicast.
void REC_LiveAudio(const tRecThreadArg* a, HX320Hdr* s);
// The 10-s check of record time: session watchdog and the "AUD_NG" warning.
void REC_LiveCheck(const tRecThreadArg* a);
// Builds the 32-byte web header of an audio frame into out.
void REC_AudioHeader(uint8_t* out, const HX320Hdr* s, const uint8_t* audio);
// Forgets the per-instance counters and the warning (tests).
void REC_LiveReset();
// 1 while "AUD_NG" is shown.
int REC_AudioNgShown();
