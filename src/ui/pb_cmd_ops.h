// The playback thread's command dispatcher as the playback states call it:
// one row whose default is the real dispatcher, so a test can script what
// the playback thread answers.
#pragma once

struct tUiPbCmdOps {
  int (*Playback_IssueCommand)(const char* caller, int cmd, int timeout_ms, int value, const int* event,
                               int mon);
};
tUiPbCmdOps* UI_PbCmdOps();
void UI_ResetPbCmdOps();
