// Streams without RTP: pictures as a plain byte stream in the HTTP
// connection (or a stream file replayed from disk), split by the codec's
// own markers, and the cameras' native framing where each picture comes
// after a 32-byte "@2" frame header and a 32-byte elementary-stream header.
//
// Native frame header, little-endian: "@2" at 0, u32 size at 4 (the
// elementary-stream header and the picture; below 65,535), flags at 12
// (bit 2: not a picture of this stream), byte 14 low 3 bits below 4, check
// byte 15 (XOR of bytes 0-14), u16 extra length at 18, u32 serial at 20.
// Byte 3 of the elementary-stream header is the stream id: 0xE0-0xEF
// MPEG-4, 0xF0-0xFF H.264, 0xD0-0xDF JPEG.
#pragma once

#include <cstdint>

struct RTSP_ClientContext;
struct RTSP_StreamRecord;

constexpr int kRtspNativeHeaderLen = 32;
constexpr int kRtspNativeMaxSize = 65535;
constexpr int kRtspStripWork = 32768;  // the model-10 stripping's work area

// Splits an H.264 byte stream buf[first, end) at Annex B start codes: an
// SPS opens a key frame, a non-IDR slice other than I or SI opens a frame
// of kind 2, nothing else does. Every frame begins 00 00 00 01 and ends
// before the zeros of the next start code; the last one stays open. A start
// code whose first bytes ended the open frame in the previous block still
// counts. The frames completed.
int RTSP_SubGetH264Data(int first, const uint8_t* buf, int end, RTSP_ClientContext* ctx, RTSP_StreamRecord* st);

// Copies blk (len bytes) into out without the vendor headers of model-10
// cameras ("DCNC": 50 bytes; "HNCV": as many as its bytes 4-5 give), taking
// the picture size they announce. A header not wholly in the block is
// copied as data; a skip ends at the block's end. The bytes written (out
// holds len bytes).
int RTSP_StripModel10(const uint8_t* blk, int len, uint8_t* out, RTSP_StreamRecord* st);

// A native header at p with n bytes readable there: 1 when recognised.
int RTSP_IsNativeHeader(const uint8_t* p, int n);
// Walks buf[first, end) of a native stream. A valid header completes the
// open frame and opens a key frame whose expected size is the header's;
// other bytes go to the open frame. Header bytes past the block are kept in
// the stream's skip count. When the open frame has all its bytes and fewer
// than a header's remain, the header's rest is read from the stream's data
// socket. The frames completed.
int RTSP_SubGetDataInDrv(int first, const uint8_t* buf, int end, RTSP_ClientContext* ctx, RTSP_StreamRecord* st);

// Receives up to len bytes from a socket, or for model 0 reads them from the
// stream file after the record's pause, rewinding it at its end (then 0).
int RTSP_RecvOrReadFile(RTSP_ClientContext* ctx, int fd, uint8_t* buf, int len);
