// Local playback: the command road into the playback thread.
#pragma once

// Posts a command to the playback thread of monitor mon and waits up to
// timeout_ms for it to be taken; caller names who asks (for the log).
int Playback_IssueCommand(const char* caller, int cmd, int timeout_ms, int value, const int* event,
                          int mon);
// The playback command state: 6 IP-camera live, 7 audio alarm, 0 idle.
int PbStartState();
