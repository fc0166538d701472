/*
 * Keeps one changeable table whose rows start as stubs returning 0 or null, so a row can be called
 * before the pages install theirs.
 */
#include "core/menu_ops.h"

namespace {

int ddns_port_absent() { return 0; }
OptDesc* root_absent() { return nullptr; }
int upnp_absent(StateDesc*) { return 0; }
int upnp_stop_absent() { return 0; }

constexpr tCoreMenuOps kMenuOps = {ddns_port_absent, root_absent, root_absent, upnp_absent, upnp_stop_absent};
tCoreMenuOps g_ops = kMenuOps;

}  // namespace

tCoreMenuOps* CORE_MenuOps() { return &g_ops; }
void CORE_ResetMenuOps() { g_ops = kMenuOps; }
