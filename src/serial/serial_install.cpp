/*
 * Fills function tables of other layers with the serial layer's entry points, so that those layers
 * reach serial code through pointers. SERIAL_InstallOps does the storing, row by row, in tables
 * fetched through accessor functions. One row, the core's dome call, gets SERIAL_DomeCall, which
 * turns a flat tDomeCall into the record that Dome_Decipher reads. The static_asserts tie the flat
 * block to the layout of tDomeParam, because the adapter copies bytes without looking at fields.
 */
#include "serial/serial_install.h"

#include <cstddef>
#include <cstring>

#include "board/main_up_ops.h"
#include "core/alarm_ops.h"
#include "core/ip_ptz_link.h"
#include "core/prog_exit.h"
#include "core/serial_ops.h"
#include "core/web_ops.h"
#include "common/config_ops.h"
#include "core/startup_modules.h"
#include "serial/alarm_hub.h"
#include "serial/dome.h"
#include "serial/dome_repeat.h"
#include "serial/keyboard.h"
#include "serial/pos.h"
#include "serial/gps.h"
#include "serial/ipdome.h"
#include "ui/gps_text.h"
#include "serial/rs485.h"

namespace {

// SERIAL_DomeCall copies sizeof(tDomeParam) bytes out of the block, so a size difference would
// read past it or drop its tail.
static_assert(sizeof(tDomeCall::block) == sizeof(tDomeParam));
// The callers above fill the block by these word numbers.
static_assert(offsetof(tDomeParam, type) == 4 * kDomeWordType && offsetof(tDomeParam, id) == 4 * kDomeWordId);
static_assert(offsetof(tDomeParam, speed) == 4 * kDomeWordSpeed &&
              offsetof(tDomeParam, set_point) == 4 * kDomeWordSetPoint);
// The source number is passed on with a cast and no mapping, so the two constants have to stay
// equal.
static_assert(kDomeSourcePanel == static_cast<int>(kDomeSourceFrontEnd));

}  // namespace

// A null call gives 0 and deciphers nothing. The record and its parameters live in this stack
// frame, so code they are handed to must not keep their addresses.
int SERIAL_DomeCall(const tDomeCall* call) {
  if (!call) return 0;
  tDomeParam param;
  memcpy(&param, call->block, sizeof param);
  tDome_Interface rec{};
  rec.ip_cam = call->ip_cam;
  Dome_Setup_tDome_Interface(&rec, static_cast<uint32_t>(call->source), static_cast<uint32_t>(call->cam),
                             static_cast<uint32_t>(call->func), &param, static_cast<uint32_t>(call->two),
                             static_cast<uint32_t>(call->path), call->path_word);
  return Dome_Decipher(&rec);
}

// The stores take no lock, so they have to be finished before another thread calls through a row.
// A second call writes the same pointers again.
void SERIAL_InstallOps() {
  tStartupUpOps* up = CORE_StartupUpOps();
  up->COM2_Create = COM2_Create;
  up->COM2_set_485_cfg = COM2_set_485_cfg;
  up->Dome_CMD_Repeat_Create = Dome_CMD_Repeat_Create;
  up->Keyboard_SetUnitId = Keyboard_SetUnitId;
  up->Keyboard_SetKeyTarget = Keyboard_SetKeyTarget;
  up->AlarmHub_Create = AlarmHub_Create;
  up->AlarmHub_UpdateAliveTime = AlarmHub_UpdateAliveTime;
  up->AlarmHub_QueryInput = AlarmHub_QueryInput;
  CORE_AlarmUiOps()->AlarmHub_SetOutput = AlarmHub_SetOutput;
  MAIN_UpOps()->Keyboard_IntervalRemain = Keyboard_IntervalRemain;
  up->GPS_Create = GPS_Create;
  up->GPS_SetConfigCallback = GPS_SetConfigCallback;
  // What the start-up table creates (COM2, the dome repeat, the alarm hub, GPS) has its destroy
  // row here; a new Create row needs its partner in this table.
  tProgExitOps* exit = PEX_Ops();
  exit->COM2_Destroy = COM2_Destroy;
  exit->Dome_CMD_Repeat_Destroy = Dome_CMD_Repeat_Destroy;
  exit->AlarmHub_Destroy = AlarmHub_Destroy;
  exit->GPS_Destroy = GPS_Destroy;
  CORE_SerialOps()->GPS_GetRecSentence = GPS_RecSentenceRow;
  CORE_SerialOps()->GPS_DeInit = GPS_DeInit;
  UI_SerialOps()->GPS_DispatchSentence = GPS_DispatchSentence;
  // This row is called with a tDomeCall, so it takes the adapter and not the function it is named
  // after.
  CORE_DomeOps()->Dome_Decipher = SERIAL_DomeCall;
  // A camera's forwarding operation takes the frame the bridge stored.
  CORE_IpPtzLinkOps()->Dome_IpDomeCmdText = Dome_IpDomeCmdText;
  CFG_SerialOps()->POS_SetReloadFlag = POS_SetReloadFlag;
  tCoreSerialOps* core = CORE_SerialOps();
  core->POS_GetRecData = POS_RecDataRow;
  core->POS_CloseFd = POS_CloseFd;
  core->POS_CloseDB = POS_CloseDB;
  core->POS_OpenDB = POS_OpenDB;
  core->POS_OpenFd = POS_OpenFd;
  core->POS_ConfigState = POS_ConfigState;
  core->POS_Create = POS_Create;
  core->POS_chk_routine = POS_chk_routine;
  core->POS_DrawOSD = POS_DrawOSD;
  CORE_WebOps()->POS_PushText = POS_WebPbPushRow;
  UI_SerialOps()->POS_DrawOSD = POS_DrawOSD;
  UI_SerialOps()->POS_chk_routine = POS_chk_routine;
}
