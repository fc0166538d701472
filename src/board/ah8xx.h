// The AH840/AH844 encoder and decoder chips: discovery, the channel map and
// thin wrappers of the driver's requests. Requests on a missing control
// descriptor return -1 without touching the driver.
#pragma once

#include <cstdint>

#include "common/byte_order.h"

struct StateDesc;

#pragma pack(push, 1)
// The argument of AIDIOC_S_CTRL.
struct tAh8xxCtrl {
  be32 id;
  be32 input;  // channel mod 4
  be32 channel;
  be32 value;
};
#pragma pack(pop)
static_assert(sizeof(tAh8xxCtrl) == 16);

constexpr uint32_t AH_CID_VENC_ETYPE = 0x990902;
constexpr uint32_t AH_CID_VENC_GOPSIZE = 0x990907;
constexpr uint32_t AH_CID_VENC_PQP = 0x99090A;
constexpr uint32_t AH_CID_VENC_IQP = 0x99090B;
constexpr uint32_t AH_CID_VENC_CBR_BPS = 0x99090C;
constexpr uint32_t AH_CID_VENC_RC_TYPE = 0x99090E;
constexpr uint32_t AH_CID_VENC_UP_BPS = 0x99090F;
constexpr uint32_t AH_CID_VENC_LOW_QP = 0x990910;

int Ah8xxChipNr(int* kind);
int Ah8xxEncInit(const StateDesc* sd);
int Ah8xxEncClose();
int Ah8xxRecStart();
int Ah8xxRecStop();
int Ah8xxEncStopAll();
int Ah8xxEncStartAll();
int Ah8xxEncCtl16(uint32_t value);
int Ah8xxEncCtl19(uint32_t value);
int Ah8xxEncGetInfo(void* info32);
int Ah8xxDecGetInfo(int decoder, void* info32);
int Ah8xxEncSetChMode(int channel, int mode, int value);
int Ah8xxEncSetKeyframeMode(int channel, int value);
int Ah8xxEncSetCBR(int channel, int rate);
int Ah8xxEncSetHVBR(int channel, int rate, int level);
int Ah8xxEncSetVBR(int channel, int level);
int Ah8xxEncFpsCtl(int channel, int divisor, int rate);
int Ah8xxDecChipNr();
int Ah8xxDecChNr();
int Ah8xxDecInit();
int Ah8xxDecClose();
int Ah8xxDecPbMode1();
int Ah8xxDecPbMode0();
int Ah8xxDecPbMode2();
int Ah8xxDecPbModeM2();
int Ah8xxDecPbModeM1();
int Ah8xxDecCtl41Clear();
int Ah8xxDecCtl41Set();
int Ah8xxDecResetAll();
int Ah8xxDecWaitHeader(int decoder, int slot);
int Ah8xxDecWaitBuffer(void* record12);
int Ah8xxDecEnable(int on);
// The encoder serving a channel (its descriptor index), -1 when unmapped.
int Ah8xxEncOfChannel(int channel);
