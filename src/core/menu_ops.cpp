#include "core/menu_ops.h"

namespace {

int ddns_port_absent() { return 0; }
OptDesc* root_absent() { return nullptr; }

constexpr tCoreMenuOps kMenuOps = {ddns_port_absent, root_absent};
tCoreMenuOps g_ops = kMenuOps;

}  // namespace

tCoreMenuOps* CORE_MenuOps() { return &g_ops; }
void CORE_ResetMenuOps() { g_ops = kMenuOps; }
