// Services of other subsystems that the configuration store calls. Until
// their owners land, config_neighbours.cpp holds the least form of each;
// the owners replace that file's definitions, these declarations stay.
#pragma once

#include <cstdint>

#include "common/byte_order.h"

struct StateDesc;

// Unit identity and facts (recorder core).
int DVR_GetBrandCode();
int DVR_GetModelId();
int DVR_GetChannelCount();
int DVR_HasEth1();
uint32_t DVR_GetCfgVersion();

// Front end and on-screen display (user interface).
int DVR_IsGuiMode(int mon, int mode);
int ConvertChannelTitles(StateDesc* sd, int direction);
int GetOptPalette(int mon, StateDesc* sd);
int SetMonPalette(int mon, StateDesc* sd, int palette);

// Shared recording state: the overwrite stop mark (bookmark), upper half first.
int set_purge_stop_file_no(uint32_t hi, uint32_t lo);
uint64_t get_purge_stop_file_no();

// IP-camera client: one context per channel, pointing at its 104-byte record.
struct tRTSPClient {
  uint8_t* cfg;
};
constexpr int kRtspClients = 32;
tRTSPClient* RTSP_GetClientBlock();
int RTSP_LoadConfig(const char* path, tRTSPClient* clients);
int RTSP_SaveConfig(const char* path, tRTSPClient* clients);
int RTSP_SaveDefaultConfig(const char* path);
int RTSP_SetDefaultConfig(tRTSPClient* clients);
int RTSP_DeleteConfig();

// Serial peripherals.
int POS_SetReloadFlag(int value);

// Network: one stanza of "/mtd1/interfaces" per record.
#pragma pack(push, 1)
struct tNetIfRecord {
  int32_t fd;
  u8 kind;       // 0 eth0, 1 eth1, 2 loopback, 4 the "auto" line, 5 named interface
  char name[16];
  u8 method;     // 0 static, 1 dhcp, 2 qonet; kind 4: bit 0 eth0, 1 eth1, 2 lo, 3 rausb0
  u8 address[4];
  u8 netmask[4];
  u8 gateway[4];
  u8 nameserver[4];
  u8 spare[2];
};
#pragma pack(pop)
static_assert(sizeof(tNetIfRecord) == 40 && offsetof(tNetIfRecord, method) == 21 &&
              offsetof(tNetIfRecord, address) == 22 && offsetof(tNetIfRecord, nameserver) == 34);
int set_interface(tNetIfRecord* rec);
int DVR_WriteInterfacesFile();
