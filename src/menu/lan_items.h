// The network page's LAN address rows after eth0 came up late.
#pragma once

// The LAN link's address, netmask, gateway and name server into the
// page's four address items.
void MENU_LanToMenuItems();
