// The DSP boards' channel set-up template and the record layout bits of the
// record-mode word, chosen by model and chip count right after the stored
// configuration passed its version check.
#pragma once

struct StateDesc;

void DVR_SetChannelTemplate(StateDesc* sd);
