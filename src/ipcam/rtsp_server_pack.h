// What the RTSP server puts on the wire for one queued frame: RTP payloads
// cut from the frame (JPEG after RFC 2435, MPEG-4 and G.711 as they are,
// H.264 after RFC 6184 with FU-A), the RTP header and the interleaved
// header, and the MPEG-4 parameters of the media description. Pure
// functions over the frame's bytes; the sender thread owns the frame.
#pragma once

#include <cstdint>

constexpr int kRtspPayloadMax = 1456;  // frame bytes one packet carries at most
constexpr int kRtspPacketRoom = 1536;  // interleaved header + RTP header + payload
constexpr int kRtspInterleavedLen = 4;
// What an RTP payload holds beside the frame's bytes: an RFC 2435 main and
// restart header, or an FU-A indicator and header.
constexpr int kRtspPayloadHeadMax = 12;

// What the JPEG marker walk found before the entropy-coded data.
struct tRtspJpegScan {
  int scan;         // offset of the entropy-coded data
  int width, height;
  int sampling;     // first component's sampling factors (h << 4 | v)
  uint8_t tq[2];    // quantisation table numbers of the first two components
  int dri;          // restart interval, 0 when none
  uint8_t qt[4][64];  // 8-bit quantisation tables by number
  uint8_t qt_set;     // bit n: table n was found
};

// Walks the markers of a JPEG frame of size bytes up to its start of scan.
// Every segment is checked against the frame's bytes. Returns 0, or -1 when
// no scan starts before the frame's last byte (logged).
int RTSP_ReadDqtMarker(const uint8_t* data, int size, tRtspJpegScan* out);

// One frame being cut into packets.
struct tRtspPacker {
  const uint8_t* data;
  int size;
  int payload_type;
  int pos;      // next frame byte to send
  int started;  // the first packet was built
  // RFC 2435
  int offset;  // fragment offset: scan bytes already sent
  uint8_t jpeg_hdr[12];
  int jpeg_hdr_len;
  uint8_t jpeg_qt[4 + 128];  // in-band tables of the first packet (Q 255)
  int jpeg_qt_len;
  // RFC 6184
  int nal_end;  // end of the NAL unit being fragmented
  int fu;       // 1 while a NAL unit goes out in FU-A fragments
  uint8_t fu_ind, fu_type;
};

void RTSP_PackerStart(tRtspPacker* p, const uint8_t* data, int size, int payload_type);
// Writes the next payload to out (room for kRtspPayloadMax +
// kRtspPayloadHeadMax bytes) and
// returns its length, with *last 1 when it carries the frame's last bytes;
// -1 when the frame cannot be packed (logged): the sender drops it.
int RTSP_PackNext(tRtspPacker* p, uint8_t* out, int* last);

// The 12-byte RTP header at out; 12.
int RTSP_WriteRtpHeader(uint8_t* out, int payload_type, int marker, uint16_t seq, uint32_t ts, uint32_t ssrc);
// "$", the channel and the length of what follows; 4.
int RTSP_WriteInterleaved(uint8_t* out, int channel, int len);

// Profile-level id and config text (hexadecimal, at most 127 characters,
// cap >= 128) of an MPEG-4 elementary stream's headers: 0, or -1 when no
// header ends in a VOP start code within the limit.
int RTSP_Mpeg4SdpParams(const uint8_t* data, int size, int* profile, char* config, int cap);
