// The stand-in encoders' and decoders' codec work, done with libavcodec:
// one group of pictures per channel and codec, encoded once from a test
// picture that shows the channel number and the time, and a decoder that
// counts pictures and errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum SimCodec { kSimH264 = 0, kSimMpeg4 = 1, kSimMjpeg = 2 };

// Codec from a name ("h264", "mpeg4", "mjpeg"); H.264 for anything else.
SimCodec SIM_CodecByName(const std::string& name);

struct SimFrame {
  std::vector<uint8_t> data;
  bool key;
};

// Encodes `frames` pictures of w x h for channel ch, the time stamp text
// from `start` seconds. Key frames carry their parameter sets (SPS and PPS
// before every IDR; MPEG-4 "00 00 01 B0"; JPEG "FF D8"), at bit_rate bits
// per second at 30 pictures a second. 0, or -1.
constexpr int64_t kSimDefaultBitRate = 400000;
int SIM_EncodeGop(SimCodec codec, int w, int h, int ch, long start, int frames, std::vector<SimFrame>* out,
                  int64_t bit_rate = kSimDefaultBitRate);

// A decoder of one codec: feed frames, count pictures and errors.
struct SimDecoder;
SimDecoder* SIM_DecoderOpen(SimCodec codec);
// Decodes one frame; the number of pictures it gave, or -1 on an error.
int SIM_DecoderFeed(SimDecoder* d, const uint8_t* data, size_t len);
void SIM_DecoderClose(SimDecoder* d);
