// What the core asks of the on-screen user interface, which sits above it:
// the interface installs its routines when it starts; until then each row
// is the least form in ui_ops.cpp.
#pragma once

#include <cstdint>
#include <ctime>

struct OptDesc;
struct tGPSInfo;
struct tIPC;
struct StateDesc;

struct tCoreUiOps {
  // Clears text cells of a monitor: mode 1 the menu rows, 2 a rectangle.
  int (*OsdClearScreen)(int mon, int col, int row, int cols, int rows, int mode);
  int (*osd_attr)();       // attribute byte of the on-screen clock
  int (*osd_clock_row)();  // row of the on-screen clock
  int (*OsdShowRecStatus)();
  // A refused function: the monitor's previous routine becomes its current
  // one and StateFunc_AnyKeyReturn its current, so any key goes back.
  void (*EnterAnyKeyReturn)(int mon);
  // A message of the message table in a language; null when unknown.
  void (*OsdUpdateStatusIcons)(StateDesc* sd);
  // The menu engine's own start-up adjustments, run among the option-table
  // builders.
  void (*AdjustMenuByModel)(StateDesc* sd);
  void (*DVR_SetChannelMenuMasks)(StateDesc* sd);
  // The front-end link of a monitor (null when none can be made), whether
  // every enabled monitor's endpoints listen, and whether a link is up
  // (1 up, -1 not within wait_s seconds).
  tIPC* (*IPC_Create)(StateDesc* sd, int mon);
  int (*IPC_IsAllListening)(StateDesc* sd);
  int (*IPC_IsConnected)(tIPC* link, int wait_s);
  // The recording picture size; 0, or -1 with nothing written.
  int (*DVR_GetRecResolution)(uint32_t* height, uint32_t* width);
  // The menu tree: the unit's link tables, then the build of every page
  // below a record (negative: the menu cannot be shown).
  int (*SetOptLinkByModel)(StateDesc* sd);
  int (*InitMenu)(OptDesc* node, StateDesc* sd, int callbacks);
  // Test mode: the current monitor walks the factory test tree from root.
  void (*EnterTestMenu)(StateDesc* sd, OptDesc* root);
  // The start-up's text grid set-up: the channel-information positions
  // (pal: the video standard) and the grid with its state attribute.
  int (*OsdChInfoInit)(StateDesc* sd, int pal);
  int (*OsdBufInit)(StateDesc* sd, int state_attr);
  // "RFS-KERNEL-WEB-APP" into out (at least 20 bytes); 0, or -1 with
  // nothing written.
  int (*DVR_GetFirmwareVersion)(char* out);
  // The GPS module's callbacks, which the start-up hands over: a new fix
  // (kept and drawn), and its settings filled from the configuration.
  int (*DVR_GpsUpdateCallback)(const tGPSInfo* info, void* ctx);
  int (*DVR_GpsGetConfigCallback)(void* settings);
  // An option action (rec null: none) through the link's data endpoint;
  // the send's result, -1 when the link cannot take it.
  int (*IPC_SendOptAction)(tIPC* link, OptDesc* rec, uint32_t action, int arg);
  // The status area of a monitor (its texts are the board's rows,
  // board/board_up_ops.h): an indicator (word, icon, colour, flag), a slot cleared, and the titles
  // and event marks of the windows showing chlist's channels (null: the
  // channels the monitor shows now).
  int (*SetGuiStatusIcon)(int mon, int word, int icon, int colour, int flag);
  int (*OsdClearStatusSlot)(int mon, int slot);
  int (*OsdShowChInfo)(int mon, const uint8_t* chlist);
};

tCoreUiOps* CORE_UiOps();
void CORE_ResetUiOps();
