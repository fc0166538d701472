// RTCP towards the camera: the receiver reports the RTP getters build after
// every 255 packets of a stream and the command thread sends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

struct RTSP_ClientContext;
struct RTSP_StreamRecord;

#pragma pack(push, 1)
// Receiver report with one report block, then an SDES chunk with our CNAME.
struct RtcpReceiverReport {
  uint8_t vrc, pt;  // 0x81, 201
  be16 length;      // 7
  be32 sender_ssrc;  // the recorder's process id
  be32 source_ssrc;  // the stream's
  uint8_t fraction_lost;  // low 8 bits of the packets lost since the last report
  uint8_t cumulative_lost[3];
  be32 highest_seq;
  be32 jitter;  // 0
  be32 last_sr;
  be32 delay_since_sr;  // 0
  uint8_t sdes_vsc, sdes_pt;  // 0x81, 202
  be16 sdes_length;           // 3
  be32 sdes_ssrc;             // the stream's
  uint8_t item, item_len;     // 1 (CNAME), 5
  char cname[5];
  uint8_t end;
};
#pragma pack(pop)
static_assert(sizeof(RtcpReceiverReport) == 48);
static_assert(offsetof(RtcpReceiverReport, last_sr) == 24);
static_assert(offsetof(RtcpReceiverReport, sdes_vsc) == 32);
static_assert(offsetof(RtcpReceiverReport, cname) == 42);

// Builds the stream's receiver report and marks it pending: 0, or -1 when
// the previous one was still pending (it is rebuilt all the same).
int RTSP_BuildRTCPRR(RTSP_ClientContext* ctx, RTSP_StreamRecord* st);
// Sends the pending receiver reports of both streams: the number sent.
// Over interleaved RTSP a pending report is cleared unsent.
int RTSP_SendRTCPRR(RTSP_ClientContext* ctx);
