/*
 * Starts the table with the network's own functions; callers share one changeable copy, so a
 * replaced row affects them all.
 */
#include "core/net_ops.h"

#include "net/alert.h"
#include "net/ddns.h"

namespace {

constexpr tCoreNetOps kNetOps = {
    Alert_BuildnAdd_tAlertAlarmStruct,
    get_ddns_parms,
    save_ddns_parms,
    DDNS_Update,
};
tCoreNetOps g_ops = kNetOps;

}  // namespace

tCoreNetOps* CORE_NetOps() { return &g_ops; }
void CORE_ResetNetOps() { g_ops = kNetOps; }
