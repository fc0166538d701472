// The calls the menu pages make that end the program or move a camera: one
// row each, the real routine by default; tests put a recorder in the row.
#pragma once

#include <cstdint>

#include "serial/dome.h"

struct tMenuExitOps {
  void (*ProgExitRoutine)(uint32_t type, int flags);
};
tMenuExitOps* MENU_ExitOps();
void MENU_ResetExitOps();

struct tMenuDomeOps {
  int (*Dome_Setup_tDome_Interface)(tDome_Interface* rec, int source, int cam, int func,
                                    const int32_t* block, int path, int variant, uint32_t cfg_word);
  int (*Dome_Decipher)(tDome_Interface* rec);
};
tMenuDomeOps* MENU_DomeOps();
void MENU_ResetDomeOps();
