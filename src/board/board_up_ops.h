// What the display and output code asks of the layers above the board: the
// user interface, the core's exit routine and its covert-channel rule. The
// owners fill their rows when they start; until then each row is its least
// form. Tests install recorders and reset.
#pragma once

#include <cstdint>

struct tBoardUpOps {
  // Non-zero when the front end owns monitor mon's display in mode (bits);
  // defaults to the configuration store's row of the same name.
  int (*DVR_IsGuiMode)(int mon, int mode);
  void (*DVR_SendGuiDisplayUpdate)(int mon, int arg);
  void (*DVR_AdjustMonitorMenus)(uint32_t monbits);
  void (*OsdShowMessageBox)(int mon, const char* text);
  void (*ProgExitRoutine)(uint32_t type, int flags);
  // 1 when the user logged in on monitor mon may see covert channels.
  int (*DVR_CovertAuthorized)(int mon);
};

tBoardUpOps* BOARD_UpOps();
void BOARD_ResetUpOps();
