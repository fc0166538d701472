// The network settings the start-up uses: PPPoE and the traffic shaper
// (a connection's addresses: net/ip_query.h).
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
// Routes the LAN traffic through a shaper at bits per second.
int network_traffic_control_on(uint32_t bps);
