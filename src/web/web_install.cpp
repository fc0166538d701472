/*
 * Connects the lower layers to the web modules by storing function pointers in tables which those
 * layers hand out through accessor calls. Start-up, menu, user, export and UI code can then reach
 * the web functions through their own tables. The rows have to be filled before a caller goes
 * through them.
 */
#include "web/web_install.h"

#include "core/startup_modules.h"
#include "core/web_ops.h"
#include "core/web_users.h"
#include "export/export_web_ops.h"
#include "menu/menu_web_ops.h"
#include "ui/export_ops.h"
#include "web/rmt_conf.h"
#include "web/rmt_config.h"
#include "web/rmt_main.h"
#include "web/rmt_remote_burn.h"
#include "web/rmt_session.h"
#include "web/rmt_stream.h"
#include "web/rmt_video.h"

namespace {

// Binds the configuration path, so that the start-up row can be called without arguments.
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
  CORE_WebOps()->RMT_AddFrame = RMT_LiveFrameRow;
  CORE_WebOps()->RMT_AddPbFrame = RMT_PbFrameRow;
  CORE_WebOps()->RMT_PutGPRMC = RMT_PutGPRMC;
  menu->RMT_SetBandwidthThrottle = RMT_SetBandwidthThrottle;
  menu->RMT_SetPurgeFlag = RMT_SetPurgeFlag;
  menu->RMT_ClearPurgeFlag = RMT_ClearPurgeFlag;
  // The port setter and the reload each sit in two tables, so replacing either function means
  // changing both rows.
  menu->RMT_SetListenPort = RMT_SetListenPort;
  menu->RMT_ReloadConfig = RMT_ReloadConfig;
  menu->RMT_SetValidOptMask = RMT_SetValidOptMask;
  EXP_WebOps()->RMT_GetDateTimeFormat = RMT_GetDateTimeFormat;
  UI_ExportOps()->RMT_GetRemoteBurnState = RMT_GetRemoteBurnState;
}
