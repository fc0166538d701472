// UPnP: the router's port mapping and the search for devices on the LAN.
#pragma once

struct UnitInfo;

// Devices that answered a UPnP search: a list the caller frees (malloc);
// the count, 0 with *list null when none.
int UPNPC_Search(UnitInfo** list);
// Maps the web port on the router (on 0 maps, 1 removes); 0 or -1.
int UPnP_NAT_Control(int port, int remove);
