#include "web/web_install.h"

#include "core/startup_modules.h"
#include "core/web_users.h"
#include "menu/menu_web_ops.h"
#include "web/rmt_conf.h"
#include "web/rmt_main.h"

namespace {

int change_require_user() { return RMT_ChangeRequireUser(kRmtConfPath); }

}  // namespace

// The web modules fill the rows of the layers below as they come: the
// start-up's create call, the configuration file's port and users lines
// and its reload.
void WEB_InstallOps() {
  tStartupUpOps* up = CORE_StartupUpOps();
  up->RMT_Create = RMT_Create;
  up->RMT_SetListenPort = RMT_SetListenPort;
  up->RMT_ChangeRequireUser = change_require_user;
  CORE_WebUsersOps()->RMT_ReloadConfig = RMT_ReloadConfig;
  tMenuWebOps* menu = MENU_WebOps();
  menu->RMT_SetListenPort = RMT_SetListenPort;
  menu->RMT_ReloadConfig = RMT_ReloadConfig;
}
