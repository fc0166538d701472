/*
 * Holds the live table of calls into the lower layers. RMT_FormOps hands out its address, so a
 * replaced row stays in force until RMT_ResetFormOps.
 */
#include "web/rmt_form_ops.h"

#include "net/alert.h"
#include "net/discovery.h"
#include "serial/dome_repeat.h"
#include "serial/rs485.h"
#include "store/file_list.h"

namespace {
const tRmtFormOps kDefaults = {Alert_GetMaxDestination, DM_GetAllUnit,           playback_get_time_range,
                               COM2_Get_485_Cfg_Str,    COM2_Get_Income_Buffer, Dome_Repeat_Cmd_Send};
tRmtFormOps g_ops = kDefaults;
}  // namespace

tRmtFormOps* RMT_FormOps() { return &g_ops; }
void RMT_ResetFormOps() { g_ops = kDefaults; }
