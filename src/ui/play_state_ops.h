// Downward calls of the factory test and deterrent states whose arguments
// a test must see: rows whose defaults are the real functions.
#pragma once

#include <cstdint>

struct StateDesc;
struct OptDesc;

struct tUiPlayStateOps {
  // The value step of a held LEFT or RIGHT (the repeat count it is given).
  int (*opt_arg_change)(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta,
                        int repeat);
  // A deterrent clip played or stopped on a channel.
  int (*DVR_PlayDeterrentClip)(int ch, int mode, int clip);
};
tUiPlayStateOps* UI_PlayStateOps();
void UI_ResetPlayStateOps();
