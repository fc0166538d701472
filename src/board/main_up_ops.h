// What the platform layer and the main board wrappers ask of the layers
// above them: the playback road's and the web-playback slots' time words,
// the record thread's event-recording switch, the key-map pacing rule and
// the front end's special commands. Each row does nothing until its owner
// fills it (the core at install); tests install recorders and reset.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

struct tMainUpOps {
  // Forgets the playback thread's last played frame (its time word).
  void (*PB_ClearLastFrame)();
  int (*DVR_GetWebPbSlotNum)();
  // Clears a web-playback slot's last-frame time and its daylight-saving
  // year, so the slot works its period out again.
  void (*WebPb_ClearTimeWords)(int slot);
  // The switch the record thread reads: 0 stops event recording.
  void (*EventRecEnable)(uint32_t on);
  // 1 with the time still to wait in *interval while less than *interval
  // has passed from last to now; else 0 or -1, interval unchanged.
  int (*Keyboard_IntervalRemain)(const timeval* now, const timeval* last, timespec* interval);
  // A front-end command to monitor mon.
  int (*GUI_SendSpecialCmd)(int mon, uint32_t cmd, uint32_t arg);
  // Live layouts drop what the decoders still show.
  int (*DVR_PbResyncDisplay)();
};

tMainUpOps* MAIN_UpOps();
void MAIN_ResetUpOps();
