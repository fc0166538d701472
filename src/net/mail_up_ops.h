// What the mail sender asks of the modules above it; their owners fill the
// rows when the program starts.
#pragma once

#include <cstdint>
#include <ctime>

// The clip of an alarm mail: AVI of the normal recordings of the channels
// in sChannel (bit n: channel n + 1) from sTime to eTime. The export fills
// OutDir with the board path of the work folder it wrote.
struct tMailClip {
  int32_t sTime;
  int32_t eTime;
  int32_t TzOffset;  // seconds the unit's zone adds to UTC
  uint32_t sChannel;
  uint32_t Width;
  uint32_t Height;
  char NormalList[16];  // list file names made by the caller ("" none)
  char EventList[16];
  char OutDir[256];
};

struct tMailUpOps {
  // Generates the clip into a work folder of its own, in the caller's
  // thread: 0, or -1 (no clip).
  int (*EXP_GenDirect)(tMailClip* clip);
  // 1 while the menus speak Chinese: the channels are then named "Ch%d".
  int (*DVR_IsLangChinese)();
  // The displayed local time of *t in buf (the user interface's kinds).
  int (*DVR_GetTimeString)(int kind, char* buf, int size, time_t* t);
  // The recording picture size: 0, or -1 before the configuration loads.
  int (*DVR_GetRecResolution)(uint32_t* height, uint32_t* width);
};
tMailUpOps* MAIL_UpOps();
void MAIL_ResetUpOps();
