// What the disk temperature watch and the power-on counter call back into
// the recorder. The overheat pair stops and restarts recording (vehicle
// units); the notify pair only shows and logs the state.
#pragma once

#include <cstdint>
#include <ctime>

constexpr uint32_t kLogOverHeat = 0x04000006u;  // "OVERHEAT", value: disk index
constexpr uint32_t kLogCoolDown = 0x04000007u;  // "COOLDOWN"
constexpr int kOverHeatHighC = 75;
constexpr int kOverHeatLowC = 70;
constexpr int kOverHeatSettleSec = 30;

// act 1: stop recording as well. Each returns 0.
int DVR_SubOverHeatCallback(int act, int disk, const char* name, time_t t);
int DVR_SubCoolDownCallback(int act, int disk, const char* name, time_t t);
int DVR_DiskOverHeatCallback(int disk, const char* name, time_t t);
int DVR_DiskCoolDownCallback(int disk, const char* name, time_t t);
int DVR_OverHeatNotify(int disk, const char* name, time_t t);
int DVR_CoolDownNotify(int disk, const char* name, time_t t);

// Power-on counter: keeps the last-alive time; the re-init mode's reset
// removes every stored configuration file, then halts.
int DVR_PowerOnAliveCallback();
int DVR_PowerOnResetCallback();

// The calls tests watch; the default rows are the real functions.
struct tTempCbOps {
  int (*HdStopRoutine)(int swap);
  int (*HdStartRoutine)(int swap);
  int (*system_log_add)(uint32_t code, uint32_t value);
  int (*system_log_set_alive_time)(time_t t);
  int (*CFG_RemoveAllConfigFiles)();
};
tTempCbOps* CORE_TempCbOps();
void CORE_ResetTempCbOps();
