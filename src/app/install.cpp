#include "app/install.h"

#include "core/core_install.h"
#include "ipcam/ipcam_install.h"
#include "menu/menu_install.h"
#include "net/net_install.h"
#include "serial/serial_install.h"
#include "store/store_install.h"
#include "ui/ui_install.h"

void DVR_InstallOps() {
  NET_InstallOps();
  STORE_InstallOps();
  CORE_InstallOps();
  UI_InstallOps();
  MENU_InstallOps();
  IPCAM_InstallOps();
  SERIAL_InstallOps();
}
