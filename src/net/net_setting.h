// The network settings the start-up uses: PPPoE, the addresses of a
// connection and the traffic shaper.
#pragma once

#include <cstdint>

struct tPppoeParms {
  char account[32];
  char password[16];
  int32_t idle_time;
};

// 0 on success.
int pppoe_start();
int pppoe_stop();
int save_pppoe_parms(const tPppoeParms* p);
// The addresses of a connection ("LAN", "PPPOE", "WLAN", "MOBILE_INTERNET"),
// four bytes each; 0, or -1 when unknown.
int query_ip_get_lan_setting(uint8_t ip[4], uint8_t mask[4], uint8_t gw[4], uint8_t dns[4], const char* type);
// Routes the LAN traffic through a shaper at bits per second.
int network_traffic_control_on(uint32_t bps);
