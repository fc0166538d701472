// Least form of the connection queries until they are built: a LAN link
// shows eth0's live address and nothing else; eth0's settings are unknown.
#include "net/ip_query.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/net_info.h"

int query_ip_get_lan_setting(uint8_t* ip, uint8_t* mask, uint8_t* gateway, uint8_t* dns, const char* type) {
  if (!ip || !mask || !gateway || !dns) return -1;
  memset(ip, 0, 4);
  memset(mask, 0, 4);
  memset(gateway, 0, 4);
  memset(dns, 0, 4);
  uint32_t w = 0;
  if (type && strncasecmp(type, "LAN", 3) == 0 && COM_GetNetInfo(NETINFO_IP_WORD, "eth0", &w) == 0)
    memcpy(ip, &w, 4);  // the word holds the octets in network order
  return -1;
}

int query_ip_get_eth0_setting(uint8_t* ip, uint8_t* mask, uint8_t* gateway, uint8_t* dns, int count) {
  for (uint8_t* p : {ip, mask, gateway})
    if (p) memset(p, 0, 4);
  if (dns && count > 0) memset(dns, 0, 4 * static_cast<size_t>(count));
  return -1;
}

int get_mac(uint32_t mac[6]) {
  char hex[16] = {};
  if (!mac || COM_GetNetInfo(NETINFO_MAC_HEX, "eth0", hex) != 0) return -1;
  unsigned b[6];
  if (sscanf(hex, "%2x%2x%2x%2x%2x%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return -1;
  for (int i = 0; i < 6; ++i) mac[i] = b[i];
  return 0;
}
