// The clip generators of the export job (gGenArray): raw streams, AVI files,
// framed DRV clips and copies of the store's own files, and what they share:
// the run over a request's normal and event parts, the carried GPS text,
// the GPS track files and readme.txt.
//
// Every generator takes the request and returns 0 when some part was
// generated, -1 when the lists cannot be built or no part ran. Each owns its
// frame buffer and output state for one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "export/export_job.h"
#include "export/export_readers.h"
#include "store/frame_header.h"
#include "ui/gps_text.h"

int EXP_GenRaw(tExpInfo* info);
int EXP_GenAvi(tExpInfo* info);
int EXP_GenDrv(tExpInfo* info);
int EXP_GenDvr(tExpInfo* info);

// One DRV record: the header, the extra block when the header says so and
// one is given, the payload; a voice-alarm export writes only the monitor
// channel's slice of the payload. r (may be null) is checked against its
// channel's data lifetime. 0 or -1.
int EXP_TestWriteNewDBData(tExpInfo* info, int fd, const FrameHeader* h, const FrameExtraBlock* e,
                           const uint8_t* payload, const record_index* r);

// Clip files roll over once they hold this many bytes (tests lower it).
constexpr uint64_t kExpRollOverDefault = 671088640;  // 640 MiB
uint64_t EXP_RollOverBytes();
void EXP_SetRollOverBytes(uint64_t bytes);  // 0 restores the default

// What the export asks of the layers below it; tests replace rows.
struct tExpGenOps {
  // The time text of the on-screen styles (captions kind 1, readme kind 3).
  int (*DVR_GetTimeString)(int kind, char* buf, int size, time_t* t);
  // 0 when the NMEA sentence was parsed into *info.
  int (*GPS_DispatchSentence)(tGPSInfo* info, void* ctx, const char* text, int len);
};
tExpGenOps* EXP_GenOps();
void EXP_ResetGenOps();

// Output kinds of the frame writers.
enum { kExpKindNormal = 1, kExpKindEvent = 2 };

// One frame handed to a format's writer: the frame buffer (record, video at
// 256) and the image file it came from.
struct tExpFrame {
  uint8_t* buf;
  int len;
  int img_fd;
  record_index* rec() const { return reinterpret_cast<record_index*>(buf); }
  uint32_t video() const { return static_cast<uint32_t>(len) - kExpRecordLen; }
  uint8_t* data() const { return buf + kExpRecordLen; }
};

// A format's writer for the shared part run: callbacks on the format's own
// state st.
struct tExpSink {
  // A normal part starts in folder (created); 0, or -1 to skip the part.
  int (*begin_normal)(void* st, tExpInfo* info, const char* folder);
  // An event's pre-alarm (post 0) or post-alarm (post 1) part starts.
  int (*begin_event)(void* st, tExpInfo* info, const char* folder, int n, int post);
  // One frame: 0 written, -1 not.
  int (*frame)(void* st, tExpInfo* info, const tExpFrame& f, const char* folder, int kind, int n);
  // The part ends (after the track files are finished).
  void (*end_part)(void* st, tExpInfo* info, int kind);
  // Whether readme.txt goes into NORMAL and EVENT.
  bool readme_normal, readme_event;
  // Whether the frames feed the GPS track files.
  bool tracks;
};

// The normal part, then the event part of the request with sink: 0 when a
// part ran, else -1. The list files are closed and removed.
int EXP_RunParts(tExpInfo* info, const tExpSink& sink, void* st);

// "dir" joined with "name" (no doubled slash) into out.
void EXP_JoinPath(char* out, size_t cap, const char* dir, const char* name);

// Counts a written record against the size budget; true while within it.
void EXP_SpendBudget(tExpInfo* info, uint64_t bytes);
bool EXP_BudgetLeft(const tExpInfo* info);

// The carried "$GPRMC" text: every frame read notes its sentence; a video
// frame about to be written without one takes the noted one; a written
// video frame clears it.
bool EXP_HasGprmc(const record_index& r);
void EXP_NoteGprmc(tExpInfo* info, const record_index& r);
void EXP_TakeGprmc(tExpInfo* info, record_index* r);
void EXP_GprmcWritten(tExpInfo* info);

// Feeds a frame's GPS sentence to the selected track files in folder.
int EXP_TestGenGpsTrack(tExpInfo* info, const record_index* r, const char* folder);
// Finishes every open track file; descriptors back to -1.
void EXP_FinishGpsTracks(tExpInfo* info);
// "%s/readme.txt" in folder; kind 1 normal, 2 event. 0 or -1.
int EXP_TestGenReadme(const char* folder, const tExpInfo* info, int kind);
// Makes a folder with its parents: 0 or -1.
int EXP_MakeDirs(const char* path);
