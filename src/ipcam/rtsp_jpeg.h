// Motion JPEG over RTP (RFC 2435) into frames of the stream's receive
// ring: each picture's first fragment opens a key frame with the JPEG
// header rebuilt from its type, Q and size; later fragments must follow
// without a gap, else the rest of the picture is skipped. A picture that
// ends at the RTP marker without an EOI gets one, so it stays a valid JPEG.
#pragma once

#include <cstdint>

#include "ipcam/rtp_jpeg.h"

struct RTSP_ClientContext;
struct RTSP_StreamRecord;

// Per-channel state that outlives connections.
struct tRtspJpegChannel {
  uint32_t expect_off;  // fragment offset the next packet of the picture must have
};
// The state of channel ch (0-31), or null.
tRtspJpegChannel* RTSP_JpegChannel(int ch);

// What a picture's first fragment gives: its tables and JPEG header.
struct tRtpJpegWork {
  int hdr_len;
  uint8_t lum[64], chm[64];
  uint8_t hdr[kJpegHeaderMax];
};
// The RFC 2435 headers at pkt[at] of a packet of len bytes: the fragment
// offset with *payload_off where the picture data begins, and for offset 0
// the work area filled; -1 for a packet shorter than the headers it
// announces, an in-band table shorter than 128 bytes, or a size of 0.
int RTSP_ParseJpegRTPHeader(int at, const uint8_t* pkt, int len, int* payload_off, tRtpJpegWork* work);

// Splits a JPEG byte stream buf[first, end) at SOI and EOI into key
// frames; bytes outside a picture are discarded. With pictures sent as
// HTTP parts, a part's Content-Length becomes the frame's expected size (a
// mismatch is logged). The frames completed.
int RTSP_SubGetJpegData(int first, const uint8_t* buf, int end, RTSP_ClientContext* ctx, RTSP_StreamRecord* st);
// The JPEG reassembler of an accepted RTP packet: the frames completed.
int RTSP_GetJpgInRTPPacket(const uint8_t* pkt, int len, RTSP_ClientContext* ctx, RTSP_StreamRecord* st);
