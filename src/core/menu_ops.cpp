#include "core/menu_ops.h"

namespace {

int ddns_port_absent() { return 0; }

constexpr tCoreMenuOps kMenuOps = {ddns_port_absent};
tCoreMenuOps g_ops = kMenuOps;

}  // namespace

tCoreMenuOps* CORE_MenuOps() { return &g_ops; }
void CORE_ResetMenuOps() { g_ops = kMenuOps; }
