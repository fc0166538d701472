// The camera drivers: per model code, what the generic client needs to pull
// that vendor's stream and to reach its settings (camera address, stream
// path, authentication, data getter, marker, hooks, PTZ tables and setting
// slots), and the firmware probes of Axis and Quelor cameras. Each driver
// returns 0, or -1 when the host does not resolve to an IPv4 address.
//
// The variant (flags bits 18-19) and the method (bits 20-23) pick the path
// and the getter; what a driver does not set keeps its earlier value.
#pragma once

struct RTSP_ClientContext;

int RTSP_GetVelqM3864(RTSP_ClientContext* ctx);
int RTSP_GetVelqKJ(RTSP_ClientContext* ctx);
int RTSP_GetVelqKQ(RTSP_ClientContext* ctx);
int RTSP_GetViVoTek7000(RTSP_ClientContext* ctx);
int RTSP_GetAxis231D(RTSP_ClientContext* ctx);
int RTSP_GetSonySNC(RTSP_ClientContext* ctx);
int RTSP_GetPixordP400(RTSP_ClientContext* ctx);
int RTSP_GetHuntIPC(RTSP_ClientContext* ctx);
int RTSP_GetACTiVideoServer(RTSP_ClientContext* ctx);
int RTSP_GetSanyo(RTSP_ClientContext* ctx);
int RTSP_GetICANTEK(RTSP_ClientContext* ctx);
int RTSP_GetQUELOR(RTSP_ClientContext* ctx);
int RTSP_GetONVIF(RTSP_ClientContext* ctx);
int RTSP_GetTervoli(RTSP_ClientContext* ctx);
int RTSP_GetETROVISION(RTSP_ClientContext* ctx);
int RTSP_GetFlexWATCH(RTSP_ClientContext* ctx);
int RTSP_GetPitta(RTSP_ClientContext* ctx);
int RTSP_GetHIKVISION(RTSP_ClientContext* ctx);

// 1 when the Axis camera answers HTTP API version 3, else 0. Sets the
// channel's authentication to Basic first.
int RTSP_AXISNewFireware(RTSP_ClientContext* ctx);
// 1 when a reply of the API probe names version 3.
int RTSP_AxisReplyIsV3(const char* reply);
// The Quelor firmware family (-1 to 5) of the channel's camera, also kept
// for RTSP_QuelorGetFamily.
int RTSP_QuelorCheckModel(RTSP_ClientContext* ctx);
// The family of a root page (0, 1, 3, 5) or -1 when none of its keywords
// is there; of a Brand list 4, else 2.
int RTSP_QuelorFamilyOfPage(const char* page);
int RTSP_QuelorFamilyOfBrand(const char* brand);
// The model keywords of the Quelor families, in the order the probe tests.
struct tQuelorKeywords {
  int family;
  int count;
  const char* const* words;
};
extern const tQuelorKeywords kQuelorKeywords[4];  // families 0, 3, 1 and 4
// Turns on RTSP and sets motion and rates on a camera of that brand;
// always -1.
int RTSP_HalvstromCustomInit(RTSP_ClientContext* ctx);
