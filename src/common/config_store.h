// The configuration store: the flash files behind the running block, the
// step tables that load and save them, save-when-changed, import/export,
// validity, warnings, the factory reset and the start-up load.
//
// Results: 0 (or a count) on success, -1 on failure; the table runners
// return the combined result of CFG_SubConfigProcStruct. Every file the
// store writes is replaced whole and created 0600.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/config_block.h"
#include "common/config_layout.h"

constexpr size_t kCfgPathBufSize = 124;

// What a step gets when its runner has a path: the path, then directly the
// row's object.
#pragma pack(push, 1)
struct CFG_PathArg {
  char path[kCfgPathBufSize];
  void* obj;
};
#pragma pack(pop)
static_assert(offsetof(CFG_PathArg, obj) == kCfgPathBufSize);
void* CFG_PathArgObject(const void* arg);

using CFG_StepFn = int (*)(void* arg);
struct CFG_ProcEntry {
  void* obj;
  int* result;  // may be null
  CFG_StepFn func;
  const char* suffix;  // may be null
};
constexpr int kCfgMaxRows = 5;
// Combined result when some rows failed and others did not.
constexpr int kCfgPartial = 5;

int CFG_SubConfigProcStruct(const char* prefix, const CFG_ProcEntry* table, int keep_going);

// Public runners
int SaveAllSpecifiedConfig(const char* path);
int LoadAllSpecifiedConfig(const char* path);
int CheckAllCurrentConfig();
int SaveAllCurrentConfig();
int LoadAllCurrentConfig();
int SaveAllDefaultConfig();
int LoadAllDefaultConfig();

// Main block
int CFG_SaveCurrentConfig(tDVRConfig* cfg);
int CFG_LoadCurrentConfig(tDVRConfig* cfg);
int CFG_CheckCurrentConfig(tDVRConfig* cfg);
int CFG_SaveDefaultConfig(tDVRConfig* cfg);
int CFG_SaveConfigIfChanged(const char* path, const tDVRConfig* cfg);
// 1 when the block (volatile bytes cleared) differs from the file, else 0.
int CFG_IsConfigChanged(const char* path, const tDVRConfig* cfg);
int CFG_SubLoadConfig(const char* path, tDVRConfig* cfg);
int CFG_LoadSpecifiedConfig(void* path_arg);  // import row
int CFG_SaveSpecifiedConfig(void* path_arg);  // export row
int CFG_CheckValidity(const tDVRConfig* cfg);
int CFG_CheckWarnings(const tDVRConfig* cur, const tDVRConfig* neu);
constexpr int kCfgWarnReboot = 1;
constexpr int kCfgWarnFormat = 2;

// Factory reset and single removals (0 removed, -1 absent)
int CFG_RemoveAllConfigFiles();
int CFG_RemoveConfigFile();
int CFG_RemoveCustomConfigFile();
int CFG_RemovePosConfigFile();
int CFG_RemoveSpecifiedConfigFiles(const char* prefix);

// Boot-load flag: 0 power-on boot, 1 other boots, -1 none pending.
int CFG_SetBootLoadFlag(int flag);
// Clears the power-on bit in a freshly loaded block once per power-on.
void CFG_ApplyBootLoadFlag(tDVRConfig* cfg);

// Start-up: boot-load flag, running version word, defaults written, stored
// configuration loaded (defaults on a version family mismatch).
int CFG_StartupConfig(uint32_t running_version, int power_on_boot);

// Side sections (config_side_files.cpp)
int CFG_LoadCustomConfig(tCustomObj* obj);
int CFG_LoadCustomDefaultConfig(tCustomObj* obj);
int CFG_SaveCustomConfig(tCustomObj* obj);
int CFG_SaveCustomDefaultConfig(tCustomObj* obj);
int CFG_LoadCustomConfigFile(tCustomObj* obj, const char* path);
int CFG_SaveCustomConfigFile(tCustomObj* obj, const char* path);
int CFG_SaveAuthCodes(const void* codes, int count);
int CFG_LoadAuthCodes(void* codes, int count);
int CFG_LoadPosConfig(uint8_t* pos);
int CFG_LoadPosDefaultConfig(uint8_t* pos);
int CFG_LoadPosConfigFile(uint8_t* pos, const char* path);
int CFG_SavePosConfigFile(const uint8_t* pos, const char* path);
struct RTSP_ClientContext;
int CFG_LoadRtspConfig(RTSP_ClientContext* clients);
int CFG_LoadRtspDefaultConfig(RTSP_ClientContext* clients);
int CFG_SaveRtspConfig(RTSP_ClientContext* clients);
int CFG_SaveRtspDefaultConfig();
int CFG_LoadSpecifiedRtspConfig(RTSP_ClientContext* clients, const char* path);
int CFG_SaveSpecifiedRtspConfig(RTSP_ClientContext* clients, const char* path);
