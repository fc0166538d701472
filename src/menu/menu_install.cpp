#include "menu/menu_install.h"

#include "core/menu_ops.h"
#include "menu/menu_records.h"
#include "menu/upnp_announce.h"

void MENU_InstallOps() {
  tCoreMenuOps* ops = CORE_MenuOps();
  ops->menu_root = MENU_Root;
  ops->UPnP_broadcast = UPnP_broadcast;
  ops->UPnP_broadcast_stop = UPnP_broadcast_stop;
}
