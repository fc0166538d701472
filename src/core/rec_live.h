// The live copies the record thread makes of a frame: web viewers,
// multicast groups, snapshots and the audio checks.
#pragma once

struct HX320Hdr;
struct tRecThreadArg;

// kind 0 record-stream video, 1 audio, 2 secondary stream, 3 the 10-s check.
void rec_live_copy(const tRecThreadArg* arg, HX320Hdr* slot, int kind);
