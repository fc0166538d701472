// The interfaces file "/mtd1/interfaces": one stanza per record.
#pragma once

#include "common/net_if_record.h"

// Writes rec's stanza at rec->fd's position; 1 written, -1 when rec is
// null, its fd below 1 or the write failed.
int set_interface(tNetIfRecord* rec);

// The address settings of the network page (page 0) and the wireless page
// (page 1), which the menus hold: four octets each. 0, or -1 when unknown
// (the stanza then carries zeros).
struct tIfaceAddrs {
  u8 address[4], netmask[4], gateway[4], nameserver[4];
};
struct tIfaceFileOps {
  int (*address_options)(int page, tIfaceAddrs* out);
  int (*WLAN_Init)(char (**names)[16]);
  // "/sbin/ifdown <name>" for a wireless interface.
  int (*ifdown)(const char* name);
};
tIfaceFileOps* NET_IfaceFileOps();
void NET_ResetIfaceFileOps();

// True for an interface name the commands accept: 1-15 of [A-Za-z0-9_.-].
bool NET_IfaceNameOk(const char* name);
// Writes the whole file from the running block: lo, eth0 (DHCP or the
// network page's addresses), eth1 at its fixed address when the unit has
// one, each wireless interface (taken down after), the "auto" line. The
// file is replaced whole (0600); 0, or -1 when any stanza or the write
// failed.
int DVR_WriteInterfacesFile();
// The same, ended by the connection type's line ("LAN", "PPPOE", "WLAN",
// "MobileInternet" or "NONE") that the network restart writes.
int NET_WriteInterfacesFileTyped(const char* type);
