/*
 * Pure helpers over packet bytes and clock values, with no state between calls. RTP_PayloadBounds
 * moves a start offset past the variable header parts and an end offset back over padding, testing
 * each step against the length. The sender report builder gets its NTP time from RTP_TimevalToNtp,
 * while RTP_GetTimestamp turns a capture interval into clock ticks.
 */
#include "ipcam/rtp.h"

#include <cstring>

#include "common/debug_print.h"

int RTP_PayloadBounds(const uint8_t* p, int len, int* off, int* payload_len) {
  if (!p || len < kRtpHeaderLen) return -1;
  // With first byte 0x92 and an extension length of 1, two CSRC words move the start to 20 and the
  // extension moves it to 28.
  int at = kRtpHeaderLen + 4 * (p[0] & 0x0F);
  if (at > len) return -1;
  if (p[0] & 0x10) {
    if (at + 4 > len) return -1;
    at += 4 + 4 * (p[at + 2] << 8 | p[at + 3]);
    if (at > len) return -1;
  }
  int end = len;
  if (p[0] & 0x20) {
    // The last byte counts the padding including itself, so 0 is invalid, and it may not reach
    // back into the header.
    const int pad = p[len - 1];
    if (pad == 0 || pad > end - at) return -1;
    end -= pad;
  }
  *off = at;
  *payload_len = end - at;
  return 0;
}

void RTP_TimevalToNtp(const struct timeval* tv, uint32_t* ntp_sec, uint32_t* ntp_frac) {
  *ntp_sec = static_cast<uint32_t>(tv->tv_sec) + kNtpUnixOffset;
  *ntp_frac = static_cast<uint32_t>(static_cast<double>(tv->tv_usec) * 4294967296.0 / 1e6);
}

void RTP_NtpToTimeval(uint32_t ntp_sec, uint32_t ntp_frac, struct timeval* tv) {
  tv->tv_sec = static_cast<time_t>(ntp_sec - kNtpUnixOffset);
  // The 64-bit product keeps the scaling from overflowing. Both directions truncate, so 1 us comes
  // back as 0.
  tv->tv_usec = static_cast<suseconds_t>(uint64_t{ntp_frac} * 1000000u >> 32);
}

int RTP_BuildRTCPSenderReport(uint8_t* out, const struct timeval* capture, uint32_t rtp_ts, uint32_t ssrc,
                              uint32_t packets, uint32_t octets) {
  RtcpSenderReport sr{};
  sr.vrc = 0x80;
  sr.pt = 200;
  // RTCP lengths count 32-bit words less one: 28 bytes give 6, and the 16-byte SDES part gives 3.
  sr.length = 6;
  sr.ssrc = ssrc;
  uint32_t sec, frac;
  RTP_TimevalToNtp(capture, &sec, &frac);
  sr.ntp_sec = sec;
  sr.ntp_frac = frac;
  sr.rtp_ts = rtp_ts;
  sr.packets = packets;
  sr.octets = octets;
  sr.sdes_vsc = 0x81;
  sr.sdes_pt = 202;
  sr.sdes_length = 3;
  sr.sdes_ssrc = ssrc;
  sr.item = 1;
  sr.item_len = 5;
  memcpy(sr.cname, "dRTSP", 5);
  memcpy(out, &sr, sizeof sr);
  return static_cast<int>(sizeof sr);
}

uint32_t RTP_GetTimestamp(const struct timeval* later, const struct timeval* earlier, uint32_t rate) {
  long sec = static_cast<long>(later->tv_sec - earlier->tv_sec);
  long usec = static_cast<long>(later->tv_usec - earlier->tv_usec);
  // From 1.9 s to 2.1 s the difference is 1 s and -800000 us, normalised to 0 s and 200000 us:
  // 18000 ticks at 90000 Hz.
  while (usec < 0) {
    usec += 1000000;
    --sec;
  }
  while (usec > 999999) {
    usec -= 1000000;
    ++sec;
  }
  const float r = static_cast<float>(rate);
  return static_cast<uint32_t>(static_cast<float>(usec) / 1e6f * r + static_cast<float>(sec) * r);
}

int RTP_ShowRTPPacket(const uint8_t* h) {
  COM_DBG("(Version, Padding, Extension, CSRC count) = (%d, %d, %d, %d)\n", h[0] >> 6, (h[0] >> 5) & 1,
          (h[0] >> 4) & 1, h[0] & 0x0F);
  const uint32_t ts = uint32_t{h[4]} << 24 | uint32_t{h[5]} << 16 | uint32_t{h[6]} << 8 | h[7];
  COM_DBG("(Marker, Payload, SeqNo, TimeStamp) = (%d, 0x%x, %d, %u)\n", RTP_Marker(h), RTP_PayloadType(h),
          RTP_Seq(h), ts);
  COM_DBG("SyncSourceId = 0x%02X 0x%02X 0x%02X 0x%02X\n", h[8], h[9], h[10], h[11]);
  // The dump needs 16 readable bytes, four more than the fixed header.
  return COM_HexDump("RTP Raw Format", h, 16);
}
