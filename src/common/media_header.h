// Picture size and frame rate from JPEG and MPEG-4 part 2 stream headers.
// Each reads only the len bytes it is given.
#pragma once

#include <cstddef>

// seg starts at the marker code after the 0xFF of SOF0; 0 when a 3-component
// frame has a size, else -1.
int COM_ParseJpegSOF(const unsigned char* seg, int* width, int* height, size_t len);
// vol starts after the VOL start code; fps_x100 is written only for a fixed
// VOP rate. 0, or -1.
int COM_ProcMPEG4VOL(const unsigned char* vol, int* width, int* height, int* fps_x100,
                     size_t len);
