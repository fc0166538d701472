#include "menu/page_ops.h"

#include "core/prog_exit.h"

namespace {

constexpr tMenuExitOps kExitOps = {ProgExitRoutine};
tMenuExitOps g_exit = kExitOps;
constexpr tMenuDomeOps kDomeOps = {Dome_Setup_tDome_Interface, Dome_Decipher};
tMenuDomeOps g_dome = kDomeOps;

}  // namespace

tMenuExitOps* MENU_ExitOps() { return &g_exit; }
void MENU_ResetExitOps() { g_exit = kExitOps; }
tMenuDomeOps* MENU_DomeOps() { return &g_dome; }
void MENU_ResetDomeOps() { g_dome = kDomeOps; }
