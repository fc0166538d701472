#include "ipcam/ipcam_install.h"

#include <cstdio>

#include "common/config_ops.h"
#include "common/state/state_desc.h"
#include "core/ip_ptz_link.h"
#include "core/ipcam_feed.h"
#include "core/net_services.h"
#include "core/prog_exit.h"
#include "core/reapply.h"
#include "core/startup_channels.h"
#include "core/startup_modules.h"
#include "ipcam/onvif.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_lookup.h"
#include "ipcam/upnpc_search.h"
#include "ui/ipcam_ops.h"

namespace {

// The start-up's part of each channel (record, channel, start hook, frame
// sink) goes into the contexts, which then start; the watchdog finds them
// through the descriptor.
int client_create(StateDesc* sd) {
  RTSP_ClientContext* all = RTSP_GetClientBlock();
  const tIPCamClientSetup* setup = DVR_IPCamClientSetup();
  for (int ch = 0; ch < kRtspClients; ++ch) {
    RTSP_ClientContext* c = &all[ch];
    if (c->threads_started == 1) continue;  // a running channel keeps what it has
    c->cfg = reinterpret_cast<tRTSPClientConfig*>(setup[ch].cfg);
    c->ch = static_cast<uint32_t>(setup[ch].ch >= 0 ? setup[ch].ch : ch);
    RTSP_ClientInit(c);
    c->setup_state = setup[ch].state;
    c->start_hook = setup[ch].wait_start;
    c->stream[0].frame_sink = setup[ch].add_frame;
  }
  sd->ipcam_rec = all;
  return RTSP_ClientCreate(all);
}

tIPCamClientView* client_view(int ch) {
  if (ch < 0 || ch >= kRtspClients) return nullptr;
  return &RTSP_GetClientBlock()[ch].stream[0].view;
}

// Every node on a stream's pending list is the head of a frame record.
int check_raw(const tIPCamClientView* client, const tIPCamFrameNode* node) {
  return RTSP_CheckRawData(client, reinterpret_cast<const RTSP_FrameRecord*>(node)) == 0 ? 1 : 0;
}

// The core's view of a channel's status: the video block's texts and the
// stream's profile.
int status_texts(int ch, tRtspStatusReport* out) {
  if (ch < 0 || ch >= kRtspClients || !out) return -1;
  RTSP_ClientContext* c = &RTSP_GetClientBlock()[ch];
  if (!c->cfg) return -1;
  char area[kRtspStatusAreaSize] = {};
  RTSP_GetStatusReport(c, area);
  snprintf(out->lost_rate, sizeof out->lost_rate, "%.7s", area);
  snprintf(out->fps, sizeof out->fps, "%.15s", area + 8);
  snprintf(out->resolution, sizeof out->resolution, "%.15s", area + 32);
  snprintf(out->bandwidth, sizeof out->bandwidth, "%.15s", area + 48);
  out->profile = c->stream[0].profile;
  return 0;
}

// The dome layer's call of a channel's PTZ operation.
int ptz_call(int ch, int slot, int preset) {
  if (ch < 0 || ch >= kRtspClients || slot < 0 || slot >= kRtspPtzSlots) return kIpPtzNoSlot;
  RTSP_ClientContext* c = &RTSP_GetClientBlock()[ch];
  const RTSP_PtzOp op = c->ptz.op[slot];
  return op ? op(c, preset) : kIpPtzNoSlot;
}

int status_report() { return RTSP_RequestStatusReport(RTSP_GetClientBlock()); }

// The shutdown's end of every channel: its threads stopped and joined, its
// buffers kept, as the web pages may still read them until the process ends.
void stop_clients() {
  RTSP_ClientContext* all = RTSP_GetClientBlock();
  for (int ch = 0; ch < kRtspClients; ++ch) {
    RTSP_ClientContext* c = &all[ch];
    pthread_mutex_lock(&c->lock);
    const bool running = c->threads_started == 1 || c->event_started;
    pthread_mutex_unlock(&c->lock);
    if (running) RTSP_ClientControl(kRtspCmdDestroy, c);
  }
}

}  // namespace

void IPCAM_InstallOps() {
  tCfgIpcamOps* ops = CFG_IpcamOps();
  ops->RTSP_GetClientBlock = RTSP_GetClientBlock;
  ops->RTSP_LoadConfig = RTSP_LoadConfig;
  ops->RTSP_SaveConfig = RTSP_SaveConfig;
  ops->RTSP_SaveDefaultConfig = RTSP_SaveDefaultConfig;
  ops->RTSP_SetDefaultConfig = RTSP_SetDefaultConfig;
  ops->RTSP_DeleteConfig = RTSP_DeleteConfig;
  CORE_StartupUpOps()->RTSP_ClientCreate = client_create;
  PEX_Ops()->IPCAM_StopClients = stop_clients;
  CORE_IPCamClientOps()->client_record = client_view;
  CORE_IPCamClientOps()->RTSP_CheckRawData = check_raw;
  CORE_ReapplyOps()->RTSP_GetStatusReport = status_texts;
  UI_IpcamOps()->RTSP_RequestStatusReport = status_report;
  CORE_IpPtzLinkOps()->ptz_call = ptz_call;
  CORE_NetServiceOps()->UPNPC_Search = UPNPC_Search;
  CORE_NetServiceOps()->ONVIF_DiscoverDevice = ONVIF_DiscoverDevice;
}
