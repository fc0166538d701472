// Camera settings as the drivers offer them: the descriptor lists that fill
// a channel's ten setting slots, the option-list form of a slot, and the
// getters and setters of the cameras that keep their settings as a list of
// "name=value" lines (Axis, the KJ series and the Quelor families 2-4).
//
// Setting ids (slot numbers): 0 model name, 1 resolution, 2 frame rate,
// 3 compression, 4 quality, 5 sharpness, 6 brightness, 7 contrast,
// 8 saturation, 9 hue; an id above 9 ends a descriptor list.
#pragma once

#include <cstdint>

#include "ipcam/rtsp_client.h"

constexpr uint32_t kRtspSettingNumber = 1;
constexpr uint32_t kRtspSettingText = 0x10000;  // a text or a list of options
constexpr int kRtspSettingEnd = 10;
constexpr int kRtspValueSize = 128;       // longest value read, NUL included
constexpr int kRtspAxisValueSize = 196;   // the Axis resolution list's

// One setting a driver offers and how it is read and written.
struct tRTSPCamSetting {
  int32_t id;
  uint32_t kind;
  int32_t min, max;  // kind 1 only
  RTSP_SettingOp getter;
  RTSP_SettingOp setter;
  int32_t source;    // the slot a derived setting is read from
  RTSP_SettingDerive derive;
};

extern const tRTSPCamSetting kRtspAxisSettings[];
extern const tRTSPCamSetting kRtspKJSettings[];
extern const tRTSPCamSetting kRtspCommonSettings[];  // the Quelor families'

// Empties the ten slots (their texts and replies freed), as before a driver runs.
void RTSP_ClearSettingSlots(RTSP_ClientContext* ctx);
// Fills the slots of the ids a descriptor list names.
void RTSP_FillSettingSlots(RTSP_ClientContext* ctx, const tRTSPCamSetting* list);
// Frees every slot's reply.
void RTSP_FreeSettingReplies(RTSP_ClientContext* ctx);
void RTSP_FreeSlotTexts(RTSP_CamSetting* slot);

// Builds the option-list form of a comma-separated text in the slot
// (width, min 0, max options - 1); current stays. 0, or -1 when the text
// holds no option or memory runs out.
int RTSP_SubConvertOptListToStrVec(const char* text, RTSP_CamSetting* slot);
// Sets value to the index of the option equal to text (leading spaces of
// the entries ignored): 0, or -1 when none is equal (value stays).
int RTSP_SubFindOption(const char* text, RTSP_CamSetting* slot);
// The value after "key=" up to the end of its line, cut to cap - 1 bytes:
// 0, or -1 when the reply has no such line.
int RTSP_ParamValue(const char* reply, const char* key, char* out, int cap);
// The text a setter sends: the option at value without its leading spaces,
// or value in decimal.
void RTSP_SettingText(const RTSP_CamSetting* slot, char* out, int cap);

// The options of a reply's "Properties.Image.Resolution" line (cut to
// cap - 1 bytes) into the slot, and its current option from the line of
// cur_key when given: 0, or -1 without options.
int RTSP_SubParseResolution(const char* reply, RTSP_CamSetting* slot, int cap, const char* cur_key);

// Per-family request operations: the reply goes into slot->reply; its
// length, or -1.
int RTSP_AxisSubGetParam(RTSP_CamSetting* slot, RTSP_ClientContext* ctx, const char* key);
int RTSP_VelqKJSubGetParam(RTSP_CamSetting* slot, RTSP_ClientContext* ctx, const char* key);
int RTSP_CommonSubGetParam(RTSP_CamSetting* slot, RTSP_ClientContext* ctx, const char* key);

int RTSP_AxisGetConfigResolution(RTSP_CamSetting* slot, RTSP_ClientContext* ctx);
int RTSP_VelqKJGetConfigResolution(RTSP_CamSetting* slot, RTSP_ClientContext* ctx);
int RTSP_CommonGetConfigResolution(RTSP_CamSetting* slot, RTSP_ClientContext* ctx);
int RTSP_AxisGetConfigProductName(RTSP_CamSetting* slot, RTSP_ClientContext* ctx);
int RTSP_VelqKJGetConfigProductName(RTSP_CamSetting* slot, RTSP_ClientContext* ctx);
int RTSP_CommonGetConfigProductName(RTSP_CamSetting* slot, RTSP_ClientContext* ctx);
