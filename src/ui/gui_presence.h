// The front end's view of the program's readiness.
#pragma once

// True once the program is exiting, the start-up has finished or the record
// thread has recorded a picture.
bool DVR_SystemReady();
// Returns once DVR_SystemReady holds, looking every 50 ms.
void DVR_WaitSystemReady();
