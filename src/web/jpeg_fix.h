// Repairs of JPEG pictures from particular encoders before a browser gets
// them: the SPI encoders pad every restart marker with 0xFF fill bytes on a
// 4-byte grid, and the 8-channel chips' 576-line pictures are two fields
// that a viewer must show at half the height.
//
// Both take a picture of len bytes at in and write at most len bytes to out
// (out and in do not overlap); both return the output length. A picture
// they cannot walk safely (truncated, no SOF0 height to divide by) comes
// back unchanged.
#pragma once

#include <cstdint>

// Drops the fill bytes in front of the SOS marker and of each RSTn marker.
int spi_jpeg_fix(uint8_t* out, const uint8_t* in, int len);
// Halves the SOF0 height of pictures 480 lines or taller.
int jpeg_sof0_half_height(uint8_t* out, const uint8_t* in, int len);
