// What the status, alarm and PTZ forms call below the web layer, one row
// per call; the defaults are the real functions and tests replace rows.
#pragma once

#include <cstdint>

struct UnitInfo;
struct tDomeSendCmd;
struct tRmtFormOps {
  int (*Alert_GetMaxDestination)();
  int (*DM_GetAllUnit)(const char* iface, UnitInfo** units, const char* type, uint32_t network);
  int (*playback_get_time_range)(int32_t* start_time, int32_t* final_time);
  int (*COM2_Get_485_Cfg_Str)(int item, char* text);
  int (*COM2_Get_Income_Buffer)(int index, char* text);
  int (*Dome_Repeat_Cmd_Send)(tDomeSendCmd* cmd);
};
tRmtFormOps* RMT_FormOps();
void RMT_ResetFormOps();
