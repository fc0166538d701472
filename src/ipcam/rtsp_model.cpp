/*
 * Prepares a client context for its camera model by running the driver that the model code
 * selects. What the previous lookup left is cleared first, then the model table is applied and the
 * driver called, and the login data is copied last. All of it happens under lookup_lock:
 * RTSP_GetInfoViaModel takes the lock, while a caller that already holds it uses
 * RTSP_GetInfoViaModelLocked.
 */
#include "ipcam/rtsp_model.h"

#include <cstdio>

#include "common/debug_print.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_drivers.h"
#include "ipcam/rtsp_getters.h"
#include "ipcam/rtsp_settings.h"

namespace {

using Driver = int (*)(RTSP_ClientContext*);

// Codes 13, 15 and 16: the velquarin family speaks KJ.
int quelor(RTSP_ClientContext* c) {
  return RTSP_QuelorCheckModel(c) == 5 ? RTSP_GetVelqKJ(c) : RTSP_GetQUELOR(c);
}

int stream_file(RTSP_ClientContext* c) {
  c->stream[0].data_getter = RTSP_SubGetHttpData;
  c->stream[0].last_start_code = kRtspStartCodeIdle;
  return 0;
}

int no_driver(RTSP_ClientContext*) { return -1; }

// The position is the model code, so entries must keep their order: code 12 is RTSP_GetICANTEK,
// and code 19 has no driver.
constexpr Driver kDrivers[kRtspModelCodes] = {
    stream_file,           RTSP_GetVelqM3864,   RTSP_GetViVoTek7000, RTSP_GetAxis231D,        RTSP_GetSonySNC,
    RTSP_GetPixordP400,    RTSP_GetACTiVideoServer, RTSP_GetVelqKJ,  RTSP_GetACTiVideoServer, RTSP_GetHuntIPC,
    RTSP_GetSanyo,         RTSP_GetHuntIPC,     RTSP_GetICANTEK,     quelor,                  RTSP_GetVelqKQ,
    quelor,                quelor,              RTSP_GetONVIF,       RTSP_GetTervoli,         no_driver,
    RTSP_GetETROVISION,    RTSP_GetFlexWATCH,   RTSP_GetPitta,       RTSP_GetHIKVISION,       RTSP_GetViVoTek7000,
};

}  // namespace

int RTSP_GetInfoViaModelLocked(RTSP_ClientContext* c) {
  tRTSPClientConfig* cfg = c->cfg;
  cfg->flags = cfg->flags & ~kIpCamFlagPerRequest;
  RTSP_ClearSettingSlots(c);
  // Only a driver's own look-up of this host gives the camera an address.
  c->cam_addr = 0;
  RTSP_ApplyModelTable(cfg);
  // Read only after the model table has been applied to cfg.
  const int code = IPCAM_Model(cfg->flags);
  int rc;
  if (code >= kRtspModelCodes) {
    COM_DBG("ch%02d unsupport Model : %d [%s]\n", static_cast<int>(c->ch), code, RTSP_HostText(c).text);
    rc = -1;
  } else {
    rc = kDrivers[code](c);
  }
  // Set after the driver has run, so for method 0 it replaces any audio getter the driver chose.
  if (IPCAM_Method(cfg->flags) == 0) c->stream[1].data_getter = RTSP_SubGetAudioRTPData;
  c->auth.type = c->auth_kind;
  // The precision stops the read at the field's size, so a name that fills the field without a
  // terminator is not overrun.
  snprintf(c->auth.user, sizeof c->auth.user, "%.*s", static_cast<int>(sizeof cfg->user), cfg->user);
  snprintf(c->auth.password, sizeof c->auth.password, "%.*s", static_cast<int>(sizeof cfg->password), cfg->password);
  return rc;
}

int RTSP_GetInfoViaModel(RTSP_ClientContext* c) {
  pthread_mutex_lock(&c->lookup_lock);
  const int rc = RTSP_GetInfoViaModelLocked(c);
  pthread_mutex_unlock(&c->lookup_lock);
  return rc;
}
