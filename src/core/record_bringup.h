// Interim start-up of the record road on the stand-in board: the reserved
// DRAM map and rings, the encoders the board settings declare (DSP boards or
// AH8xx chips), the recording store on the board's disks and both record
// threads. The full start-up sequence replaces it.
#pragma once

#include <pthread.h>

// 0 once both record threads run; -1 with the failed step logged (whatever
// was started is stopped again).
int REC_BringUp();
// Stops the threads cooperatively (they close the record files on their way
// out), the encoders and the store, in that order. Safe to call twice.
void REC_BringDown();
// Ends recording only: the threads (closing the record files) and the
// encoders stop; the rings, the boards' decoders and the store stay up for
// playback until REC_BringDown.
void REC_StopRecording();
// The running record thread of an instance (0 "Rec", 1 "RecIPcam"), for
// measurements such as its CPU clock: 0 with *out set, -1 when it does not run.
int REC_RecordThread(int instance, pthread_t* out);

// REC_BringDown's steps one by one, for the program's shutdown, which puts
// them in its own order; each does nothing the second time.
// Joins one record thread (clearing the run flag first); 0, or -1 when it
// did not run.
int REC_JoinRecordThread(int instance);
void REC_StopStore();      // the system configuration saved, the store shut
void REC_CloseEncoders();  // DSP boards or AH8xx chips closed
void REC_ReleaseBoard();   // reserved DRAM released, board device closed
