// The network services as the Network Setup pages call them: one row each,
// the real routine by default; tests script addresses, wireless devices,
// scans, DDNS, UPnP and port-check answers here.
#pragma once

#include <cstdint>

struct UnitInfo;

struct tPppoeParms;
struct tWLANAP;
struct tWLANDev;
struct tDdnsParms;

struct tMenuNetOps {
  int (*query_ip_get_lan_setting)(uint8_t* ip, uint8_t* mask, uint8_t* gateway, uint8_t* dns, const char* type);
  int (*COM_GetNetInfo)(int flag, const char* iface, void* out);
  int (*get_mac)(uint32_t mac[6]);
  int (*pppoe_start)();
  int (*pppoe_stop)();
  int (*save_pppoe_parms)(const tPppoeParms* p);
  int (*network_traffic_control_on)(int bps);
  int (*network_traffic_control_speed)(int bps);
  int (*network_traffic_control_off)();
  int (*WLAN_Init)(char (**names)[16]);
  int (*WLAN_ListAP)(const char* name, tWLANAP** list);
  int (*WLAN_SetDev)(const tWLANDev* dev);
  int (*get_ddns_parms)(tDdnsParms* out);
  int (*save_ddns_parms)(const tDdnsParms* rec);
  int (*DDNS_Update)(const char* ifname, const char* model, const char* version);
  int (*UPnP_NAT_Control)(uint16_t port, int mode);
  int32_t (*CheckPortByApServer)(uint16_t port);
  int (*DIAL_GetDialPPPInfo)(UnitInfo* out);
  int (*DIAL_SortPasswdFile)(int unused);
  int (*DIAL_StopCurrentConnection)();
};
tMenuNetOps* MENU_NetOps();
void MENU_ResetNetOps();
