#include "ui/gui_presence.h"

#include "common/clock.h"
#include "common/state/state_desc.h"

bool DVR_SystemReady() {
  return ProgExit.load() != 0 || DVR_GetStateDesc()->system_ready.load() != 0 || RecLiveTime.load() != 0;
}

void DVR_WaitSystemReady() {
  while (!DVR_SystemReady()) CLK_SleepMs(50);
}
