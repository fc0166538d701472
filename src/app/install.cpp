/*
 * Runs the install function of nine libraries one after another, keeping no state of its own and
 * giving the caller no result to check.
 */
#include "app/install.h"

#include "core/core_install.h"
#include "export/export_install.h"
#include "ipcam/ipcam_install.h"
#include "menu/menu_install.h"
#include "net/net_install.h"
#include "serial/serial_install.h"
#include "store/store_install.h"
#include "ui/ui_install.h"
#include "web/web_install.h"

void DVR_InstallOps() {
  NET_InstallOps();
  STORE_InstallOps();
  CORE_InstallOps();
  UI_InstallOps();
  EXPORT_InstallOps();
  MENU_InstallOps();
  IPCAM_InstallOps();
  SERIAL_InstallOps();
  WEB_InstallOps();
}
