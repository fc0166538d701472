// The side sections of the block and their old separate files: the custom
// section (under its own mutex), the auth codes, the POS section and the
// IP-camera records. Start-up migrates each old file into the block once.
#include <unistd.h>

#include <cstring>

#include "common/config_io.h"
#include "common/config_ops.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "hal/root_path.h"

namespace {
// The files under /mtd0 are the ones start-up migrates or that hold saved settings; those under
// /var hold the defaults.
constexpr char kCustomPath[] = "/mtd0/custom_config_data";
constexpr char kCustomDefaultPath[] = "/var/custom_config_default";
constexpr char kAuthPath[] = "/mtd0/authcode";
constexpr char kPosPath[] = "/mtd0/config_pos_data";
constexpr char kPosDefaultPath[] = "/var/config_pos_default";
constexpr char kRtspPath[] = "/mtd0/config_data.rtsp";
constexpr char kRtspDefaultPath[] = "/var/config_default.rtsp";
constexpr size_t kCustomSize = sizeof(tCustomConfig);
// The auth codes lie at the head of the custom section, so this is also the offset at which the
// rest of it begins.
constexpr size_t kAuthSize = sizeof(tCustomConfig::AuthCode);
}  // namespace

// The object is built on the first call from the value pCfg has then, so pCfg must be set before
// that and a later change is not followed. Callers share this one object and with it one mutex.
tCustomObj* CFG_GetCustomObj() {
  static tCustomObj obj = {PTHREAD_MUTEX_INITIALIZER, pCfg->raw + kCfgCustom, pCfg->raw + kCfgAlertFilter,
                          pCfg->raw + kCfgAlertActivation};
  return &obj;
}

// Takes the mutex itself, so a caller must not hold it already. On a negative read result the
// section stays as it was.
int CFG_LoadCustomConfigFile(tCustomObj* obj, const char* path) {
  if (!obj || !path) return -1;
  pthread_mutex_lock(&obj->mutex);
  uint8_t buf[kCustomSize];
  // The buffer starts as a copy of the current section, so bytes that the read does not fill keep
  // their present values.
  memcpy(buf, obj->data, kCustomSize);
  int rc = CFGIO_ReadFile(path, buf, kCustomSize);
  // The auth codes in memory win over whatever the file holds.
  if (rc >= 0) memcpy(obj->data + kAuthSize, buf + kAuthSize, kCustomSize - kAuthSize);
  pthread_mutex_unlock(&obj->mutex);
  return rc;
}

int CFG_SaveCustomConfigFile(tCustomObj* obj, const char* path) {
  if (!obj || !path) return -1;
  // The section is copied under the mutex and written after its release, so other users do not
  // wait for the file.
  uint8_t buf[kCustomSize];
  pthread_mutex_lock(&obj->mutex);
  memcpy(buf, obj->data, kCustomSize);
  pthread_mutex_unlock(&obj->mutex);
  return CFGIO_WriteFile(path, buf, kCustomSize);
}

int CFG_SaveCustomConfig(tCustomObj* obj) { return CFG_SaveCustomConfigFile(obj, kCustomPath); }
int CFG_SaveCustomDefaultConfig(tCustomObj* obj) {
  return CFG_SaveCustomConfigFile(obj, kCustomDefaultPath);
}

int CFG_SaveAuthCodes(const void* codes, int count) {
  if (!codes || count < 0) return -1;
  // Each code takes 16 bytes, so two codes make 32. The count is widened before it is multiplied.
  return CFGIO_WriteFile(kAuthPath, codes, static_cast<size_t>(count) * 16);
}

int CFG_LoadAuthCodes(void* codes, int count) {
  if (!codes || count < 0) return -1;
  // Cleared first, so codes that the file does not supply come out as zeros; only a negative read
  // result counts as failure.
  memset(codes, 0, static_cast<size_t>(count) * 16);
  return CFGIO_ReadFile(kAuthPath, codes, static_cast<size_t>(count) * 16) < 0 ? -1 : 0;
}

// Migrates the old custom file: the section is loaded into the block, the auth codes go to their
// own file, the old file is removed and the block is saved. Once the file is gone, the next start
// leaves at the first check.
int CFG_LoadCustomConfig(tCustomObj* obj) {
  COM_DBG("CFG_LoadCustomConfig\n");
  int rc = CFG_LoadCustomConfigFile(obj, kCustomPath);
  if (rc < 0) return -1;  // already migrated
  // A positive result means that the file was there but not usable as it stood, so the defaults
  // are loaded over it.
  if (rc != 0) {
    CFG_LoadCustomConfigFile(obj, kCustomDefaultPath);
    CFG_SaveCustomConfigFile(obj, kCustomPath);
  }
  uint8_t codes[kAuthSize];
  pthread_mutex_lock(&obj->mutex);
  memcpy(codes, obj->data, kAuthSize);
  pthread_mutex_unlock(&obj->mutex);
  CFG_SaveAuthCodes(codes, 2);
  CFGIO_Remove(kCustomPath);
  CFG_SaveCurrentConfig(pCfg);
  return rc;
}

