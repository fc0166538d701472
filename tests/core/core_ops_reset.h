// Puts every table the core calls through back to its default rows.
#pragma once

#include "board/board_up_ops.h"
#include "common/config_ops.h"
#include "core/alarm_ops.h"
#include "core/board_ops.h"
#include "core/display_ops.h"
#include "core/menu_ops.h"
#include "core/net_ops.h"
#include "core/pb_ops.h"
#include "core/prog_exit.h"
#include "core/rec_faults.h"
#include "core/serial_ops.h"
#include "core/ui_ops.h"
#include "core/web_ops.h"

// Calls the reset of one ops table after another, so a test has to call it before installing its
// own fakes; the DDNS and disk-repair tables are not covered here and need their own reset calls.
inline void ResetCoreOps() {
  CORE_ResetBoardOps();
  CORE_ResetNetOps();
  CORE_ResetPbUiOps();
  CORE_ResetPbDevOps();
  CORE_ResetUiOps();
  CORE_ResetMenuOps();
  CORE_ResetWebOps();
  CORE_ResetSerialOps();
  REC_ResetFaultOps();
  CFG_ResetUiOps();
  CORE_ResetAlarmDevOps();
  CORE_ResetAlarmUiOps();
  CORE_ResetDispDevOps();
  BOARD_ResetUpOps();
  PEX_ResetCallOps();
}
