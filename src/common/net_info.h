// The unit's identity record, its identity files under /etc and the network
// facts of an interface (COM_GetNetInfo, selected by a numeric flag).
//
// Every query opens and closes its own socket or file: any thread may call
// any of these. An unavailable fact still leaves a well-formed output
// ("000.000.000.000", zeros, "unknown" or "80"); the failure shows only in
// the result and the log.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct UnitInfo {
  char model[32];
  char proj[32];
  char name[32];
  char ip[16];
  char trigger_port[8];
  char netmask[16];
  char gateway[16];
  char dns[16];
  char mac[24];
  char dev[16];
  char note[48];
  int32_t mtu;
};
#pragma pack(pop)
static_assert(sizeof(UnitInfo) == 260, "UnitInfo is the sum of its fields");

// Flags of COM_GetNetInfo.
enum {
  NETINFO_MAC_HEX = 0, NETINFO_MAC_HEX_LOWER = 1, NETINFO_MAC_LAST4 = 2, NETINFO_MAC_LAST3 = 3,
  NETINFO_MAC_COLON = 4, NETINFO_MAC_LAST4_COLON = 5, NETINFO_MAC_LAST3_COLON = 6,
  NETINFO_MAC_LAST3_RAW = 7,
  NETINFO_IP = 8, NETINFO_IP_PADDED = 9, NETINFO_IP_WORD = 10,
  NETINFO_BROADCAST = 11, NETINFO_NETMASK = 14, NETINFO_GATEWAY = 17,
  NETINFO_GATEWAY_PADDED = 18, NETINFO_GATEWAY_WORD = 19,
  NETINFO_DNS1 = 20, NETINFO_DNS1_PADDED = 21, NETINFO_DNS2 = 22, NETINFO_DNS2_PADDED = 23,
  NETINFO_DNS1_WORD = 24, NETINFO_DNS2_WORD = 25, NETINFO_MTU = 26,
};

int COM_GetNetInfo(int flag, const char* iface, void* out);
const char* COM_GetIfaceName(const char* iface);
int COM_GetMAC(int flag, const char* iface, void* out);
int COM_SubGetNetInfo(int flag, const char* iface, void* out);
int COM_SubGetGateway(int flag, const char* iface, void* out);
int COM_GetDnsServer(int flag, const char* iface, void* out);
int COM_GetMTU(int flag, const char* iface, void* out);

// Interface names from a /proc/net table: a heap array of 16-byte entries
// (*list must be null on entry; the caller frees it).
int COM_GetDeviceFromProc(char (**list)[16], const char* proc_path);
// The board's interfaces: the kernel's "/proc/net/dev" (the root's when it
// has one) with the stand-in interfaces the hal serves added.
int COM_GetNetDevices(char (**list)[16]);
int COM_GetWirelessDevices(char (**list)[16]);

// "a.b.c.d", optionally "/" or a blank and a dotted mask or a prefix length.
int COM_ConvertNetworkAddr(const char* text, uint32_t* addr, uint32_t* mask);

int COM_GetUnitInfo(UnitInfo* info, const char* iface);
int COM_SetUnitIdentity(const UnitInfo* info);
int COM_CompareUnitByIP(const void* a, const void* b);
void COM_ShowAllUnitInfo(int count, const UnitInfo* first);
int COM_ShowUnitInfo(const UnitInfo* info);

int COM_GetHostName(char* buf, size_t size);
int COM_SetHostName(const char* name);
int COM_SetModel(const char* text);
int COM_SetProj(const char* text);
int COM_SetNote(const char* text);
int COM_SetPort(int port);
int COM_GetModel(char* buf, int size);
int COM_GetProj(char* buf, int size);
int COM_GetNote(char* buf, int size);
int COM_GetPort(char* buf, int size);
