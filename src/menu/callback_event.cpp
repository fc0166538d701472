#include "menu/callback_event.h"

#include "common/state/state_desc.h"
#include "menu/motion_setup.h"

int32_t Callback_Event(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  const int32_t motion = MENU_MotionEvent(mon, event, sd, opt);
  return motion >= 0 ? motion : 2;
}
