/*
 * Holds the replaceable call row for dome commands, starting with one that does nothing.
 */
#include "ui/dome_ops.h"

namespace {

int no_dome(const tDomeCall*) { return 0; }
constexpr tUiDomeOps kDomeOps = {.Dome_Decipher = no_dome};
tUiDomeOps g_ops = kDomeOps;

}  // namespace

tUiDomeOps* UI_DomeOps() { return &g_ops; }
void UI_ResetDomeOps() { g_ops = kDomeOps; }
