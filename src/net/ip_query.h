// What the unit's own network connections are using: the addresses of the
// active link of a connection type and eth0's configured or leased ones.
#pragma once

#include <cstdint>

// The active link of a connection type ("LAN", "PPPOE", "DIAL_TYPE",
// "MOBILE_INTERNET", "WLAN"): each output (four octets) is cleared, then
// filled with what the link holds. The result carries no information
// (callers read the outputs).
int query_ip_get_lan_setting(uint8_t* ip, uint8_t* mask, uint8_t* gateway, uint8_t* dns, const char* type);
// eth0's settings from the interfaces file (or its DHCP lease): count name
// servers of four octets each in dns. 0, or -1 when a file cannot be opened.
int query_ip_get_eth0_setting(uint8_t* ip, uint8_t* mask, uint8_t* gateway, uint8_t* dns, int count);
// eth0's hardware address, byte i in the low byte of mac[i]. 0, or -1 with
// the words untouched.
int get_mac(uint32_t mac[6]);
