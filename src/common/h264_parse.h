// H.264 (ITU-T H.264, Annex B byte streams) header readers: NAL and SEI
// search, slice kinds and the picture size of a sequence parameter set.
// None reads outside the len bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>

// Offset of the first 00 00 00 01 (with its NAL header byte inside buf), or -1.
int COM_FindH264NAL(const uint8_t* buf, int count, int* nal_type);
// Offset of the start code (00 00 00 01 or 00 00 01) of the first SEI unit
// whose first message lies whole inside buf, with that message's type and
// size; -1 otherwise.
int COM_FindH264SEI(const uint8_t* buf, int count, int* payload_type, int* payload_size);
// hdr follows the NAL header byte. 1 I/SI, 2 P/SP, 3 B, 0 anything else.
int COM_GetH264SliceType(const uint8_t* hdr, size_t len);
// sps follows the NAL header byte (from profile_idc on). Sizes follow the
// cropping window, field coding and chroma format, as a decoder shows them.
// 0; 1 or 2 for a refused order-count field; -1 for a field past len or a
// value out of range. unused is never written.
int COM_ProcH264SPS(const uint8_t* sps, int* width, int* height, int* unused, int* profile,
                    size_t len);
