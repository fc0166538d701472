/*
 * Keeps one live table of function pointers for the network services. It starts as a copy of the
 * constant table of real routines; callers fetch its address and call through it, so a replaced
 * row takes effect for all of them until the reset copies the constants back.
 */
#include "menu/net_page_ops.h"

#include "common/net_info.h"
#include "net/ddns.h"
#include "net/dial.h"
#include "net/ip_query.h"
#include "net/net_setting.h"
#include "net/router_check.h"
#include "net/upnp.h"
#include "net/wlan.h"

namespace {

// Rows are matched by position to tMenuNetOps; neighbours such as pppoe_start and pppoe_stop share
// a signature, so a swap would still compile.
constexpr tMenuNetOps kNetOps = {query_ip_get_lan_setting,
                                 COM_GetNetInfo,
                                 get_mac,
                                 pppoe_start,
                                 pppoe_stop,
                                 save_pppoe_parms,
                                 network_traffic_control_on,
                                 network_traffic_control_speed,
                                 network_traffic_control_off,
                                 WLAN_Init,
                                 WLAN_ListAP,
                                 WLAN_SetDev,
                                 get_ddns_parms,
                                 save_ddns_parms,
                                 DDNS_Update,
                                 UPnP_NAT_Control,
                                 CheckPortByApServer,
                                 DIAL_GetDialPPPInfo,
                                 DIAL_SortPasswdFile,
                                 DIAL_StopCurrentConnection};
tMenuNetOps g_net = kNetOps;

}  // namespace

tMenuNetOps* MENU_NetOps() { return &g_net; }
void MENU_ResetNetOps() { g_net = kNetOps; }
