// The record status line of live view: how the unit records and how full
// its disks are, on the grid and in the front end's status indicators.
#pragma once

struct StateDesc;

// What OsdShowRecStatus answers.
enum : int {
  kRecStatusRecording = 0,
  kRecStatusWaiting = 1,  // event only, standby
  kRecStatusNone = 2,
};

// Composes the line and shows it on every enabled main monitor (0-5, up to
// the first one off) that is in live view.
int OsdShowRecStatus();
// Applies the current monitor's layout again after a serial keyboard
// changed it; in playback (or frozen) the play state is redrawn. 0.
int RS485Cmd_to_RedrawDisp(StateDesc* sd);

// What the line reads below the interface, behind a table so that tests
// set the disks and the schedule; the rows default to the real functions.
struct tRecStatusOps {
  int (*get_hd_quantity)();
  int (*DVR_IsDefaultRecSched)(StateDesc* sd);  // -1 for the factory schedule
};
tRecStatusOps* UI_RecStatusOps();
void UI_ResetRecStatusOps();
