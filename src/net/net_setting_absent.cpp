// Least form of the network settings until they are built: no PPPoE link
// comes up and no address is known.
#include "net/net_setting.h"

int pppoe_start() { return -1; }
int pppoe_stop() { return 0; }
int save_pppoe_parms(const tPppoeParms*) { return 0; }
int network_traffic_control_on(uint32_t) { return 0; }
