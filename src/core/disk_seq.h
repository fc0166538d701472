// Stopping and giving back the disks around a change of the recording
// storage: the stop and start routines every disk user waits on, and the
// two halves of the bracket the callers put around mounting, unmounting or
// formatting.
#pragma once

#include <pthread.h>

#include <cstdint>

// 0 locked; -1 when still busy after timeout_ms (tried every 20 ms).
int DVR_MutexLockTimeout(pthread_mutex_t* m, int timeout_ms);

// Marks the disks stopped and waits up to 20 s for their users to let go.
// 0, or -1 (the disks are usable again then).
int HdStopRoutine(int swap);
int HdStartRoutine(int swap);

// Kinds: stop 0 add (closed by start 2), 1 remove (start 3), 4 NAS check
// (start 3 or 2), 5 failing disk (start 6). Both return as documented in
// the issue: the stop routine's result for every kind.
int DVR_HdStopSequence(int kind, uint32_t log_value);
int DVR_HdStartSequence(int kind);
