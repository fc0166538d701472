// Command-line options of the recorder.
#pragma once

#include "common/state/state_desc.h"

constexpr const char* kPlatformWord = "hx930";

enum { DVR_OPT_CONTINUE = 0, DVR_OPT_EXIT = 1 };

// Parses the options into the descriptor. Returns DVR_OPT_EXIT after
// "--version" (the caller exits with status 0), else DVR_OPT_CONTINUE; the
// index of the first non-option argument (the brand id) goes to *rest.
int DVR_ParseOptions(int argc, char** argv, StateDesc* sd, int* rest);
const char* DVR_VersionText();
