// The factory loop test: every frame the encoders put into the record ring
// goes straight to a playback decoder, so the fitter sees each camera input
// come back on the monitor without disks or record threads. The call-monitor
// output cycles through the channels meanwhile.
#pragma once

struct StateDesc;
struct tRecThreadArg;

// Thread body; arg is a tRecThreadArg describing the ring to read. Returns
// once the exit flag is set.
void* TestModeThread(void* arg);

// Describes the analog record ring (the IP-camera ring on a unit without
// analog inputs) for all channels and starts TestModeThread. 0, or -1 when
// the thread did not start or already runs.
int DVR_CreateTestModeThread(StateDesc* sd);
// Joins the thread once it has seen the exit flag; 0, or -1 when it did not run.
int DVR_JoinTestModeThread();
