// The unit's own network interfaces: what the kernel says of an interface,
// the addresses of the active link of a connection type, eth0's configured
// or leased settings and its link state.
//
// Addresses are four bytes, first octet first. Every kernel query opens a
// socket of its own for the one request (through the seam below) and asks
// through the hal's interface requests (hal/hal_iface.h); a failed query
// leaves its output untouched.
#pragma once

#include <cstdint>

// The active link of a connection type ("LAN", "PPPOE", "DIAL_TYPE",
// "MOBILE_INTERNET", "WLAN", compared by their leading characters, case
// ignored): each output is cleared, then filled with what the link holds.
// The result is -1 on every path (callers read the outputs).
int query_ip_get_lan_setting(uint8_t* ip, uint8_t* mask, uint8_t* gateway, uint8_t* dns, const char* type);
// eth0's settings from "/mtd1/interfaces", or from the DHCP lease when eth0
// takes DHCP: count name servers of four octets each in dns, the lease's
// last one first. 0, or -1 when a file cannot be opened.
int query_ip_get_eth0_setting(uint8_t* ip, uint8_t* mask, uint8_t* gateway, uint8_t* dns, int count);

// The kernel's view of one interface; 0 or -1.
int query_ip_get_ip(const char* ifname, uint8_t ip[4]);
int query_ip_get_dstip(const char* ifname, uint8_t ip[4]);
int query_ip_get_mask(const char* ifname, uint8_t mask[4]);
int query_ip_get_broadcast(const char* ifname, uint8_t ip[4]);
int query_ip_get_mac(const char* ifname, uint8_t mac[6]);
// The default gateway (the routing table's, whatever the interface).
int query_ip_get_gateway(const char* ifname, uint8_t gateway[4]);
// The first name server of "/etc/resolv.conf" (source 0) or of
// "/etc/ppp/resolv.conf" (1 and 2). 0 (dns untouched without a
// "nameserver" line), or -1 when the file cannot be opened.
int query_ip_get_dns(int source, uint8_t dns[4]);

// The ppp interface that carries "PPPoE", or the dial-out link
// ("DIAL_OUT", "MOBILE_INTERNET"); out holds at least 5 bytes. 0 or -1.
int DIAL_GetPppInterface(const char* conn, char* out);
// The dial-out link's ppp unit: -1 while there is none.
int DIAL_GetDialOutUnit();
void DIAL_SetDialOutUnit(int unit);

// eth0's hardware address, byte i in the low byte of mac[i]. 0, or -1 with
// the words untouched.
int get_mac(uint32_t mac[6]);
// Prints an interface's address and gateway (0 "eth0", 1 "eth1", 2 "lo",
// 3 "auto"): *ip gets the address with the first octet in its lowest byte,
// *gateway the gateway word. -1 when either query failed.
int show_ip(int index, uint32_t* ip, uint32_t* gateway);
// eth0's link: 0 up, 1 down, 2 undetermined (no socket, or neither the
// driver nor the PHY answered).
int check_eth0_link();

// Traffic shaping: every directly connected LAN network behind a shaper
// device (shaper0, shaper1 ...) at bps bits per second. 0, or -1 when the
// routing table cannot be read.
int network_traffic_control_on(int bps);
// Takes shaper0 to shaper4 down; the count of shapers in use becomes 0.
int network_traffic_control_off();
// Sets the rate of every shaper in use. 0.
int network_traffic_control_speed(int bps);
int shapecfg_attach(const char* ifname, int shaper);
int shapecfg_speed(int shaper, int bps);
// How many shaper devices are in use.
int NET_ShaperCount();

// The sockets of the queries, for tests that make one fail.
struct tIpQueryOps {
  int (*socket)(int domain, int type, int protocol);
};
tIpQueryOps* NET_IpQueryOps();
void NET_ResetIpQueryOps();
