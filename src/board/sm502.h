// The SM502 display controller through its driver "/dev/sm502": register
// access and the picture settings built on it (position, colour bar,
// resolution, frequency, high-resolution and GUI modes). The descriptor is
// kept in the board record; every call without it does nothing.
#pragma once

#include <cstdint>

struct StateDesc;
struct MonDesc;
struct tBoardRec;

// Opens "/dev/sm502" read-write into the board record; the descriptor or -1.
int DVR_OpenSm502(tBoardRec* br);
void DVR_CloseSm502(tBoardRec* br);

// -1 logs "smfd not valid" and fails; any other negative descriptor is left
// untouched and gives 0.
int SmWrite32(int fd, uint32_t reg, uint32_t value);
uint32_t SmRead32(int fd, uint32_t reg);  // the value, or (uint32_t)-1

// Moves monitor mon's picture by (dx, dy) from the board's base offsets;
// the value read back from the position register, 0 without SM502.
uint32_t DVR_SetMainScrCenter(int dx, int dy, int mon);
int DVR_SetMainPosition(int x, int y, int mon);
int DVR_SetMainPosition2(int x, int y, int mon);
// While the front end owns the monitor, its answer; else the request's result.
int DVR_SetColorBar(int mon, int on);
int DVR_SmIoctl21(int mon, int a, int b, int c);
int DVR_SetMainResolution(int mon, int ignored, int width, int height);
int DVR_SetMainFreq(int mon, long hertz);
int DVR_SetMainHighResMode(int on);
int DVR_SetMainGuiMode(int mode);

// x2 zoom of the monitor's main channel at no offset.
int DVR_ZoomDispCentre(StateDesc* sd, MonDesc* mon);
