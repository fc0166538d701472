// Least form of the network settings until they are built: no PPPoE link
// comes up and no address is known.
#include "net/net_setting.h"

int pppoe_start() { return -1; }
int pppoe_stop() { return 0; }
int save_pppoe_parms(const tPppoeParms*) { return 0; }
int query_ip_get_lan_setting(uint8_t*, uint8_t*, uint8_t*, uint8_t*, const char*) { return -1; }
int network_traffic_control_on(uint32_t) { return 0; }
