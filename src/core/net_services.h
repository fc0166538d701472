// Network services of the core that menus, the web layer and the command
// thread call: the clock from a list of NTP servers with a progress box,
// and one list of the devices three discovery methods find.
#pragma once

struct StateDesc;
struct UnitInfo;
struct tNtpSettings;

// Discovery methods.
enum : int { kDiscoverUpnp = 1, kDiscoverUnits = 2, kDiscoverOnvif = 4 };

// The calls tests script; the defaults are the network services' own and,
// for the camera discovery above the core, nothing found.
struct tNetServiceOps {
  int (*NTP_UpdateConfig)(int zone, tNtpSettings* settings);
  int (*UPNPC_Search)(UnitInfo** list);
  int (*DM_GetAllUnit)(const char* iface, UnitInfo** units, const char* type, unsigned network);
  int (*ONVIF_DiscoverDevice)(UnitInfo** list);
};
tNetServiceOps* CORE_NetServiceOps();
void CORE_ResetNetServiceOps();

// Choice 1: the LAN time server, then a public one; 0: four public ones.
// 0 when a server answered (the clock is then adjusted by brand), -1 when
// none did (the clock untouched).
int DVR_NtpSyncShow(StateDesc* sd, int choice);
// The devices the methods found, merged by address and sorted; *list is
// the caller's to free. The count.
int DVR_DiscoverNetDevices(int methods, UnitInfo** list);
