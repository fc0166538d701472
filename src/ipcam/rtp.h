// RTP and RTCP on the wire: the fixed RTP header and where its payload lies,
// the RTCP sender report the server side sends, NTP time conversion and the
// RTP time stamp of a capture time.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

constexpr int kRtpHeaderLen = 12;
constexpr uint32_t kNtpUnixOffset = 2208988800u;  // seconds from 1900 to 1970

#pragma pack(push, 1)
// The fixed header; a CSRC list and an extension may follow it.
struct RtpHeader {
  uint8_t vpxcc;  // version (2 bits), padding, extension, CSRC count
  uint8_t mpt;    // marker (bit 7), payload type
  be16 seq;
  be32 timestamp;
  be32 ssrc;
};
// Sender report with one SDES chunk carrying the CNAME "dRTSP".
struct RtcpSenderReport {
  uint8_t vrc, pt;  // 0x80, 200
  be16 length;      // 6
  be32 ssrc;
  be32 ntp_sec, ntp_frac;
  be32 rtp_ts;
  be32 packets, octets;
  uint8_t sdes_vsc, sdes_pt;  // 0x81, 202
  be16 sdes_length;           // 3
  be32 sdes_ssrc;
  uint8_t item, item_len;  // 1 (CNAME), 5
  char cname[5];
  uint8_t end;
};
#pragma pack(pop)
static_assert(sizeof(RtpHeader) == kRtpHeaderLen);
static_assert(sizeof(RtcpSenderReport) == 44);
static_assert(offsetof(RtcpSenderReport, sdes_vsc) == 28);
static_assert(offsetof(RtcpSenderReport, cname) == 38);

inline int RTP_Version(const uint8_t* p) { return p[0] >> 6; }
inline int RTP_Marker(const uint8_t* p) { return p[1] >> 7; }
inline int RTP_PayloadType(const uint8_t* p) { return p[1] & 0x7F; }
inline uint16_t RTP_Seq(const uint8_t* p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); }
inline uint32_t RTP_Ssrc(const uint8_t* p) {
  return uint32_t{p[8]} << 24 | uint32_t{p[9]} << 16 | uint32_t{p[10]} << 8 | p[11];
}

// Where the payload of a packet of len bytes lies once the CSRC list, the
// header extension and the padding are skipped: 0 with *off and *payload_len
// set, or -1 when the packet is shorter than its header fields announce.
int RTP_PayloadBounds(const uint8_t* pkt, int len, int* off, int* payload_len);

void RTP_TimevalToNtp(const struct timeval* tv, uint32_t* ntp_sec, uint32_t* ntp_frac);
void RTP_NtpToTimeval(uint32_t ntp_sec, uint32_t ntp_frac, struct timeval* tv);
// Writes the 44-byte sender report for a capture time; returns 44.
int RTP_BuildRTCPSenderReport(uint8_t* out, const struct timeval* capture, uint32_t rtp_ts, uint32_t ssrc,
                              uint32_t packets, uint32_t octets);
// The RTP time-stamp step from earlier to later at rate Hz.
uint32_t RTP_GetTimestamp(const struct timeval* later, const struct timeval* earlier, uint32_t rate);
// Logs the fixed header and its first 16 bytes; the dump's result.
int RTP_ShowRTPPacket(const uint8_t* hdr);
