// The start-up from the process set-up to the configuration load: identity,
// platform, boot reason and the stored settings, in the order the later
// start-up relies on.
#pragma once

enum { DVR_START_CONTINUE = 0, DVR_START_EXIT = 1 };

// Runs after the options were parsed; rest is the index of the first
// non-option argument. DVR_START_EXIT asks main to end with *status.
int DVR_StartupPlatform(int argc, char** argv, int rest, int* status);
