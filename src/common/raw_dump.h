// Diagnostic dumps a developer switches in: the raw encoder or decoder
// stream of each channel into files on a disk, and the audio frames of one
// fixed time window into the audio-alarm clip.
//
// Contract:
// - save_raw_video: kind 0 encoder, 1 decoder; channels 0-31. Frames go to
//   "<folder>/raw_enc" or "raw_dec" as "<time>-<ch>.raw" (frames back to
//   back) and ".siz" (each frame's length, 4 bytes big-endian). A null
//   folder closes the channel's pair; the restart flag starts a new pair
//   once the open one holds 300 frames. A new pair needs a volume of at
//   least 10,240 MB, and every other new pair first prunes the oldest pairs
//   until 2,048 MB are free, never touching the newest 32 entries. 0, or -1.
// - save_raw_audio: frames of 10 February 2007, 15:34:30 to before 15:34:34
//   local time, go to "/aud_alarm.adpcm"; the first frame after the window
//   closes it. 0.
#pragma once

#include <cstdint>
#include <ctime>

constexpr int kRawDumpChannels = 32;
constexpr int kRawPairFrames = 300;
constexpr uint64_t kRawMinVolumeMb = 10240;
constexpr uint64_t kRawFreeFloorMb = 2048;
constexpr int kRawKeepNewest = 32;

int save_raw_video(const char* folder, int kind, int channel, const void* data, int len,
                   int restart);
int save_raw_video_close_all(int kind);
int save_raw_audio(time_t frame_time, int len, const void* data);
