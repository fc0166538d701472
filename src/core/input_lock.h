// The user-input lock: one key handler at a time, whether the key comes
// from the front panel, the GUI link, the command thread or event
// detection's synthetic keys.
#pragma once

#include <pthread.h>

// Takes the lock, waiting when another holds it; 0 once held, with tag
// recorded as the holder.
int DVR_LockUserInput(const char* tag);
// The unlock's result.
int DVR_UnlockUserInput(const char* tag = nullptr);
// The current holder's tag ("" when none was recorded); copies at most cap bytes.
void DVR_UserInputHolder(char* out, int cap);
// The lock's mutex itself, for the front end's key hand-shake, which waits
// on a condition with it.
pthread_mutex_t* DVR_UserInputMutex();
