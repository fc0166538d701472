#include "web/web_install.h"

#include "core/startup_modules.h"
#include "core/web_ops.h"
#include "core/web_users.h"
#include "menu/menu_web_ops.h"
#include "web/rmt_conf.h"
#include "web/rmt_config.h"
#include "web/rmt_main.h"
#include "web/rmt_session.h"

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
  tMenuWebOps* menu = MENU_WebOps();
  CORE_WebUsersOps()->RMT_ReloadConfig = RMT_ReloadConfig;
  CORE_WebUsersOps()->RMT_ChangePassword = RMT_ChangePassword;
  CORE_WebOps()->RMT_WatchDog = RMT_WatchDog;
  menu->RMT_SetPurgeFlag = RMT_SetPurgeFlag;
  menu->RMT_ClearPurgeFlag = RMT_ClearPurgeFlag;
  menu->RMT_SetListenPort = RMT_SetListenPort;
  menu->RMT_ReloadConfig = RMT_ReloadConfig;
  menu->RMT_SetValidOptMask = RMT_SetValidOptMask;
}
