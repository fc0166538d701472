/*
 * Answers small questions about the unit from the shared state, the configuration and the version
 * readers; the POS opener alone waits, polling that state until it may go on.
 */
#include "ui/unit_info.h"

#include <cstdio>

#include "board/fw_version.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/serial_ops.h"

int DVR_RmtLimitBandwidthCount() {
  const StateDesc* sd = DVR_GetStateDesc();
  // These two brands get 0 whatever the model, so this test has to stay ahead of the switch.
  if (sd->brand_id == 2 || sd->brand_id == 7) return 0;
  switch (sd->model_id) {
    case 9: case 16: case 33: return 2;
    // With two chips, a cpu_speed of 400 gives 1 and 399 gives 2.
    case 6: case 8: case 128:
      // One encoder device, or a processor fast enough, serves one stream
      // at full bandwidth.
      return sd->TotalChips < 2 || sd->cpu_speed > 399 ? 1 : 2;
    case 32: case 96: case 104: case 112: case 120: return 0;
    default:
      COM_DebugPrint(COM_FILE_TAG, __LINE__, __func__,
                     "[%s() %d] No limitation specified for model_id 0x%x! Assign it 2!\n",
                     "DVR_RmtLimitBandwidthCount", __LINE__, sd->model_id);
      return 2;
  }
}

int DVR_GetRecResolution(uint32_t* height, uint32_t* width) {
  const StateDesc* sd = DVR_GetStateDesc();
  if (!sd->pCfg || !height || !width) return -1;
  const bool pal = sd->vstd != 0;
  switch (rd_be32(sd->pCfg->raw, kCfgRecMode) & 0x300) {
    case 0x100:
      *width = 720, *height = pal ? 576 : 480;
      break;
    case 0x200:
      *width = 352, *height = pal ? 288 : 240;
      break;
    default:
      *width = 720, *height = pal ? 288 : 240;
      break;
  }
  return 0;
}

int DVR_GetFirmwareVersion(char* out) {
  if (!out) return -1;
  // A part that cannot be read keeps "0000" rather than garbage.
  char rfs[5] = "0000", kernel[5] = "0000", web[5] = "0000";
  if (GetRFSVer(rfs) != 0) snprintf(rfs, sizeof rfs, "0000");
  GetKernelVer(kernel);
  GetWebVer(web);
  // Four parts of four characters, three dashes and the terminator fill exactly 20 bytes.
  snprintf(out, 20, "%.4s-%.4s-%.4s-%.4s", rfs, kernel, web, kApVersion);
  return 0;
}

int DVR_IsTestMode() { return DVR_GetStateDesc()->test_mode; }

int DVR_OpenPosDbWhenReady() {
  const StateDesc* sd = DVR_GetStateDesc();
  if (ProgExit.load()) return -1;
  // A proc_disk of -1 keeps the loop waiting; ProgExit is looked at on every turn so that shutdown
  // is not held up.
  while (!sd->system_ready.load() || sd->proc_disk.load() == -1) {
    if (ProgExit.load()) return -1;
    CLK_SleepMs(100);
  }
  if (sd->proc_disk.load() != 0) return -1;
  // Closed first, so that the open below starts afresh.
  CORE_SerialOps()->POS_CloseDB();
  CORE_SerialOps()->POS_OpenDB(1, nullptr);
  return 0;
}
