// What the configuration store asks of the layers above it, one small table
// per neighbour. Each owner installs its rows when it starts, or src/app
// does before the start-up (the store is used before they run); until then
// every row is the least form in config_ops.cpp. Tests set rows and reset.
#pragma once

#include <cstdint>

struct StateDesc;
struct tIPC;
struct tNetIfRecord;
struct RTSP_ClientContext;

// The on-screen user interface and its front end.
struct tCfgUiOps {
  // Non-zero when the front end owns monitor mon's display in mode (bits).
  int (*DVR_IsGuiMode)(int mon, int mode);
  int (*ConvertChannelTitles)(StateDesc* sd, int direction);
  int (*GetOptPalette)(int mon, StateDesc* sd);
  int (*SetMonPalette)(int mon, StateDesc* sd, int palette);
  // Sends the per-channel tables on the link's command endpoint.
  int (*IPC_SendChTables)(tIPC* link, uint32_t command, int prio);
};
tCfgUiOps* CFG_UiOps();
void CFG_ResetUiOps();

// The IP-camera client's configuration file: one 104-byte record per channel.
struct tCfgIpcamOps {
  RTSP_ClientContext* (*RTSP_GetClientBlock)();
  int (*RTSP_LoadConfig)(const char* path, RTSP_ClientContext* clients);
  int (*RTSP_SaveConfig)(const char* path, RTSP_ClientContext* clients);
  int (*RTSP_SaveDefaultConfig)(const char* path);
  int (*RTSP_SetDefaultConfig)(RTSP_ClientContext* clients);
  int (*RTSP_DeleteConfig)();
};
tCfgIpcamOps* CFG_IpcamOps();
void CFG_ResetIpcamOps();

// The network layer's interfaces file.
struct tCfgNetOps {
  int (*set_interface)(tNetIfRecord* rec);  // writes one stanza to rec->fd
  int (*DVR_WriteInterfacesFile)();
};
tCfgNetOps* CFG_NetOps();
void CFG_ResetNetOps();

// The recording store: the overwrite stop mark kept in the block.
struct tCfgStoreOps {
  int (*set_purge_stop_file_no)(uint32_t hi, uint32_t lo);
};
tCfgStoreOps* CFG_StoreOps();
void CFG_ResetStoreOps();

// The serial peripherals: the POS settings changed.
struct tCfgSerialOps {
  int (*POS_SetReloadFlag)(int value);
};
tCfgSerialOps* CFG_SerialOps();
void CFG_ResetSerialOps();
