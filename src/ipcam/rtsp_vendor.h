// What the drivers of the Vivotek (and Toshiba), Sony, M3864, ACTi and
// Sanyo cameras hand the settings layer and the channel: their setting
// descriptor lists, their login and save-and-restart hooks, and the reply
// parsers behind them.
//
// Values a setter sends are percent-encoded, so a setting (or an option
// text a camera offered) cannot add parameters to the request; requests
// are logged without passwords.
#pragma once

#include <string>

#include "ipcam/rtsp_settings.h"

extern const tRTSPCamSetting kRtspVivotekSettings[];
extern const tRTSPCamSetting kRtspSonySettings[];
extern const tRTSPCamSetting kRtspM3864Settings[];
extern const tRTSPCamSetting kRtspActiSettings[];
extern const tRTSPCamSetting kRtspSanyoSettings[];

// Prepare hooks (camera logins): 0 or -1; a failed login keeps the
// channel's session text.
int RTSP_VelqM3864Login(RTSP_ClientContext* ctx);
int RTSP_SanyoLogin(RTSP_ClientContext* ctx);
// Apply hooks (save and restart the camera): 0 or -1.
int RTSP_VelqM3864SaveReboot(RTSP_ClientContext* ctx, int arg);
int RTSP_ActiSaveReboot(RTSP_ClientContext* ctx, int arg);

// Option texts collected from pages are cut to this, NUL included.
constexpr int kRtspOptionTextSize = 128;

// ---- Parsers of camera replies; each writes a NUL-ended text of at most
// cap - 1 bytes into out and returns its length, or -1.
// The letters and digits after `key` (the M3864 "ID=[" and the Sanyo
// "NOBSESS=") of a login reply.
int RTSP_LoginToken(const char* reply, const char* key, char* out, int cap);
// Vivotek set-up page: the "<option>" texts of the whole page when it has
// the select "video_resolution" (form 0), or the options of the select
// named `select` in the code's style (form 1: code 2 " >text<", code 24
// after "customize</option>", "\">text" up to the next 'f').
int RTSP_VivotekCollectOptions(const char* page, int form, int code, const char* select, char* out, int cap);
// A Vivotek parameter reply's value of name: after "name = " (code 2, to
// the end of the line) or "name='" (code 24, to the next quote).
int RTSP_VivotekValue(const char* reply, int code, const char* name, char* out, int cap);
// ACTi: the value after key up to the end of the line, quotes removed; the
// options after key cut at the first '-'.
int RTSP_ActiLineValue(const char* info, const char* key, char* out, int cap);
int RTSP_ActiOptions(const char* info, const char* key, char* out, int cap);
// Sanyo page: after select, the option texts up to "</SELECT>" joined with
// ',' (spaces removed), or the selected option's text.
int RTSP_SanyoOptions(const char* page, const char* select, char* out, int cap);
int RTSP_SanyoSelected(const char* page, const char* select, char* out, int cap);

// ---- Shared by the vendor files.
// The slot's text setting: a copy of text, width its length, range 0..0.
int RTSP_SlotSetText(RTSP_CamSetting* slot, const char* text);
// RTSP_HttpCgiGet into slot->reply (replacing it): the reply's length, or
// -1 (no reply kept).
int RTSP_SlotCgiGet(RTSP_CamSetting* slot, RTSP_ClientContext* ctx, const char* path);
void RTSP_SlotDropReply(RTSP_CamSetting* slot);
// The slot's value as a setter sends it: option text or number, percent-encoded.
std::string RTSP_SlotValueText(const RTSP_CamSetting* slot);