int CFG_LoadCustomDefaultConfig(tCustomObj* obj) {
  COM_DBG("CFG_LoadCustomDefaultConfig\n");
  int rc = CFG_LoadCustomConfigFile(obj, kCustomDefaultPath);
  CFG_SaveCustomConfigFile(obj, kCustomPath);
  return rc;
}

// Returns -1 when the read fails and -2 when it gives any other non-zero result. The file is read
// into a local buffer first, so in both cases pos is unchanged. The reload flag is raised before
// the read, whatever comes of it.
int CFG_LoadPosConfigFile(uint8_t* pos, const char* path) {
  if (!pos || !path) return -1;
  CFG_SerialOps()->POS_SetReloadFlag(1);
  uint8_t buf[kCfgPosSize];
  int rc = CFGIO_ReadFile(path, buf, sizeof(buf));
  if (rc < 0) return -1;
  if (rc != 0) return -2;
  memcpy(pos, buf, sizeof(buf));
  return 0;
}

int CFG_SavePosConfigFile(const uint8_t* pos, const char* path) {
  if (!pos || !path) return -1;
  CFG_SerialOps()->POS_SetReloadFlag(1);
  return CFGIO_WriteFile(path, pos, kCfgPosSize);
}

// With -1 there is nothing to migrate and the block is not saved. With -2 the defaults are tried,
// the old file is still removed, and -2 is returned so that the caller can tell.
int CFG_LoadPosConfig(uint8_t* pos) {
  COM_DBG("CFG_LoadPosConfig\n");
  int rc = CFG_LoadPosConfigFile(pos, kPosPath);
  if (rc == -1) return -1;
  if (rc == -2) CFG_LoadPosConfigFile(pos, kPosDefaultPath);
  CFGIO_Remove(kPosPath);
  CFG_SaveCurrentConfig(pCfg);
  return rc;
}

int CFG_LoadPosDefaultConfig(uint8_t* pos) {
  COM_DBG("CFG_LoadPosDefaultConfig\n");
  int rc = CFG_LoadPosConfigFile(pos, kPosDefaultPath);
  // Left for the next start to migrate into the block.
  if (rc == 0) CFG_SavePosConfigFile(pos, kPosPath);
  return rc;
}

int CFG_LoadRtspConfig(RTSP_ClientContext* clients) {
  COM_DBG("CFG_LoadRtspConfig\n");
  // Without the old file there is nothing to migrate, and the client's records are left alone.
  if (ROOT_Access(kRtspPath, F_OK) != 0) return -1;
  int rc = CFG_IpcamOps()->RTSP_LoadConfig(kRtspPath, clients);
  // A failed load resets the records to defaults. The old file is then deleted in either case, so
  // a bad one is not tried again at the next start.
  if (rc != 0) CFG_IpcamOps()->RTSP_SetDefaultConfig(clients);
  CFG_IpcamOps()->RTSP_DeleteConfig();
  CFG_SaveCurrentConfig(pCfg);
  return rc;
}

int CFG_LoadRtspDefaultConfig(RTSP_ClientContext* clients) {
  return CFG_IpcamOps()->RTSP_SetDefaultConfig(clients);
}
int CFG_SaveRtspConfig(RTSP_ClientContext* clients) {
  return CFG_IpcamOps()->RTSP_SaveConfig(kRtspPath, clients);
}
int CFG_SaveRtspDefaultConfig() {
  return CFG_IpcamOps()->RTSP_SaveDefaultConfig(kRtspDefaultPath);
}
// Unlike CFG_LoadRtspConfig, this neither deletes the file nor saves the block, and a failed load
// is only reported, not replaced by defaults.
int CFG_LoadSpecifiedRtspConfig(RTSP_ClientContext* clients, const char* path) {
  return CFG_IpcamOps()->RTSP_LoadConfig(path, clients);
}
int CFG_SaveSpecifiedRtspConfig(RTSP_ClientContext* clients, const char* path) {
  return CFG_IpcamOps()->RTSP_SaveConfig(path, clients);
}
