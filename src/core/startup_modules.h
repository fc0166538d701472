// The start-up after the configuration: encoders, front end, every module in
// its fixed order, the wait for the recording store, the disk repair and the
// web server. Each module start is a row of one table, run in order; the
// unit (test mode, re-initialisation, network-only, encoder kind) decides
// which rows run.
#pragma once

#include <cstdint>

#include "common/byte_order.h"

struct StateDesc;
struct tRmtCreateParam;

enum : int {
  kModAll = 0,
  kModNotTest = 1,    // skipped in the test mode
  kModTestOnly = 2,   // the test mode only
  kModReinitEnd = 4,  // in the re-init mode the start-up ends after this row
};

struct tModuleStep {
  const char* name;
  int (*start)(StateDesc* sd);
  bool (*applies)(const StateDesc* sd);  // null: always
  int flags;
};

struct tGPSInfo;

// What the GPS module is started with: pointers into the configuration
// block (it reads the settings live, so a menu change needs no restart) and
// the two callbacks. The 16-bit settings are stored big-endian.
struct tGPSConfig {
  uint8_t* enable;        // 2824: 1 reads the receiver
  int8_t* port;           // 2834: serial port index
  uint8_t* speed_unit;    // 2825: 0 mph, 1 km/h
  uint8_t* alarm_enable;  // 2826
  sbe16* alarm_value;     // 2828: handed to the speed-alarm callback
  int8_t* speed_limit;    // 2827
  sbe16* duration;        // 2830: seconds above the limit before the alarm
  uint8_t* update_enable; // 2832: call the update callback after each fix
  int (*update)(const tGPSInfo* info, void* cfg);
  int (*speed_alarm)(uint32_t value);
};

// Modules above the core, which their libraries fill when they start; each
// default does nothing.
struct tStartupUpOps {
  // Clock and status exchange, command thread; 1 when the command thread
  // boots the store, 0 when nothing started it.
  int (*StartFrontEndThreads)(StateDesc* sd);
  int (*RTSP_ClientCreate)(StateDesc* sd);
  int (*EXP_Create)();
  int (*TestComport_Create)();
  int (*GPS_Create)(tGPSConfig* cfg);
  int (*COM2_Create)(int port);
  int (*AlarmHub_Create)(uint8_t* cfg);
  int (*MouseThread)(StateDesc* sd);
  // The panel-key handler of the input devices (the key map's).
  int (*DVR_KeyCodeToKeymap)(void* arg, int key, int value);
  int (*RMT_Create)(const tRmtCreateParam* param);
  int (*RMT_SetListenPort)(int port, const char* conf);
  int (*RMT_ChangeRequireUser)();
  // The GPS module asks this for its settings (speed figures and unit).
  int (*GPS_SetConfigCallback)(int (*get_config)(void* settings));
  // The RS-485 settings (word 2164) and the unit byte (2168), read live.
  int (*COM2_set_485_cfg)(uint8_t* rs485, uint8_t* unit);
  int (*Keyboard_SetUnitId)(int unit);
  int (*Dome_CMD_Repeat_Create)(int channels, uint32_t brand);
  int (*Keyboard_SetKeyTarget)(StateDesc* sd);
  int (*AlarmHub_UpdateAliveTime)();
  int (*AlarmHub_QueryInput)(int unit, uint8_t* port_cfg, int input, int wait);
};
tStartupUpOps* CORE_StartupUpOps();
void CORE_ResetStartupUpOps();

// How each row is run; tests record the names here instead.
struct tStartupOps {
  int (*RunModule)(const tModuleStep* step, StateDesc* sd);
  // eth0's address word; 0, or -1 when it has none.
  int (*eth0_address)(uint32_t* out);
  // The connection queries of the network layer.
  int (*query_ip_get_lan_setting)(uint8_t* ip, uint8_t* mask, uint8_t* gateway, uint8_t* dns, const char* type);
  int (*query_ip_get_eth0_setting)(uint8_t* ip, uint8_t* mask, uint8_t* gateway, uint8_t* dns, int count);
};
tStartupOps* CORE_StartupOps();
void CORE_ResetStartupOps();

// The record GPS_Create was given (for tests).
const tGPSConfig* DVR_GpsConfig();

// The threads of the table that the shutdown joins once the exit flag is
// set; each call wakes its thread first and does nothing when it never ran.
bool DVR_RaidThreadStarted();
void DVR_JoinRaidThread();
void DVR_JoinPbThread();
void DVR_JoinAudioPbThread();

// The module table in its order.
const tModuleStep* DVR_ModuleSteps(int* count);

enum { DVR_MODULES_DONE = 0, DVR_MODULES_EXIT = 1, DVR_MODULES_REINIT = 2 };
// Runs the rows that apply to the unit. DVR_MODULES_EXIT: a failure that
// ends the start-up (status in *status); DVR_MODULES_REINIT: the re-init
// mode stopped after the power-on monitor.
int DVR_StartupModules(StateDesc* sd, int* status);
// 10 when eth0 had no address at start (the supervision loop restarts it),
// else 0.
int DVR_Eth0RetryCount();
// The system-ready wait: until the store is up or the exit flag is set.
void DVR_WaitSystemReadyOrExit(StateDesc* sd);
// The web server and the web-playback threads, then live view.
int DVR_StartWebServer(StateDesc* sd);

// The record passed to the web layer's create call.
struct tRmtStatEntry {
  char name[28];
  void (*fn)(void* unused, char** text);
};
struct tRmtCreateParam {
  int channels;
  int vstd;
  uint32_t capture_rate;
  StateDesc* sd;
  void* custom_cfg;
  int (*wait_ready)(int64_t ms);  // 1 once the store is up
  int stat_count;
  const tRmtStatEntry* stats;
};
