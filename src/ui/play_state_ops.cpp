/*
 * Holds one writable table of calls that callers may alter in place; the reset copies the real
 * functions back.
 */
#include "ui/play_state_ops.h"

#include "core/audio_path.h"
#include "ui/value_change.h"

namespace {

constexpr tUiPlayStateOps kOps = {
    .opt_arg_change = opt_arg_change,
    .DVR_PlayDeterrentClip = DVR_PlayDeterrentClip,
};
tUiPlayStateOps g_ops = kOps;

}  // namespace

tUiPlayStateOps* UI_PlayStateOps() { return &g_ops; }
void UI_ResetPlayStateOps() { g_ops = kOps; }
