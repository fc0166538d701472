// The unit's UPnP announcement: an outside daemon reads the configuration
// file written here and announces the unit as a basic device on the LAN.
#pragma once

struct StateDesc;

// Writes "/upnpd.conf" and starts the daemon. 0 when the file was written
// (whether or not the daemon started), -1 when it cannot be created.
int UPnP_broadcast(StateDesc* sd);
// Ends the daemon named in "/var/run/upnpd.pid". 0 when the file was read,
// -1 when it is missing.
int UPnP_broadcast_stop();
