/*
 * Queries the LAN link once and fills the four address items; a part the query leaves alone stays
 * zero.
 */
#include "menu/lan_items.h"

#include <cstdint>

#include "menu/callback_network.h"
#include "menu/net_page_ops.h"
#include "ui/opt_index.h"

void MENU_LanToMenuItems() {
  uint8_t a[4][4] = {};
  MENU_NetOps()->query_ip_get_lan_setting(a[0], a[1], a[2], a[3], "LAN");
  const int items[4] = {kOptLanIp, kOptLanNetmask, kOptLanGateway, kOptLanDns};
  for (int i = 0; i < 4; ++i) netpage::put_addr(items[i], a[i]);
}
