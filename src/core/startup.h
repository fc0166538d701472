// The start-up from the process set-up to the configuration load: identity,
// platform, boot reason and the stored settings, in the order the later
// start-up relies on.
#pragma once

enum { DVR_START_CONTINUE = 0, DVR_START_EXIT = 1 };

// Runs after the options were parsed; rest is the index of the first
// non-option argument. DVR_START_EXIT asks main to end with *status.
int DVR_StartupPlatform(int argc, char** argv, int rest, int* status);

struct StateDesc;
struct tChipScan;

// The first step: the daylight-saving cache cleared (the first frames must
// not use a period cached before the rules were loaded), the firmware
// version read into the descriptor and kept as the unit's note (the
// program's version text when the parts cannot be joined).
void DVR_StartupFirmwareNote(StateDesc* sd);

// The board's part of the start-up, also for tools that bring the record
// road up in process. The channels the decoders found (a network-only unit
// keeps its IP count).
int DVR_DetectChannels(StateDesc* sd);
// A forced count, the FPGA's facts, the chips and the units (kinds: one
// entry per DSP board).
void DVR_DescribeBoard(StateDesc* sd, tChipScan* scan, int* kinds);
// Both, then the channel counts and masks; the board device is opened when
// it is not. 0, or -1 for a board the unit cannot run on (the counts and
// masks are set all the same, for measurements on larger stand-in boards).
int DVR_DescribeUnit(StateDesc* sd);
// The corrections of the loaded settings by model and brand: IP-camera
// count, POS, output and record-mode bits, monitors and the first user.
void DVR_CorrectConfig(StateDesc* sd);
