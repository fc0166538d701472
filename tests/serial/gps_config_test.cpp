// The GPS module's settings callback: the start-up hands the recorder's
// over, and the module then reads the last position and the speed unit.
#include <gtest/gtest.h>

#include <cstring>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/startup_modules.h"
#include "core/ui_ops.h"
#include "serial/gps.h"
#include "serial/serial_install.h"
#include "ui/gps_text.h"

namespace {

// Only the row that sets the callback runs.
int only_config_callback(const tModuleStep* step, StateDesc* sd) {
  return strcmp(step->name, "GPS_SetConfigCallback") == 0 ? step->start(sd) : 0;
}

TEST(gps_config, TheStartUpSetsTheCallbackAndTheModuleReadsTheSettings) {
  StateDesc* sd = DVR_GetStateDesc();
  tDVRConfig* const saved_cfg = sd->pCfg;
  const StateRoutine* const saved_state = sd->mon[0].cur_state;
  sd->pCfg = pCfg;
  sd->mon[0].cur_state = nullptr;  // no live view to draw the fix on
  GPS_SetConfigCallback(nullptr);
  tGpsSettings s{};
  EXPECT_EQ(GPS_GetSettings(&s), -1);

  SERIAL_InstallOps();
  CORE_UiOps()->DVR_GpsGetConfigCallback = DVR_GpsGetConfigCallback;  // the interface's row
  CORE_StartupOps()->RunModule = only_config_callback;
  int status = 0;
  EXPECT_EQ(DVR_StartupModules(sd, &status), DVR_MODULES_DONE);

  tGPSInfo fix{};
  fix.lat_deg_dec = 25.052f;
  fix.lon_deg_dec = 121.5f;
  fix.speed = 42.5f;
  fix.course = 270.0f;
  fix.status = 'A';
  fix.ns = 'N';
  fix.ew = 'E';
  DVR_GpsUpdateCallback(&fix, nullptr);
  pCfg->raw[kCfgSpeedUnit] = 1;
  ASSERT_EQ(GPS_GetSettings(&s), 0);
  EXPECT_FLOAT_EQ(s.latitude, 25.052f);
  EXPECT_FLOAT_EQ(s.longitude, 121.5f);
  EXPECT_FLOAT_EQ(s.speed, 42.5f);
  EXPECT_FLOAT_EQ(s.heading, 270.0f);
  EXPECT_EQ(s.valid, 1);
  EXPECT_EQ(s.ns, 'N');
  EXPECT_EQ(s.ew, 'E');
  EXPECT_EQ(s.speed_unit, 1);

  fix.status = 'V';
  DVR_GpsUpdateCallback(&fix, nullptr);
  pCfg->raw[kCfgSpeedUnit] = 0;
  ASSERT_EQ(GPS_GetSettings(&s), 0);
  EXPECT_EQ(s.valid, 0);
  EXPECT_EQ(s.speed_unit, 0);

  GPS_SetConfigCallback(nullptr);
  CORE_ResetStartupOps();
  CORE_ResetStartupUpOps();
  CORE_ResetUiOps();
  sd->gps = tGpsState{};
  sd->mon[0].cur_state = saved_state;
  sd->pCfg = saved_cfg;
}

}  // namespace
