// The calls the board makes to the layers above it (the soft watchdog of
// the core, the message table and message box of the user interface),
// behind one table that their owners fill when they start. Until then the
// rows do nothing, and message texts are the English ones the board needs.
#pragma once

struct tBoardUpOps {
  int (*SoftWatchdogSet)(int on, int timeout_s);
  // Message id of the message table in the configured language.
  const char* (*MsgTable)(int id);
  // A message box on monitor mon: clear first, colour, buttons, flags, text.
  int (*OsdShowMessageBox)(int mon, int clear, int colour, int buttons, int flags, const char* text);
};

constexpr int kMsgUpgradeOk = 70;
constexpr int kMsgUbootBusy = 228;

// The live table: the defaults until an owner or a test replaces rows.
tBoardUpOps* BOARD_UpOps();
void BOARD_ResetUpOps();
