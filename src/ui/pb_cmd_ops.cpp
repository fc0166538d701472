/*
 * Holds the replaceable playback command row; a reset copies the constant default back.
 */
#include "ui/pb_cmd_ops.h"

#include "core/playback.h"

namespace {

constexpr tUiPbCmdOps kPbCmdOps = {.Playback_IssueCommand = Playback_IssueCommand};
tUiPbCmdOps g_ops = kPbCmdOps;

}  // namespace

tUiPbCmdOps* UI_PbCmdOps() { return &g_ops; }
void UI_ResetPbCmdOps() { g_ops = kPbCmdOps; }
